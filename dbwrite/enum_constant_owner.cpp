#include "dbwrite/enum_constant_owner.h"

#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"

namespace {
// Index and tag where a constant's node keeps the id of its enumeration plus 1.
constexpr uint32_t owner_index = 0xFFFFFFFEu;
constexpr char owner_tag = 'A';
} // namespace

uint32_t enum_constant_owner(const char* name) {
  const type_id_t constant = host_enum_const_by_name(name);
  if (constant <= first_enum_node_id || constant == NO_NODE) return NO_NODE;
  return host_node_altval(constant, owner_index, owner_tag) - 1;
}
