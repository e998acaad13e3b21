#include "dbwrite/loader_counters.h"

uint32_t struct_count = 0;
uint32_t enum_count = 0;
uint32_t typedef_count = 0;
uint32_t typeinfo_count = 0;
uint32_t data_count = 0;
uint32_t function_count = 0;
uint32_t named_count = 0;
