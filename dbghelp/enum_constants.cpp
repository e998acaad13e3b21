// The constants of a DbgHelp enumeration into a host enumeration.
#include <stdexcept>
#include <string>

#include "dbghelp/import_kinds.h"
#include "dbghelp/type_import.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/enum_constant_owner.h"
#include "dbwrite/pdb_enum_names.h"
#include "dbwrite/variant_int.h"
#include "dbwrite/enum_constant_value.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/guarded_memory.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"

namespace ImageHlp {

namespace {

constexpr uint32_t name_buffer_size = 512;

// An enumeration that bears the display name of the record being imported is an older copy
// of it, unless this load made it (the one being filled, or another PDB type of that name):
// deleting one of those would leave what refers to it dangling.
bool is_stale(uint32_t owner, const typeinfoex_t& enum_rec) {
  if (owner == NO_NODE || created_enum_ids.count(owner) != 0) return false;
  char text[name_buffer_size];
  const char* owner_name = owner > first_enum_node_id ? host_node_name(owner) : nullptr;
  if (safe_strncpy(text, owner_name, sizeof text) <= 0) return false;
  return enum_rec.display_name().substr(0, name_buffer_size - 1) == text;
}

// One constant; true when it is in the enumeration with its exact value.
bool add_constant(const typeinfoex_t& constant, const typeinfoex_t& enum_rec, uint32_t enum_id) {
  if (constant.SymIndex == 0) throw std::logic_error("SymIndex == 0");
  const std::string name = constant.has_name() ? constant.display_name() : std::string();
  if (name.empty()) throw std::logic_error("name is missing");
  if (constant.DataKind != codeview::DataIsConstant)
    throw fmt_exception("DataKind=%s", data_kind_name(constant.DataKind).c_str());
  const uint32_t value = static_cast<uint32_t>(variant_to_int64(constant.Value));
  const int r = add_const(enum_id, name.c_str(), value, 0xFFFFFFFFu);
  if (r != 0 && r != 1) throw fmt_exception("add_const(...) returned %i", r);
  if (r == 1) {
    const uint32_t owner = enum_constant_owner(name.c_str());
    // Another enumeration keeps the name: this one lacks a constant, and says so.
    if (owner == enum_id || !is_stale(owner, enum_rec)) return false;
    host_delete_enum(owner);
    if (add_const(enum_id, name.c_str(), value, 0xFFFFFFFFu) != 0)
      throw std::logic_error("add_const(...) both attempts failed");
  }
  // A host constant holds 32 bits: a wider value is added cut.
  return constant_fits_32_bits(constant.Value);
}

} // namespace

bool AddEnumConstants(const typeinfoex_t& enum_rec, uint32_t enum_id) {
  if (enum_rec.SymIndex == 0 || enum_rec.SymTag != SymTagEnum || enum_id == NO_NODE) return false;
  if (enum_rec.ChildrenCount == 0) return true;
  children_t children(enum_rec);
  if (!children) {
    host_set_enum_comment(enum_id, incomplete_comment, 0);
    return false;
  }
  bool incomplete = false;
  for (uint32_t i = 0; i < children.count(); ++i) {
    try {
      if (!add_constant(children[i], enum_rec, enum_id)) incomplete = true;
    } catch (...) {
      if (handling_fatal_exception()) throw;
      incomplete = true;
    }
  }
  if (incomplete) host_set_enum_comment(enum_id, incomplete_comment, 0);
  return true;
}

} // namespace ImageHlp
