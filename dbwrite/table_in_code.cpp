/*
 * Passes the address to host_mark_table and returns its answer unchanged.
 */
#include "dbwrite/table_in_code.h"

#include "zelk/host_code.h"

bool mark_table_in_code(uint32_t address) { return host_mark_table(address); }
