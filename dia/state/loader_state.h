// State every load of both back-ends shares: the recursion guards of the type import, the
// session of the running DIA load, and the loader globals.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

struct IDiaSession;

// Type ids hash to themselves.
struct type_id_hash {
  std::size_t operator()(uint32_t id) const noexcept { return id; }
};
// h = 5h + c over the name's bytes taken as signed characters, in 32 bits.
struct type_name_hash {
  std::size_t operator()(const std::string& name) const noexcept;
};

typedef std::unordered_set<uint32_t, type_id_hash> type_id_guard_t;
typedef std::unordered_set<std::string, type_name_hash> type_name_guard_t;

// Ids (DIA symIndexId, DbgHelp type index) and names of the types whose import is under way.
extern type_id_guard_t& type_import_guard;
extern type_name_guard_t& type_name_guard;
// Ids of the structures whose members or type-string body are being built.
extern type_id_guard_t& udt_build_guard;
// Ids of the enumerations the DbgHelp type import created during this load: never deleted as
// stale copies.
extern type_id_guard_t& created_enum_ids;

// The session of the running DIA load; null between loads.
extern IDiaSession* dia_session;
// Set while types are imported from a PDB the user chose.
extern bool foreign_import;
// Base of the module whose PDB is read.
extern uint64_t module_base;

// Static initialiser: builds the guard sets, zeroes wait_box_depth and dia_session, and
// registers the exit handlers below.
void init_loader_globals();
// Empties the guard sets and the created enumerations (their bucket arrays keep their size),
// and counts loader_generation up.
void reset_global_tables();
// Changes with every reset_global_tables: what a load keeps of its PDB beside the guard sets
// is known stale when it was kept under another generation.
extern uint32_t loader_generation;

// Exit handlers, in the order they run at unload.
void release_dia_session();
void close_wait_boxes_at_exit();
void destroy_udt_guard_at_exit();
void destroy_type_guards_at_exit();
