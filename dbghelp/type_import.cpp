// One named type of a DbgHelp PDB (typedef, enumeration, structure, class or union) into the
// database, under the recursion guards by type index and by qualified name.
#include "dbghelp/type_import.h"

#include <stdexcept>
#include <string>

#include "dbghelp/build_type.h"
#include "dbghelp/import_names.h"
#include "dbghelp/type_queries.h"
#include "dbwrite/address_name.h"
#include "dbwrite/bit_helpers.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/library_types.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/named_types.h"
#include "dbwrite/struct_padding.h"
#include "dbwrite/type_bytes.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace ImageHlp {

namespace {

constexpr uint32_t typedef_storage_class = 1;


const char* name_or_null(const typeinfoex_t& record, const std::string& name) {
  return record.has_name() ? name.c_str() : nullptr;
}

// The entries one import makes in the guard sets. They are left again on every normal
// return; an exception leaves them in place until the sets are next emptied, so that the
// type counts as met again for the rest of the load.
class import_guard_t {
public:
  import_guard_t(uint32_t id, const std::string& name, bool name_always) : id(id), name(name), name_always(name_always) {}
  import_guard_t(const import_guard_t&) = delete;
  import_guard_t& operator=(const import_guard_t&) = delete;

  bool met_again() const {
    if (type_import_guard.count(id) != 0) return true;
    return (name_always || !name.empty()) && type_name_guard.count(name) != 0;
  }
  void enter() {
    id_entered = type_import_guard.insert(id).second;
    if (name_always || !name.empty()) name_entered = type_name_guard.insert(name).second;
  }
  int32_t leave(int32_t result) {
    if (name_entered) type_name_guard.erase(name);
    if (id_entered) type_import_guard.erase(id);
    name_entered = id_entered = false;
    return result;
  }

private:
  uint32_t id;
  const std::string& name;
  bool name_always;
  bool id_entered = false;
  bool name_entered = false;
};

// The answer for a type met again: -1 to a caller that needs the type itself, else what the
// finder knows of the name (0 when nothing yet).
int32_t met_again_answer(bool by_reference, int32_t found) {
  if (!by_reference) return -1;
  return found != -1 ? found : 0;
}

// ---------------------------------------------------------------------------------------
// Typedefs

int32_t import_typedef(const typeinfoex_t& record, const std::string& name, bool by_reference) {
  import_guard_t guard(record.SymIndex, name, true);
  if (guard.met_again()) return met_again_answer(by_reference, find_named_type(name.c_str(), 1));
  const int32_t found = find_named_type(name.c_str(), 1);
  if (found != -1) return found;
  if (record.TypeId == 0) return -1;
  typeinfoex_t target;
  if (!get_type_info_one(record.TypeId, target)) return -1;
  guard.enter();
  const int32_t r = StoreNamedType(name.c_str(), target, 1, &typedef_storage_class, nullptr, nullptr);
  if (r == 0) ++typedef_count;
  return guard.leave(r);
}

// ---------------------------------------------------------------------------------------
// Enumerations

void fill_enum(const typeinfoex_t& record, const typeinfoex_t& underlying, uint32_t enum_id) {
  created_enum_ids.insert(enum_id);
  ApplyType(enum_id, underlying, nullptr);
  AddEnumConstants(record, enum_id);
  ++enum_count;
  node_update_flags(enum_id, enum_collapsed, true);
}

// The library copy under the exact name; -1 when nothing of that kind is there or can be stored.
int32_t store_enum_in_library(const typeinfoex_t& record, const std::string& name) {
  const int32_t held = library_entry(name, library_kind::enumeration);
  if (held != -2) return held;
  type_string_t type;
  fields_string_t fields;
  const int32_t n = BuildEnumType(record, type, fields);
  if (n < 0) return -1;
  std::string head;
  try {
    head = enum_library_head(0, static_cast<uint32_t>(n), TypeSize(record));
  } catch (const std::out_of_range&) {
    // A count the head cannot hold would give a type that is not this one.
    return -1;
  }
  return store_library_type(name, library_kind::enumeration, head, type, fields, nullptr);
}

int32_t import_enum(const typeinfoex_t& record, const std::string& name, bool by_reference) {
  import_guard_t guard(record.SymIndex, name, false);
  if (guard.met_again()) return met_again_answer(by_reference, find_enum_by_name(name.c_str()));
  if (!name.empty()) {
    const int32_t found = static_cast<int32_t>(host_enum_by_name(name.c_str()));
    if (found != -1) return found;
  }
  if (record.TypeId == 0) return -1;
  typeinfoex_t target;
  if (!get_type_info_one(record.TypeId, target)) return -1;
  guard.enter();
  const typeinfoex_t& underlying = target.SymIndex != 0 ? target : record;
  const uint32_t flags = TypeFlags(underlying);
  const type_id_t id = host_add_enum(NO_ADDRESS, name_or_null(record, name), flags);
  if (id != NO_NODE) {
    fill_enum(record, underlying, id);
    return guard.leave(static_cast<int32_t>(id));
  }
  if (!record.has_name()) return guard.leave(-1);
  int32_t result = find_enum_by_name(name.c_str());
  std::string valid;
  if (result == -1 && sanitize_name(name.c_str(), valid)) {
    const type_id_t id2 = host_add_enum(NO_ADDRESS, valid.c_str(), TypeFlags(underlying));
    if (id2 != NO_NODE) {
      fill_enum(record, underlying, id2);
      result = static_cast<int32_t>(id2);
    }
  }
  const int32_t t = store_enum_in_library(record, name);
  return guard.leave(result != -1 ? result : t);
}

// ---------------------------------------------------------------------------------------
// Structures, classes and unions

void fill_struct(const typeinfoex_t& record, host_struct_record_t* s) {
  AddUdtMembers(record, s, 0, nullptr);
  pad_struct_to_length(s, record.Length);
  ++struct_count;
  s->props |= struct_members_set;
  host_save_struct(s);
}

int32_t store_udt_in_library(const typeinfoex_t& record, const std::string& name) {
  const int32_t held = library_entry(name, library_kind::structure);
  if (held != -2) return held;
  type_string_t type;
  fields_string_t fields;
  uint8_t alignment = 0;
  const int32_t n = BuildUdtType(record, type, fields, alignment, nullptr);
  if (n < 0) return -1;
  const uint8_t kind = record.UdtKind == codeview::UdtUnion ? type_byte::union_type : type_byte::structure;
  std::string head;
  try {
    head = udt_library_head(kind, static_cast<uint32_t>(n), alignment);
  } catch (const std::out_of_range&) {
    // A member count the head cannot hold stores nothing rather than a wrong count.
    return -1;
  }
  return store_library_type(name, library_kind::structure, head, type, fields, nullptr);
}

int32_t import_udt(const typeinfoex_t& record, const std::string& name, bool by_reference) {
  import_guard_t guard(record.SymIndex, name, false);
  if (guard.met_again()) return met_again_answer(by_reference, find_struct_by_name(name.c_str()));
  const int32_t found = node_id_by_name(name);
  if (found != -1) return found;
  guard.enter();
  const int is_union = record.UdtKind == codeview::UdtUnion ? 1 : 0;
  if (host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, name_or_null(record, name), is_union))) {
    const int32_t id = static_cast<int32_t>(s->id);
    fill_struct(record, s);
    return guard.leave(id);
  }
  if (!record.has_name()) return guard.leave(-1);
  int32_t result = find_struct_by_name(name.c_str());
  std::string valid;
  if (result == -1 && sanitize_name(name.c_str(), valid)) {
    if (host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, valid.c_str(), is_union))) {
      result = static_cast<int32_t>(s->id);
      fill_struct(record, s);
    }
  }
  const int32_t t = store_udt_in_library(record, name);
  return guard.leave(result != -1 ? result : t);
}

} // namespace


int32_t ImportType(const typeinfoex_t& record, const char* scope_name, bool by_reference) {
  if (record.SymIndex == 0) return -1;
  const std::string name = qualified_type_name(scope_name, record);
  switch (record.SymTag) {
  case SymTagTypedef:
    if (!record.has_name()) return -1;
    return import_typedef(record, name, by_reference);
  case SymTagEnum:
    return import_enum(record, name, by_reference);
  case SymTagUDT:
    return import_udt(record, name, by_reference);
  default:
    return -1;
  }
}

} // namespace ImageHlp
