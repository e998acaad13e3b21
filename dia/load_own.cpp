// DIA::LoadOwn: the road of one import of the input file's own PDB through the DIA engine.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "dbwrite/loader_counters.h"
#include "dbwrite/pdb_function.h"
#include "dbwrite/pdb_identity.h"
#include "dbwrite/sp_deltas.h"
#include "dia/bstr_holder.h"
#include "dia/kept_conversions.h"
#include "dia/load_frame.h"
#include "dia/bstr_holder.h"
#include "dia/state/import_notes.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "dia/loaders.h"
#include "dia/own_load.h"
#include "dia/pdb_path.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "win32/com.h"
#include "win32/text.h"
#include "zelk/host_api.h"

namespace DIA {

namespace {

void zero_counters() {
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
  clear_unmade_functions();
}

// Asks for a file while the one named by path is missing; throws dialog_cancelled on cancel.
void ask_until_exists(char* path, const char* prompt) {
  bool chosen_before = false;
  while (!host_file_exists(path)) {
    if (chosen_before) note_import_failure(std::string("DIA: the file chosen does not exist: ") + path);
    const char* chosen = prompt_file(0, path, "%s", prompt);
    if (!chosen) {
      note_import_failure(std::string("DIA: no file was chosen for \"") + prompt + "\"");
      throw load_result::dialog_cancelled;
    }
    host_strncpy(path, chosen, path_size);
    chosen_before = true;
  }
}

// The engine's own text for its last failure, or the code.
std::string engine_error(IDiaDataSource* source, HRESULT code) {
  bstr_holder_t text;
  if (source && source->get_lastError(text.out()) == S_OK && !text.is_null()) return text.to_string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "error %08X", static_cast<unsigned>(code));
  return buf;
}

// The identity the PDB of a session states of itself, and the file it was read from.
pdb_identity_t session_identity(IDiaSession* session, std::string* file = nullptr) {
  pdb_identity_t identity;
  com_ptr_holder_t<IDiaSymbol> scope;
  if (!session || session->get_globalScope(&scope) != S_OK || !scope) return identity;
  DWORD age = 0, signature = 0;
  if (scope->get_age(&age) != S_OK) return identity;
  identity.age = age;
  identity.has_guid = scope->get_guid(&identity.guid) == S_OK;
  identity.known = scope->get_signature(&signature) == S_OK || identity.has_guid;
  identity.signature = signature;
  if (file) {
    bstr_holder_t name;
    // A path of this system, in the byte-preserving form the engine gives paths in.
    if (scope->get_symbolsFileName(name.out()) == S_OK && !name.is_null()) *file = win32::path_from_utf16(name.text);
  }
  return identity;
}

// True when the PDB the data source holds may be applied to the input file; the session
// opened to read its identity is let go again.
bool pdb_belongs_to_input(IDiaDataSource* source, const char* path, bool automatic) {
  IDiaSession* probe = nullptr;
  if (source->openSession(&probe) != S_OK || !probe) return true;  // openSession reports its own failure later
  const pdb_identity_t identity = session_identity(probe);
  probe->Release();
  return AcceptPdbIdentity(path, identity, automatic);
}

int32_t create_data_source(bool automatic, com_ptr_holder_t<IDiaDataSource>& data_source) {
  const HRESULT created = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                                           reinterpret_cast<void**>(&data_source));
  if (created == S_OK) return load_result::done;
  if (FAILED(created) && !automatic) report_hresult_error("IDiaDataSource::CoCreateInstance", created);
  char buf[80];
  std::snprintf(buf, sizeof buf, "DIA: the DIA engine cannot be created (error %08X)", static_cast<unsigned>(created));
  note_import_failure(buf);
  return load_result::no_debug_engine;
}

// The image base the host stored with the input file; throws ended_early, after saying why, when the
// database holds no PE header (or a base of 0 in it), since every address would be a guess.
uint64_t image_base() {
  static constexpr char name[] = "$ PE header";
  node_id_t id = NO_NODE;
  host_node_by_name(&id, name, sizeof name - 1, 0);
  node_t node;
  node.id = id;
  const uint32_t base = id == NO_NODE ? 0 : node_read_value(node, 0xFFFFFFFEu, 'A');
  if (base == 0) {
    // A base of 0 is no base a Windows loader maps an image at: every address would be a guess.
    note_import_failure("DIA: the database holds no image base (node \"$ PE header\" is missing or gives 0)");
    message_stream << "[PDB] " << "ERROR: the database holds no image base; nothing is imported" << std::endl;
    warn_user("%sThe database holds no PE header or no image base in it (node \"$ PE header\"): nothing is imported",
              "[PDB] ");
    throw load_result::ended_early;
  }
  return base;
}

bool processor_is_x86() { return host_processor.id == 0; }

// After the passes, when the PDB has been read: the engine's account of what its damage left
// out (a working load leaves the data source's last error empty otherwise).
void report_left_out(IDiaDataSource& data_source) {
  bstr_holder_t account;
  if (data_source.get_lastError(account.out()) == S_OK) note_left_out(account.to_string());
}

// A load that ends before its first write, on a damaged PDB (a machine of none, since the PDB
// has no DBI stream, and the question declined): the damage is part of why nothing went in.
void note_damage_as_reason(IDiaDataSource& data_source) {
  bstr_holder_t account;
  if (data_source.get_lastError(account.out()) == S_OK) note_import_failure("DIA: " + account.to_string());
}

void wait_for_analysis() {
  replace_wait_box(wait_box_depth, "PDB plugin is waiting");
  if (!host_wait_for_analysis()) throw load_result::declined;
  replace_wait_box(wait_box_depth, "PDB plugin is running");
}

