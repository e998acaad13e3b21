// One named type of the PDB (typedef, enumeration, structure, class or union) into the
// database, under the recursion guards by id and by qualified name.
#include "dia/type_import.h"

#include <exception>
#include <ostream>
#include <string>

#include "dbwrite/address_name.h"
#include "dbwrite/bit_helpers.h"
#include "dbwrite/library_types.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/named_types.h"
#include "dbwrite/struct_padding.h"
#include "dbwrite/type_bytes.h"
#include "dia/apply_type.h"
#include "dia/enum_constants.h"
#include "dia/enum_type_body.h"
#include "dia/kept_conversions.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/state/loader_state.h"
#include "dia/qualified_name.h"
#include "dia/store_named_type.h"
#include "dia/type_queries.h"
#include "dia/udt_members.h"
#include "dia/udt_type_body.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace DIA {

namespace {

// A named object because StoreNamedType is given a pointer to the value.
constexpr uint32_t typedef_storage_class = 1;

// The pointer belongs to name, so it is valid only while that string lives unchanged.
const char* name_or_null(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// The entries of one import in the guard sets, made by enter and removed when the import
// ends, also when it ends by an exception.
class import_guard_t {
public:
  // Enters nothing yet, or under_import would find the import's own entries. The name is held by
  // reference and must outlive the guard.
  import_guard_t(uint32_t id, const std::string& name) : id(id), name(name) {}
  import_guard_t(const import_guard_t&) = delete;
  import_guard_t& operator=(const import_guard_t&) = delete;
  ~import_guard_t() {
    // The flags limit the removal to entries this guard made; one that was already there belongs
    // to an outer import and stays.
    if (name_entered) type_name_guard.erase(name);
    if (id_entered) type_import_guard.erase(id);
  }

  bool under_import() const {
    // Either match is enough, so another symbol id with the same qualified name counts as the same
    // type. Unnamed types are matched by id alone, otherwise they would all block one another.
    return type_import_guard.count(id) != 0 || (!name.empty() && type_name_guard.count(name) != 0);
  }
  // Called once the import has found no existing type and is about to create one; the early
  // returns before it leave no side effect noted.
  void enter() {
    // An import changes the database: a conversion around it is no conversion to keep.
    NoteConversionSideEffect();
    id_entered = type_import_guard.insert(id).second;
    if (!name.empty()) name_entered = type_name_guard.insert(name).second;
  }

private:
  uint32_t id;
  const std::string& name;
  bool id_entered = false;
  bool name_entered = false;
};

// One type that cannot be imported fails alone: it is reported and skipped, and the load
// goes on. Memory exhaustion, processor faults and result codes still end the load.
void report_skipped_type(const std::string& name) {
  NoteConversionSideEffect();
  std::string reason = "unknown error";
  try {
    // Rethrows the exception being handled to learn its type, so this function may only be called
    // from inside a catch block: with no active exception, a bare throw ends the program.
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  message_stream << "[PDB] " << "Type " << (name.empty() ? "<unnamed>" : name) << " skipped: " << reason
                 << std::endl;
}

// The found id of a name under import, for a caller that only refers to it.
int32_t reference_answer(int32_t found) { return found != -1 ? found : 0; }

// ---------------------------------------------------------------------------------------
// Typedefs

int32_t import_typedef(const DiaSymbol& record, const std::string& name, import_guard_t& guard, bool as_reference) {
  if (name.empty()) return -1;
  // Met again during its own import, the typedef is not started a second time: a reference gets
  // the id found so far, or 0 if there is none yet, and any other caller gets -1.
  if (guard.under_import()) return as_reference ? reference_answer(find_named_type(name.c_str(), 1)) : -1;
  const int32_t found = find_named_type(name.c_str(), 1);
  // A type already stored under the name is taken as it is, without comparing definitions.
  if (found != -1) return found;
  if (!record.type) return -1;
  // Entered before the aliased type is stored, so that a path leading back to this typedef meets
  // the guard.
  guard.enter();
  const int32_t r = StoreNamedType(name.c_str(), record.type, 1, &typedef_storage_class, nullptr, 0);
  if (r == 0) ++typedef_count;
  return r;
}

// ---------------------------------------------------------------------------------------
// Enumerations

// The const and volatile bits of a type's first byte.
uint8_t modifiers_of(const DiaSymbol& record) {
  return (record.constType ? type_byte::const_modifier : 0) | (record.volatileType ? type_byte::volatile_modifier : 0);
}

void fill_enum(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, const DiaSymbol& underlying,
               uint32_t enum_id) {
  ApplyType(enum_id, record.type, underlying, nullptr);
  AddEnumConstants(symbol, record, enum_id);
  ++enum_count;
  node_update_flags(enum_id, enum_collapsed, true);
}

// The library form under the full name; fallback as the import's result when no host
// enumeration could be had.
int32_t store_enum_in_library(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
                              const std::string& name) {
  const int32_t held = library_entry(name, library_kind::enumeration);
  // Only -2 lets the build go on; any other answer, -1 included, is returned unchanged.
  if (held != -2) return held;
  type_string_t type;
  fields_string_t fields;
  bool lossy = false;
  const int32_t n = BuildEnumType(symbol, record, type, fields, &lossy);
  // A negative count stops here, before anything is stored. A lossy build is still stored, but
  // marked incomplete.
  if (n < 0) return -1;
  const std::string head = enum_library_head(modifiers_of(record), static_cast<uint32_t>(n), TypeSize(symbol));
  return store_library_type(name, library_kind::enumeration, head, type, fields, lossy ? "incomplete" : nullptr);
}

int32_t import_enum(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, const std::string& name,
                    import_guard_t& guard, bool as_reference) {
  if (guard.under_import()) return as_reference ? reference_answer(find_enum_by_name(name.c_str())) : -1;
  if (!name.empty()) {
    const int32_t found = static_cast<int32_t>(host_enum_by_name(name.c_str()));
    if (found != -1) return found;
  }
  if (!record.type) return -1;
  DiaSymbol underlying;
  // Both checks come before enter, so an enumeration without a loadable underlying type fails
  // without marking a side effect.
  if (!underlying.load_properties(record.type)) return -1;
  guard.enter();
  // An underlying record with id 0 cannot supply the flags, so they are taken from the enumeration
  // symbol itself.
  const item_flags_t flags = underlying.symIndexId != 0 ? TypeFlags(underlying) : TypeFlags(DiaSymbol(symbol));
  const type_id_t id = host_add_enum(NO_ADDRESS, name_or_null(name), flags);
  if (id != NO_NODE) {
    fill_enum(symbol, record, underlying, id);
    return static_cast<int32_t>(id);
  }
  // Everything below works by name: the lookup, the sanitized retry and the library entry.
  if (name.empty()) return -1;
  // The host refused the name, so an enumeration that already has it is looked for first; only
  // when there is none is a sanitized name tried.
  int32_t result = find_enum_by_name(name.c_str());
  std::string valid;
  if (result == -1 && sanitize_name(name.c_str(), valid)) {
    const type_id_t id2 = host_add_enum(NO_ADDRESS, valid.c_str(), flags);
    if (id2 != NO_NODE) {
      fill_enum(symbol, record, underlying, id2);
      result = static_cast<int32_t>(id2);
    }
  }
  // The library form is attempted even after the sanitized name worked, since it is filed under
  // the full name.
  int32_t fallback = -1;
  try {
    fallback = store_enum_in_library(symbol, record, name);
  } catch (...) {
    // The host enumeration, when there is one, stands; only the library form is lost.
    if (handling_fatal_exception()) throw;
    report_skipped_type(name);
  }
  // A host id comes first: with a result of -1 and a fallback of 12 the answer is 12, and with
  // both -1 the import has failed.
  return result != -1 ? result : fallback;
}

// ---------------------------------------------------------------------------------------
// Structures, classes and unions

void fill_struct(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, host_struct_record_t* s) {
  // The members go in before the padding, which is given the whole length of the type to reach.
  AddUdtMembers(symbol, record, s, 0, nullptr);
  pad_struct_to_length(s, record.length);
  ++struct_count;
  s->props |= struct_members_set;
  // Saved last, so that the flag set in props just above is part of what is saved.
  host_save_struct(s);
}

int32_t store_udt_in_library(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
                             const std::string& name) {
  const int32_t held = library_entry(name, library_kind::structure);
  // As for enumerations, -2 alone means that the entry is still to be built.
  if (held != -2) return held;
  type_string_t type;
  fields_string_t fields;
  uint8_t alignment = 0;
  const int32_t n = BuildUdtType(symbol, record, type, fields, alignment, nullptr);
  if (n < 0) return -1;
  // Structures, classes and any other kind that is not a union share one type byte, to which the
  // const and volatile bits are added below.
  const uint8_t kind = record.udtKind == UdtUnion ? type_byte::union_type : type_byte::structure;
  const std::string head = udt_library_head(kind | modifiers_of(record), static_cast<uint32_t>(n), alignment);
  return store_library_type(name, library_kind::structure, head, type, fields, nullptr);
}

int32_t import_udt(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, const std::string& name,
                   import_guard_t& guard, bool as_reference) {
  // A member that leads back to the structure being built ends here, which stops the recursion.
  if (guard.under_import()) return as_reference ? reference_answer(find_struct_by_name(name.c_str())) : -1;
  const int32_t found = node_id_by_name(name);
  if (found != -1) return found;
  guard.enter();
  const int is_union = record.udtKind == UdtUnion ? 1 : 0;
  // A null record sends the import on to the steps below: the lookup by name, the sanitized name
  // and the library.
  if (host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, name_or_null(name), is_union))) {
    fill_struct(symbol, record, s);
    return static_cast<int32_t>(s->id);
  }
  if (name.empty()) return -1;
  int32_t result = find_struct_by_name(name.c_str());
  std::string valid;
  if (result == -1 && sanitize_name(name.c_str(), valid)) {
    if (host_struct_record_t* s = host_get_struct(host_add_struct(NO_ADDRESS, valid.c_str(), is_union))) {
      fill_struct(symbol, record, s);
      result = static_cast<int32_t>(s->id);
    }
  }
  int32_t fallback = -1;
  try {
    fallback = store_udt_in_library(symbol, record, name);
  } catch (...) {
    // A fatal exception leaves through ImportType too, which makes the same test; any other costs
    // only the library form.
    if (handling_fatal_exception()) throw;
    report_skipped_type(name);
  }
  return result != -1 ? result : fallback;
}

} // namespace

// Returns -1 when nothing could be imported. With as_reference, 0 can also come back, for a type
// whose import is still running and which has no id to find yet.
int32_t ImportType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, bool as_reference) {
  if (!symbol) return -1;
  if (record.symTag != SymTagTypedef && record.symTag != SymTagEnum && record.symTag != SymTagUDT) return -1;
  // Declared outside the try block because the guard refers to it and the handler prints it. If
  // QualifiedTypeName itself throws, it is still empty and the type is reported as unnamed.
  std::string name;
  try {
    name = QualifiedTypeName(symbol);
    // Destroyed by unwinding before the handler below runs, so a failed type is no longer in the
    // guard sets when it is reported, and a later import may try it again.
    import_guard_t guard(record.symIndexId, name);
    switch (record.symTag) {
    case SymTagTypedef: return import_typedef(record, name, guard, as_reference);
    case SymTagEnum: return import_enum(symbol, record, name, guard, as_reference);
    default: return import_udt(symbol, record, name, guard, as_reference);
    }
  } catch (...) {
    if (handling_fatal_exception()) throw;
    report_skipped_type(name);
    return -1;
  }
}

} // namespace DIA
