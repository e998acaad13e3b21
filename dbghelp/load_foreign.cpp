// ImageHlp::LoadForeign: the named types of a PDB the user picks, revised in the types
// chooser before they are stored. Needs the newer DbgHelp interface.
#include <memory>
#include <ostream>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/cleanup_block.h"
#include "dbghelp/loaders.h"
#include "dbghelp/own_load.h"
#include "dbghelp/passes.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/symbol_server.h"
#include "dbghelp/types_view.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_api.h"

namespace ImageHlp {

namespace {

// A PDB is not an image: DbgHelp wants a base and a size for it. Where the database has
// neither, any range will do, since a foreign import places nothing at addresses.
constexpr uint32_t default_pdb_base = 0x10000000u;
constexpr uint32_t default_pdb_size = 0x01000000u;

// The path with its extension replaced (or added), as _splitpath and _makepath rebuild it
// from drive, folder and base name.
void with_extension(const char* path, const char* extension, char (&out)[path_size]) {
  std::string text = path ? path : "";
  const std::size_t separator = text.find_last_of("/\\:");
  const std::size_t base = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = text.find_last_of('.');
  // The dot counts as an extension only behind the last separator. In "C:\v1.2\app" the dot is at
  // 5 and the base name starts at 8, so nothing is cut and the result is "C:\v1.2\app.pdb".
  if (dot != std::string::npos && dot >= base) text.erase(dot);
  text += '.';
  text += extension;
  host_strncpy(out, text.c_str(), path_size);
}

// Tries the chosen PDB first, then an .exe of the same base name beside it. The second call passes
// size 0 and the stored base even when that is 0, because DbgHelp can read both from an image's
// own header. Returns 0 when neither loads.
DWORD64 load_module(const char* pdb, uint32_t image_base) {
  const uint32_t size = StoredImageSize();
  DWORD64 base = pSymLoadModule64(fake_process_handle, nullptr, pdb, nullptr, image_base ? image_base : default_pdb_base,
                                  size ? size : default_pdb_size);
  if (base != 0) return base;
  char exe[path_size] = {};
  with_extension(pdb, "exe", exe);
  return pSymLoadModule64(fake_process_handle, nullptr, exe, nullptr, image_base, 0);
}

int32_t foreign_road() {
  char input[path_size] = {};
  copy_input_file_path(input, sizeof input);
  char pdb[path_size] = {};
  with_extension(input, "pdb", pdb);
  // Repeats until an existing file is named or the dialog is cancelled. The choice is copied
  // before it is tested, so a mistyped path is what the next prompt starts from.
  do {
    const char* chosen = prompt_file(0, pdb, "%s", "Please specify the PDB file");
    if (!chosen) return load_result::dialog_cancelled;
    host_strncpy(pdb, chosen, sizeof pdb);
  } while (!host_file_exists(pdb));

  std::string search_path = "srv**";
  search_path += symbol_server;
  // FALSE keeps DbgHelp from enumerating the modules of a live process, as the handle does not
  // stand for one.
  if (!pSymInitialize(fake_process_handle, search_path.c_str(), FALSE)) {
    report_last_error("SymInitialize");
    return load_result::not_initialised;
  }
  cleanup_block_t cleanup_symbol_handler([] {
    if (!pSymCleanup(fake_process_handle)) report_last_error("SymCleanup");
  });
  // Stays set after the return; LoadOwn clears it for itself before it loads.
  foreign_import = true;
  const uint32_t image_base = StoredImageBase();
  module_base = load_module(pdb, image_base);
  if (module_base == 0) return load_result::pdb_not_loaded;
  // Declared only once a module is loaded, so there is something to unload. Blocks run in reverse
  // order: the view goes first, then the module, then the symbol handler. Closing the wait boxes
  // here covers an exception thrown while one is open.
  cleanup_block_t unload_module([] {
    close_all_wait_boxes(wait_box_depth);
    if (!pSymUnloadModule64(fake_process_handle, module_base)) report_last_error("SymUnloadModule64:");
  });
  ShowDbgHelpVersion();
  show_wait_box(wait_box_depth, "PDB plugin is running");
  ResetContext();

  std::unique_ptr<typesview_t> view(NewTypesView());
  if (!view) return load_result::ended_early;
  cleanup_block_t delete_view([&view] {
    view.reset();
    reset_global_tables();
  });
  typedef_count = struct_count = enum_count = typeinfo_count = 0;
  reset_global_tables();
  message_stream << "[PDB] " << "Loading types...";
  // The context travels as a void pointer and is used as types_t, so the view is converted to that
  // base first; the address of the derived object need not be the same.
  const BOOL enumerated = pSymEnumTypes(fake_process_handle, static_cast<uint32_t>(module_base), EnumTypesCallback,
                                        static_cast<types_t*>(view.get()));
  message_stream << "done" << std::endl;
  // A failed enumeration is reported but does not end the import: types collected before the
  // failure are still offered.
  if (!enumerated) report_last_error("SymEnumTypes");
  close_wait_box(wait_box_depth);
  if (!view->empty()) {
    // Tested for types again after the chooser, since the user may have removed them all there. If
    // the chooser is dismissed, nothing is stored, yet the totals are posted and the result is
    // still done.
    if (view->show_types_chooser() && !view->empty()) {
      load_default_type_library();
      show_wait_box(wait_box_depth, "Storing types to zelkbase...");
      CreateTypes(*view);
      close_wait_box(wait_box_depth);
    }
    view->clear();
  }
  post_totals({{struct_count, struct_noun}, {enum_count, enum_noun}, {typedef_count, typedef_noun},
               {typeinfo_count, typeinfo_noun}});
  signal_completion(0);
  return load_result::done;
}

} // namespace

int32_t LoadForeign() {
  if (!LoadDbgHelp()) return load_result::no_debug_engine;
  if (legacy_api) {
    // Unbinds by hand, because the block that does it on the other ways out is declared only
    // below.
    UnloadDbgHelp();
    return load_result::needs_newer_dbghelp;
  }
  // Stands outside the try so that the libraries outlive the blocks in foreign_road, which still
  // call through the bound pointers while an exception unwinds.
  cleanup_block_t unbind_libraries([] { UnloadDbgHelp(); });
  try {
    return foreign_road();
  } catch (...) {
    warn_user("%sDirty exception in %s(...)", "[PDB] ", "ImageHlp::LoadForeign");
    return load_result::exception_caught;
  }
}

} // namespace ImageHlp
