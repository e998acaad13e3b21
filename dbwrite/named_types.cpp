/*
 * Looks names up among the host's structures and enumerations and, for saving and general finding,
 * in the local type library as well. Host types come first, a structure before an enumeration, and
 * their id is returned; 0 stands for a type that is in the library alone, and -1 for failure.
 */
#include "dbwrite/named_types.h"

#include <string>

#include "dbwrite/address_name.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_structs.h"
#include "zelk/host_typelib.h"

namespace {

bool is_empty(const char* name) { return name == nullptr || *name == '\0'; }

// Nodes are named for other purposes too; only a node that is a structure counts.
int32_t struct_id(const char* name) {
  node_id_t id = NO_NODE;
  host_node_by_name(&id, name, 0, 0);
  if (id == NO_NODE || host_get_struct(id) == nullptr) return -1;
  return static_cast<int32_t>(id);
}

int32_t enum_id(const char* name) { return static_cast<int32_t>(host_enum_by_name(name)); }

// A name that is not found as given may be found in the form the validator makes of it.
int32_t find_with_validated(const char* name, int32_t (*lookup)(const char*)) {
  // The exact name is tried first, so the validated form cannot hide a type that bears the name as
  // given.
  if (is_empty(name)) return -1;
  int32_t id = lookup(name);
  if (id != -1) return id;
  std::string valid;
  if (!sanitize_name(name, valid)) return -1;
  return lookup(valid.c_str());
}

// A structure or enumeration of that name.
int32_t struct_or_enum_id(const char* name) {
  int32_t id = struct_id(name);
  return id != -1 ? id : enum_id(name);
}

}  // namespace

// Unlike struct_id, this takes a node of whatever purpose; an empty name gives NO_NODE without a
// lookup.
int32_t node_id_by_name(const std::string& name) {
  node_id_t id = NO_NODE;
  if (!name.empty()) host_node_by_name(&id, name.c_str(), 0, 0);
  return static_cast<int32_t>(id);
}

int32_t find_struct_by_name(const char* name) { return find_with_validated(name, struct_id); }

int32_t find_enum_by_name(const char* name) { return find_with_validated(name, enum_id); }

int32_t save_named_type(const char* name, const type_string_t& type, const fields_string_t& fields,
                        int flags, const uint32_t* sclass, const char* cmt,
                        const uint8_t* fieldcmts, uint32_t value) {
  if (is_empty(name)) return -1;
  int32_t id = struct_or_enum_id(name);
  // Nothing is stored when the host already has the type, so callers must take only 0 as stored.
  if (id != -1) return id;
  bool stored = host_set_named_type(host_local_type_library, name, flags, type.bytes(),
                                    fields.empty() ? nullptr : fields.bytes(), cmt, fieldcmts,
                                    sclass, value);
  return stored ? 0 : -1;
}

int32_t find_named_type(const char* name, int flags) {
  if (is_empty(name)) return -1;
  int32_t id = struct_or_enum_id(name);
  if (id != -1) return id;
  // All outputs are null because only the existence of the entry matters here.
  int found = host_get_named_type(host_local_type_library, name, flags, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
  return found > 0 ? 0 : -1;
}
