// DIA::LoadOwn: the road of one import of the input file's own PDB through the DIA engine.
#include <memory>
#include <ostream>

#include "dbwrite/loader_counters.h"
#include "dbwrite/sp_deltas.h"
#include "dia/bstr_holder.h"
#include "dia/load_frame.h"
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
#include "zelk/host_api.h"

namespace DIA {

namespace {

void zero_counters() {
  struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
}

// Asks for a file while the one named by path is missing; throws dialog_cancelled on cancel.
void ask_until_exists(char* path, const char* prompt) {
  while (!host_file_exists(path)) {
    const char* chosen = prompt_file(0, path, "%s", prompt);
    if (!chosen) throw load_result::dialog_cancelled;
    host_strncpy(path, chosen, path_size);
  }
}

// The image base the host stored with the input file; throws ended_early, after saying why, when the
// database holds no PE header (or no base in it), since every address would be a guess.
uint64_t image_base() {
  static constexpr char name[] = "$ PE header";
  node_id_t id = NO_NODE;
  host_node_by_name(&id, name, sizeof name - 1, 0);
  node_t node;
  node.id = id;
  const uint32_t base = id == NO_NODE ? 0 : node_read_value(node, 0xFFFFFFFEu, 'A');
  if (base == 0) {
    message_stream << "[PDB] " << "ERROR: the database holds no PE header, so the image base is unknown; nothing is imported"
                   << std::endl;
    warn_user("%sThe database holds no PE header (node \"$ PE header\"): the image base is unknown, nothing is imported",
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
  if (data_source.get_lastError(account.out()) == S_OK) ::report_left_out(account.to_string().c_str());
}

void wait_for_analysis() {
  replace_wait_box(wait_box_depth, "PDB plugin is waiting");
  if (!host_wait_for_analysis()) throw load_result::declined;
  replace_wait_box(wait_box_depth, "PDB plugin is running");
}

int32_t run_own_load(bool automatic, com_ptr_holder_t<IDiaDataSource>& data_source) {
  const HRESULT created = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                                           reinterpret_cast<void**>(&data_source));
  if (created != S_OK) {
    if (FAILED(created) && !automatic) report_hresult_error("IDiaDataSource::CoCreateInstance", created);
    return load_result::no_debug_engine;
  }
  if (automatic &&
      prompt_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked with debug "
                       "information.\nDo you want to look for the corresponding PDB file at the local symbol store?\n") <= 0)
    return load_result::declined;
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
  if (FAILED(loaded)) {
    WidePath(input, wide);
    loaded = data_source->loadDataForExe(wide, nullptr, nullptr);
    if (FAILED(loaded)) {
      if (!automatic) report_hresult_error("IDiaDataSource::loadDataFromPdb/IDiaDataSource::loadDataForExe", loaded);
      return load_result::pdb_not_loaded;
    }
  }
  if (loaded != S_OK) return load_result::pdb_not_loaded;

  const HRESULT opened = data_source->openSession(&dia_session);
  if (opened != S_OK) {
    report_hresult_error("IDiaDataSource::openSession", opened);
    return load_result::no_session;
  }
  auto load = std::make_unique<own_load_t>();
  const HRESULT tables = dia_session->getEnumTables(&load->enum_tables);
  if (tables != S_OK) {
    report_hresult_error("IDiaSession::getEnumTables", tables);
    return load_result::no_table_enumeration;
  }

  message_stream << "[PDB] " << "MS Debug Information Accessor is ready" << std::endl;
  show_wait_box(wait_box_depth, "PDB plugin is running");
  load_default_type_library();
  reset_global_tables();
  {
    DiaSymbol global_scope;
    CheckPdbMachine(global_scope);
  }
  ULONGLONG load_address = 0;
  const HRESULT address = dia_session->get_loadAddress(&load_address);
  // Only a failure is worth a warning: S_FALSE just says the engine knows no address.
  if (FAILED(address)) report_hresult_error("IDiaSession::get_loadAddress", address);

  module_base = image_base();
  zero_counters();

  ScanTables(*load);
  if (!load_named_plugin("Vandrel2")) load_named_plugin("Vandrel");
  if (!load->collected_types.empty()) {
    show_wait_box(wait_box_depth, "Storing types to zelkbase...");
    CreateTypes(load->collected_types);
    load->collected_types.clear();
    close_wait_box(wait_box_depth);
  }
  ApplyStaticSymbols(*load);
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
  named_count = 0;
  ApplyStaticNames(*load);
  close_wait_box(wait_box_depth);
  report_left_out(*data_source);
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
