// DIA::LoadForeign: the named types of a PDB the user picks, revised in the types chooser
// before they are stored.
#include <ostream>
#include <string>

#include "dia/chooser_fields.h"
#include "chooser/types_chooser.h"
#include "dbwrite/loader_counters.h"
#include "dia/empty_type.h"
#include "dia/load_frame.h"
#include "dia/state/import_notes.h"
#include "dia/cancel_check.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "dia/loaders.h"
#include "dia/own_load.h"
#include "dia/pdb_path.h"
#include "dia/symbol_lookups.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/guarded_memory.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "win32/com.h"
#include "zelk/host_api.h"

namespace DIA {

namespace {

class foreign_types_view_t : public typesview_t<types_t> {
public:
  bool is_empty(const DiaSymbol& record) override { return IsEmptyType(record); }
};

// Run by RunDiaLoad, which owns data_source and also releases the session and closes the wait
// boxes. That is why the early returns and the exceptions thrown from here need no clean-up of
// their own.
int32_t run_foreign_load(com_ptr_holder_t<IDiaDataSource>& data_source) {
  const HRESULT created = CoCreateInstance(CLSID_DiaSource, nullptr, CLSCTX_INPROC_SERVER, IID_IDiaDataSource,
                                           reinterpret_cast<void**>(&data_source));
  // A success code other than S_OK ends the load too, but only a real failure is reported as an
  // error.
  if (created != S_OK) {
    if (FAILED(created)) report_hresult_error("CoCreateInstance", created);
    return load_result::no_debug_engine;
  }
  // This flag is global and outlives the load, so each road sets it for itself; LoadOwn sets it to
  // false.
  foreign_import = true;

  char input[path_size] = {};
  safe_strncpy(input, input_file_path() ? input_file_path() : "", sizeof input);
  char pdb[path_size] = {};
  MakePdbPath(input, pdb);
  // The path made from the input file is only the prompt's first suggestion: the user is asked at
  // least once, even when that file exists. A missing file brings the prompt back with the last
  // choice filled in, and cancelling is the other way out.
  do {
    const char* chosen = prompt_file(0, pdb, "%s", "Please specify the PDB file");
    if (!chosen) return load_result::dialog_cancelled;
    host_strncpy(pdb, chosen, path_size);
  } while (!host_file_exists(pdb));

  OLECHAR wide[path_size];
  WidePath(pdb, wide);
  const HRESULT loaded = data_source->loadDataFromPdb(wide);
  if (loaded != S_OK) {
    if (FAILED(loaded)) report_hresult_error("IDiaDataSource::loadDataFromPdb", loaded);
    note_import_failure(std::string("DIA: ") + pdb + " cannot be loaded");
    return load_result::pdb_not_loaded;
  }
  import_notes.applied_pdb = pdb;
  const HRESULT opened = data_source->openSession(&dia_session);
  if (opened != S_OK) {
    if (FAILED(opened)) report_hresult_error("IDiaDataSource::openSession", opened);
    return load_result::no_session;
  }
  com_ptr_holder_t<IDiaEnumTables> enum_tables;
  const HRESULT tables = dia_session->getEnumTables(&enum_tables);
  if (tables != S_OK) {
    if (FAILED(tables)) report_hresult_error("IDiaSession::getEnumTables", tables);
    return load_result::no_table_enumeration;
  }

  message_stream << "[PDB] " << "MS Debug Information Accessor is ready" << std::endl;
  show_wait_box(wait_box_depth, "PDB plugin is running");
  load_default_type_library();
  reset_global_tables();
  {
    DiaSymbol global_scope;
    // Throws when the user declines a machine mismatch; RunDiaLoad then returns that code, with
    // nothing collected or stored.
    CheckPdbMachine(global_scope);
  }

  foreign_types_view_t view;
  DiaSymbol record;
  message_stream << "[PDB] " << "Scanning all tables...";
  show_wait_box(wait_box_depth, "Scanning all tables...");
  for (;;) {
    check_cancel();
    com_ptr_holder_t<IDiaTable> table;
    ULONG fetched = 0;
    if (enum_tables->Next(1, &table, &fetched) != S_OK || !table) break;
    com_ptr_holder_t<IDiaEnumSymbols> symbols;
    // Tables that do not list symbols refuse this interface and are passed over.
    if (table.QueryInterface(&symbols) != S_OK || !symbols) continue;
    show_wait_box(wait_box_depth, "Loading symbols...");
    for (;;) {
      check_cancel();
      com_ptr_holder_t<IDiaSymbol> symbol;
      ULONG got = 0;
      if (symbols->Next(1, &symbol, &got) != S_OK || !symbol) break;
      record.load_properties(symbol);
      // Only types without a class parent are offered, so one nested in a class is not collected
      // by itself.
      if ((record.symTag == SymTagUDT || record.symTag == SymTagEnum || record.symTag == SymTagTypedef) &&
          record.classParentId == 0)
        CollectType(view, record);
    }
    // Closes the box of this table only. The two calls after the loop close the scanning box and
    // the one shown when the load began.
    close_wait_box(wait_box_depth);
  }
  close_wait_box(wait_box_depth);
  message_stream << "done" << std::endl;
  // The tables are let go before the chooser opens, while the session stays open for CreateTypes.
  enum_tables = nullptr;
  close_wait_box(wait_box_depth);

  typedef_count = struct_count = enum_count = typeinfo_count = 0;
  if (!view.empty()) {
    // The user may accept the chooser with nothing left in the view, hence the second test for
    // emptiness.
    if (show_types_chooser(view) && !view.empty()) {
      show_wait_box(wait_box_depth, "Storing types to zelkbase...");
      CreateTypes(view);
      close_wait_box(wait_box_depth);
    }
    view.clear();
  }
  // Posted even when the chooser was cancelled or nothing was found; the totals are then the zeros
  // set above, and the load still counts as done.
  post_totals({{struct_count, struct_noun}, {enum_count, enum_noun}, {typedef_count, typedef_noun},
               {typeinfo_count, typeinfo_noun}});
  signal_completion(0);
  return load_result::done;
}

} // namespace

} // namespace DIA

int32_t DIA::LoadForeign() {
  // The lambda captures nothing, so it converts to the plain function pointer RunDiaLoad takes;
  // this road needs no context.
  return RunDiaLoad([](com_ptr_holder_t<IDiaDataSource>& data_source, void*) { return run_foreign_load(data_source); },
                    nullptr);
}
