#include "dbwrite/member_field_names.h"

#include "zelk/host_nodes.h"

namespace {
// Where a member's node keeps the field names of its type.
constexpr uint32_t field_names_index = 0x3001;
constexpr char field_names_tag = 'S';
} // namespace

void set_member_field_names(const host_member_record_t& member, const fields_string_t& fields) {
  if (!fields.empty())
    host_node_set_value(member.id, field_names_index, fields.c_str(), fields.size() + 1, field_names_tag);
  else
    host_node_delete_value(member.id, field_names_index, field_names_tag);
}
