// The field names of a structure member's type, kept in the member's node beside the type.
#pragma once

#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

// Stores the names with the member; without names it removes what an earlier type left, so
// that no names of another type stay with the member.
void set_member_field_names(const host_member_record_t& member, const fields_string_t& fields);
