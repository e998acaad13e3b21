#include "types/applied_types.h"

#include "core/database.h"
#include "dump/json_writer.h"
#include "dump/text_format.h"
#include "core/guarded.h"
#include "types/type_printer.h"
#include "types/type_string.h"

namespace zelk::types {

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An address of the program, or a node of the host (enumerations, structures).
bool is_target(uint32_t target) {
  if (db().segment_at(target)) return true;
  return target >= kFirstAllocatedNode && db().nodes().node(target);
}

// What the target is called: the address's name, or the node's.
std::string target_name(uint32_t target) {
  const std::string* n = db().segment_at(target) ? db().name(target) : db().nodes().name(target);
  return n ? *n : std::string();
}

std::string declaration_of(const AppliedType& t, std::string_view name) {
  auto d = print_declaration(bytes_of(t.type), name, bytes_of(t.fields));
  return d ? *d : "/* malformed type */";
}

}  // namespace

AppliedTypes::AppliedTypes() : Area("applied_types", 63) {}

bool AppliedTypes::apply(uint32_t target, std::span<const uint8_t> type,
                         std::span<const uint8_t> fields) {
  if (!parse_type(type) || !parse_fields(fields) || !is_target(target)) return false;
  types_[target] = AppliedType{std::string(reinterpret_cast<const char*>(type.data()), type.size()),
                               std::string(reinterpret_cast<const char*>(fields.data()), fields.size())};
  return true;
}

const AppliedType* AppliedTypes::get(uint32_t target) const {
  auto it = types_.find(target);
  return it == types_.end() ? nullptr : &it->second;
}

void AppliedTypes::dump_text(std::ostream& out) const {
  for (const auto& [target, t] : types_) {
    out << "  " << hex8(target) << "  " << declaration_of(t, target_name(target)) << ";\n";
  }
}

void AppliedTypes::dump_json(JsonWriter& j) const {
  j.begin_array();
  for (const auto& [target, t] : types_) {
    std::string name = target_name(target);
    j.begin_object().field("target", target).field("node", !db().segment_at(target));
    j.field("name", name).field("declaration", declaration_of(t, name)).end_object();
  }
  j.end_array();
}

AppliedTypes& applied_types() {
  static AppliedTypes table;
  return table;
}

namespace {
const bool g_registered = (applied_types(), true);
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
  const AppliedType* t = applied_types().get(ea);
  if (fields) *fields = t ? reinterpret_cast<const uint8_t*>(t->fields.c_str()) : nullptr;
  return t ? reinterpret_cast<const uint8_t*>(t->type.c_str()) : nullptr;
}

}
