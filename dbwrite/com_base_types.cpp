/*
 * Makes sure that a few OLE type names exist in the local type library before others refer to
 * them. The typedef types go through ensure_com_type, which stores the missing links of a chain
 * from the bottom up, then the type itself, and turns to a simpler self-contained form if that
 * fails. CURRENCY also needs the CY union, which is built as a host structure rather than a
 * typedef. Success is looked up afresh on each call, so repeated calls store nothing twice.
 */
#include "dbwrite/com_base_types.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "dbwrite/loader_counters.h"
#include "dbwrite/named_types.h"
#include "dbwrite/type_bytes.h"
#include "dbwrite/type_string.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"
#include "zelk/host_nodes.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace {

// Held as char because atoms() and reference_to() take lists of char.
constexpr char atom_pointer = type_byte::pointer;
constexpr char atom_long = type_byte::int32;
constexpr char atom_unsigned_wchar = type_byte::unsigned_int16;
constexpr char atom_double = type_byte::double_type;

// One typedef of a chain: its name and its type string.
struct com_link_t {
  const char* name;
  type_string_t type;
};

type_string_t atoms(std::initializer_list<char> bytes) {
  type_string_t t;
  for (char b : bytes) t.push_back(b);
  return t;
}

// The head bytes go in front of the reference: with atom_pointer as head and OLECHAR as name, the
// result is a pointer to OLECHAR.
type_string_t reference_to(const char* name, std::initializer_list<char> head = {}) {
  type_string_t t = atoms(head);
  t.append_type(type_ref_string_t(name));
  return t;
}

// The storage class is passed by address, hence the local variable. The 1 after the name is the
// same value the find_named_type calls use, so a stored name is found by the next lookup.
bool store_typedef(const char* name, const type_string_t& type) {
  const uint32_t sclass = 1;  // typedef
  return host_set_named_type(host_local_type_library, name, 1, type.bytes(), nullptr, nullptr,
                             nullptr, &sclass, 0);
}

// The exception is what sends ensure_com_type to its fallback form; the counter moves only after a
// successful store.
void store_counted(const char* name, const type_string_t& type) {
  if (!store_typedef(name, type)) throw std::logic_error(std::string("failed to store ") + name);
  ++typedef_count;
}

// Makes sure `name` exists: the missing links of its chain are stored bottom-up (a failed
// link passes in silence), then the type itself; on any failure the fallback form, if any.
bool ensure_com_type(const char* name, const std::initializer_list<com_link_t>& chain,
                     type_string_t (*top_form)(), type_string_t (*fallback_form)(),
                     void (*before_store)() = nullptr) {
  // The existence test comes before before_store, so a type already present causes no side work.
  // An exception from before_store, the lookups or top_form also lands in the fallback path.
  try {
    if (find_named_type(name, 1) != -1) return true;
    if (before_store != nullptr) before_store();
    const com_link_t* begin = chain.begin();
    const com_link_t* found = chain.end();
    while (found != begin && find_named_type((found - 1)->name, 1) == -1) --found;
    // `found` is one past the highest link that exists: store everything above it.
    for (const com_link_t* link = found; link != chain.end(); ++link)
      if (store_typedef(link->name, link->type)) ++typedef_count;
    // Links above the found one are stored by now. If WCHAR exists but OLECHAR does not, only
    // OLECHAR and then BSTR are stored, and wchar_t is never looked up.
    store_counted(name, top_form());
    return true;
  } catch (...) {
    // The fallback refers to no other name, so it does not depend on the chain. Without one, as
    // for DATE and CURRENCY, the failure is reported at once.
    if (fallback_form == nullptr) return false;
    try {
      store_counted(name, fallback_form());
      return true;
    } catch (...) {
      return false;
    }
  }
}

// Drops the returned id so that the function fits the before_store pointer type, which returns
// void.
void ensure_cy_quietly() { ensure_cy_type(); }

}  // namespace

bool ensure_bstr_type() {
  return ensure_com_type(
      "BSTR",
      {{"wchar_t", atoms({atom_unsigned_wchar})},
       {"WCHAR", reference_to("wchar_t")},
       {"OLECHAR", reference_to("WCHAR")}},
      [] { return reference_to("OLECHAR", {atom_pointer}); },
      [] { return atoms({atom_pointer, atom_unsigned_wchar}); });
}

bool ensure_hresult_type() {
  return ensure_com_type(
      "HRESULT", {{"LONG", atoms({atom_long})}}, [] { return reference_to("LONG"); },
      [] { return atoms({atom_long}); });
}

bool ensure_date_type() {
  return ensure_com_type("DATE", {}, [] { return atoms({atom_double}); }, nullptr);
}

bool ensure_currency_type() {
  return ensure_com_type("CURRENCY", {}, [] { return reference_to("CY"); }, nullptr,
                         ensure_cy_quietly);
}

// Order matters here: the anonymous structure must exist first, because the union's first member
// refers to it by id.
int32_t ensure_cy_type() {
  node_id_t existing = NO_NODE;
  host_node_by_name(&existing, "CY", 0, 0);
  if (existing != NO_NODE) return static_cast<int32_t>(existing);

  const item_flags_t dword_number = host_number_flags() | 0x20000400;
  const item_flags_t qword_number = host_number_flags() | 0x30000400;

  type_id_t halves_id = host_add_struct(NO_ADDRESS, nullptr, 0);
  host_struct_record_t* halves = host_get_struct(halves_id);
  if (halves == nullptr) return -1;
  host_add_struct_member(halves, "Lo", NO_ADDRESS, dword_number, nullptr, 4);
  host_add_struct_member(halves, "Hi", NO_ADDRESS, dword_number, nullptr, 4);
  // The flag is set on the record before the save, so that the saved record includes it.
  halves->props |= struct_members_set;
  host_save_struct(halves);

  type_id_t cy_id = host_add_struct(NO_ADDRESS, "CY", 1);
  host_struct_record_t* cy = host_get_struct(cy_id);
  if (cy == nullptr) return -1;
  host_operand_info_t halves_info{};
  halves_info.tid = halves_id;
  // The first member overlays the two 4-byte halves on the 8-byte int64 added next.
  host_add_struct_member(cy, nullptr, 0, 0x60000400, &halves_info, host_struct_size(halves));
  host_add_struct_member(cy, "int64", 1, qword_number, nullptr, 8);
  cy->props |= struct_members_set;
  host_save_struct(cy);
  return static_cast<int32_t>(cy_id);
}
