// Adding a structure, union or frame member under a name the host accepts.
#pragma once

#include <cstdint>

#include "zelk/host_records.h"

// The result of the last host_add_struct_member (0 added, -1 name refused, other failures);
// -5 without a structure. Tries the name, its validated form, "%s_%u" of that form for
// 0..999, and last no name.
int32_t add_unique_member(host_struct_record_t* sptr, const char* name, uint32_t offset,
                          item_flags_t flags, const host_operand_info_t* opinfo, uint32_t size);
