// The constants of a PDB enumeration into a host enumeration.
#include "dia/enum_constants.h"

#include <stdexcept>
#include <string>

#include "dbwrite/enum_constant_owner.h"
#include "dbwrite/variant_int.h"
#include "dia/children.h"
#include "dia/enum_constant_record.h"
#include "dbwrite/enum_constant_value.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/qualified_name.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/guarded_memory.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"

namespace DIA {

namespace {

constexpr uint32_t name_buffer_size = 512;

// A stale enumeration is an earlier copy of this same enumeration: it bears the name this
// enumeration is imported under. Comparing the qualified name keeps an unrelated enumeration
// that merely shares the unqualified name (E beside Outer::E) from being deleted.
bool is_stale(uint32_t owner, uint32_t enum_id, const std::string& qualified_name) {
  if (owner == enum_id || owner == NO_NODE) return false;
  char text[name_buffer_size];
  const char* owner_name = owner > first_enum_node_id ? host_node_name(owner) : nullptr;
  if (safe_strncpy(text, owner_name, sizeof text) <= 0) return false;
  return qualified_name.substr(0, name_buffer_size - 1) == text;
}

} // namespace

bool AddEnumConstants(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, uint32_t enum_id) {
  if (!symbol || record.symTag != SymTagEnum || enum_id == NO_NODE) return false;
  children_t children(symbol, SymTagData);
  if (!children.enum_symbols) return false;
  if (children.child_count <= 0) return true;

  const std::string qualified_name = QualifiedTypeName(symbol);
  bool incomplete = false;
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      const DiaSymbol constant(child);
      CheckEnumConstant(constant);
      const uint32_t value = static_cast<uint32_t>(variant_to_int64(constant.value));
      // A host constant holds 32 bits: a wider value is added cut, and the enumeration says so.
      if (!constant_fits_32_bits(constant.value)) incomplete = true;
      const std::string name = constant.has_name() ? constant.display_name() : std::string();
      if (name.empty()) throw std::logic_error("name is missing or not convertible");
      const int r = add_const(enum_id, name.c_str(), value, 0xFFFFFFFFu);
      if (r == 0) continue;
      if (r != 1) throw fmt_exception("add_const(...) returned %i", r);
      const uint32_t owner = enum_constant_owner(name.c_str());
      if (is_stale(owner, enum_id, qualified_name)) {
        host_delete_enum(owner);
        if (add_const(enum_id, name.c_str(), value, 0xFFFFFFFFu) != 0)
          throw std::logic_error("add_const(...) both attempts failed");
      } else if (owner != enum_id) {
        // The name belongs to a constant of another enumeration: this one lacks a constant.
        incomplete = true;
      }
    } catch (...) {
      if (handling_fatal_exception()) throw;
      incomplete = true;
    }
  }
  if (incomplete) host_set_enum_comment(enum_id, "incomplete", 0);
  return true;
}

} // namespace DIA
