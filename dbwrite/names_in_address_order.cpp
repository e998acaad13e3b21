/*
 * Tests the segment first, then the host's flags for a function start.
 */
#include "dbwrite/names_in_address_order.h"

#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"

bool names_code_or_import(uint32_t ea) { return in_extern_segment(ea) || is_function_start(host_get_flags(ea)); }
