// What a type import leaves in the host's database, as readable lines: the members of a
// structure and the constants of an enumeration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zelk/host_api.h"

namespace test_support {

// "offset size type name" per member (a union: "#n size type name"); a member without a type
// shows "untyped name"; with_comments adds the member's repeatable comment after " // ".
inline std::vector<std::string> members_of(type_id_t id, bool with_comments) {
  std::vector<std::string> out;
  host_struct_record_t* s = host_get_struct(id);
  if (!s) return out;
  for (uint32_t i = 0; i < s->member_count; ++i) {
    host_member_record_t* m = host_member_by_index(s, i);
    const uint8_t* type = host_get_member_type(m);
    char c[512];
    if (!type || host_print_type_line(c, sizeof c, host_local_type_library, type, host_member_name(m), nullptr,
                                      nullptr, nullptr) != 0)
      std::snprintf(c, sizeof c, "untyped %s", host_member_name(m));
    std::string line = (s->props & HOST_STRUCT_UNION)
                           ? "#" + std::to_string(m->start_offset) + " " + std::to_string(m->end_offset)
                           : std::to_string(m->start_offset) + " " + std::to_string(m->end_offset - m->start_offset);
    line += std::string(" ") + c;
    if (const char* comment = with_comments ? host_get_member_comment(m, 1) : nullptr)
      line += std::string(" // ") + comment;
    out.push_back(line);
  }
  return out;
}

// "name=value" per constant.
inline std::vector<std::string> constants_of(type_id_t id) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < host_enum_const_count(id); ++i) {
    const type_id_t c = host_enum_const_by_index(id, i);
    out.push_back(std::string(host_enum_const_name(c)) + "=" + std::to_string(host_enum_const_value(c)));
  }
  return out;
}

} // namespace test_support