int32_t run_own_load(bool automatic, com_ptr_holder_t<IDiaDataSource>& data_source) {
  if (const int32_t failed = create_data_source(automatic, data_source)) return failed;
  if (automatic &&
      prompt_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked with debug "
                       "information.\nDo you want to look for the corresponding PDB file at the local symbol store?\n") <= 0) {
    note_declined();
    return load_result::declined;
  }
  foreign_import = false;

  char input[path_size] = {};
  copy_input_file_path(input, sizeof input);
  ask_until_exists(input, "Please specify the input executable");
  char pdb[path_size] = {};
  MakePdbPath(input, pdb);
  if (!automatic) ask_until_exists(pdb, "Please specify the PDB file");

  OLECHAR wide[path_size];
  WidePath(pdb, wide);
  HRESULT loaded = data_source->loadDataFromPdb(wide);
  std::string by_path = SUCCEEDED(loaded) ? std::string() : engine_error(data_source, loaded);
  if (loaded == S_OK && !pdb_belongs_to_input(data_source, pdb, automatic)) {
    // Another build's PDB: go on as if there were none at that path. A data source holds
    // one PDB for good, so the search through the executable needs a new one.
    by_path = PdbRefusal(pdb);
    data_source = nullptr;
    if (const int32_t failed = create_data_source(automatic, data_source)) return failed;
    loaded = E_FAIL;
  }
  std::string applied = pdb;
  if (FAILED(loaded)) {
    WidePath(input, wide);
    loaded = data_source->loadDataForExe(wide, nullptr, nullptr);
    if (FAILED(loaded)) {
      if (!automatic) report_hresult_error("IDiaDataSource::loadDataFromPdb/IDiaDataSource::loadDataForExe", loaded);
      note_import_failure("DIA: " + by_path + "; through the executable: " + engine_error(data_source, loaded));
      return load_result::pdb_not_loaded;
    }
    applied.clear();
  }
  if (loaded != S_OK) {
    note_import_failure("DIA: the PDB was loaded with an unexpected result");
    return load_result::pdb_not_loaded;
  }

  const HRESULT opened = data_source->openSession(&dia_session);
  if (opened != S_OK) {
    report_hresult_error("IDiaDataSource::openSession", opened);
    note_import_failure("DIA: no session could be opened on the PDB");
    return load_result::no_session;
  }
  {
    // The engine found this PDB through the executable: it should be the executable's own,
    // but that is the executable's record to say, not the engine's.
    std::string found;
    const pdb_identity_t identity = session_identity(dia_session, &found);
    if (applied.empty()) {
      applied = found;
      if (!AcceptPdbIdentity(found.c_str(), identity, automatic)) {
        note_import_failure("DIA: " + PdbRefusal(found.c_str()));
        return load_result::pdb_not_loaded;
      }
    }
  }
  auto load = std::make_unique<own_load_t>();
  const HRESULT tables = dia_session->getEnumTables(&load->enum_tables);
  if (tables != S_OK) {
    report_hresult_error("IDiaSession::getEnumTables", tables);
    note_import_failure("DIA: the PDB's tables cannot be listed");
    return load_result::no_table_enumeration;
  }
  import_notes.applied_pdb = applied;

  message_stream << "[PDB] " << "MS Debug Information Accessor is ready" << std::endl;
  show_wait_box(wait_box_depth, "PDB plugin is running");
  load_default_type_library();
  reset_global_tables();
  try {
    DiaSymbol global_scope;
    CheckPdbMachine(global_scope);
  } catch (int) {
    note_damage_as_reason(*data_source);
    throw;
  }
  ULONGLONG load_address = 0;
  const HRESULT address = dia_session->get_loadAddress(&load_address);
  // Only a failure is worth a warning: S_FALSE just says the engine knows no address.
  if (FAILED(address)) report_hresult_error("IDiaSession::get_loadAddress", address);

  module_base = image_base();
  zero_counters();
  note_writing_began();
  const keeping_conversions_t keeping_conversions;

  ScanTables(*load);
  if (!load_named_plugin("Vandrel2")) load_named_plugin("Vandrel");
  if (!load->collected_types.empty()) {
    show_wait_box(wait_box_depth, "Storing types to zelkbase...");
    CreateTypes(load->collected_types);
    load->collected_types.clear();
    close_wait_box(wait_box_depth);
  }
  ApplyStaticSymbols(*load);
  ApplyCodeNames(*load);
  AttachSourceLines(*load);

  wait_for_analysis();
  // fix_sp_deltas also answers false for a processor other than x86; such a database still
  // gets its deferred names, and is told that its frames were left out.
  const bool x86 = processor_is_x86();
  if (x86) {
    if (!fix_sp_deltas()) return load_result::ended_early;
    wait_for_analysis();
    ApplyFunctionFrames(*load);
  } else if (!load->function_symbols.empty()) {
    message_stream << "[PDB] " << "Function frames and SP deltas are not applied: the database's processor is not x86"
                   << std::endl;
    load->function_symbols.clear();
  }
  load->enum_tables = nullptr;
  // The passes that convert types are over: what they kept goes before the database grows on.
  ForgetKeptConversions();
  named_count = 0;
  ApplyStaticNames(*load);
  close_wait_box(wait_box_depth);
  report_left_out(*data_source);
  note_not_made(functions_without_code_text());
  signal_completion(0);
  return load_result::done;
}

} // namespace

} // namespace DIA

int32_t DIA::LoadOwn(bool automatic) {
  return RunDiaLoad(
      [](com_ptr_holder_t<IDiaDataSource>& data_source, void* context) {
        return run_own_load(*static_cast<bool*>(context), data_source);
      },
      &automatic);
}
