/*
 * Keeps the type applied to an address or node as a record of three numbers: the target and the
 * pool ids of its type string and field names. Input is parsed and its target checked before
 * anything is stored, and lookups and dumps turn the ids back into text. The C entries at the end
 * work on the one table behind applied_types(), which asks db() about segments, nodes and names.
 */
#include "types/applied_types.h"

#include "core/guarded.h"
#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "types/type_printer.h"
#include "types/type_string.h"

namespace zelk::types {

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An address of the program, or a node of the host (enumerations, structures).
bool is_target(uint32_t target) {
  // A number that lies in a segment counts as an address even if a node has the same id;
  // target_name decides in the same order.
  if (db().segment_at(target)) return true;
  return target >= kFirstAllocatedNode && db().nodes().node(target);
}

// What the target is called: the address's name, or the node's.
std::string target_name(uint32_t target) {
  const std::string* n = db().segment_at(target) ? db().name(target) : db().nodes().name(target);
  return n ? *n : std::string();
}

std::string declaration_of(std::string_view type, std::string_view fields, std::string_view name) {
  auto d = print_declaration(bytes_of(type), name, bytes_of(fields));
  return d ? *d : "/* malformed type */";
}

}  // namespace

AppliedTypes::AppliedTypes() : Area("applied_types", 63) {}

bool AppliedTypes::apply(uint32_t target, std::span<const uint8_t> type,
                         std::span<const uint8_t> fields) {
  // These checks come before the interning, so refused input leaves neither a text in the pool nor
  // a record.
  if (!parse_type(type) || !parse_fields(fields) || !is_target(target)) return false;
  const auto text = [](std::span<const uint8_t> b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  types_.put(Applied{target, texts_.intern(text(type)), texts_.intern(text(fields))});
  return true;
}

AppliedType AppliedTypes::get(uint32_t target) const {
  const Applied* a = types_.get(target);
  if (!a) return {nullptr, nullptr};
  return {texts_.c_str(a->type), texts_.c_str(a->fields)};
}

void AppliedTypes::dump_text(std::ostream& out) const {
  for (const Applied& a : types_) {
    out << "  " << hex8(a.target) << "  " << declaration_of(type_of(a), fields_of(a), target_name(a.target)) << ";\n";
  }
}

void AppliedTypes::dump_json(JsonWriter& j) const {
  j.begin_array();
  for (const Applied& a : types_) {
    std::string name = target_name(a.target);
    // "node" is true for a target outside every segment, which is also when target_name takes the
    // node's name.
    j.begin_object().field("target", a.target).field("node", !db().segment_at(a.target));
    j.field("name", name).field("declaration", declaration_of(type_of(a), fields_of(a), name)).end_object();
  }
  j.end_array();
}

AppliedTypes& applied_types() {
  static AppliedTypes table;
  return table;
}

namespace {
// Runs during static initialisation, so the table and its Area base are constructed without
// waiting for a first caller.
const bool g_applied_types_registered = (applied_types(), true);
}  // namespace

}  // namespace zelk::types

using namespace zelk::types;
using zelk::guarded;

extern "C" {

ZELK_HOST_API bool host_apply_type(address_t ea, const uint8_t* type, const uint8_t* fields) {
  if (!type) return false;
  return guarded(false, [&] { return applied_types().apply(ea, c_bytes(type), c_bytes(fields)); });
}

ZELK_HOST_API const uint8_t* host_get_applied_type(address_t ea, const uint8_t** fields) {
  const AppliedType t = applied_types().get(ea);
  if (fields) *fields = reinterpret_cast<const uint8_t*>(t.fields);
  return reinterpret_cast<const uint8_t*>(t.type);
}

}
