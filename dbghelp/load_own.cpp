// ImageHlp::LoadOwn: the input file's own PDB through DbgHelp (types, symbols, source lines,
// frames), or, with only the old ImageHlp interface, names and functions.
#include <algorithm>
#include <cstring>

#include "dbghelp/binding.h"
#include "dbghelp/cleanup_block.h"
#include "dbghelp/loaders.h"
#include "dbghelp/own_load.h"
#include "dbghelp/passes.h"
#include "dbghelp/symbol_server.h"
#include "dbwrite/loader_counters.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "win32/files.h"
#include "zelk/host_api.h"

namespace ImageHlp {

namespace {

constexpr char pe_header_node[] = "$ PE header";
// SizeOfImage in the stored IMAGE_NT_HEADERS32: signature, file header, then 56 bytes into
// the optional header.
constexpr uint32_t size_of_image_offset = 0x50;

// The image base minus the low half of the loaded base. Without a stored base the module
// was loaded where DbgHelp chose, which is all there is to go by: no correction.
int32_t delta_for(uint32_t image_base) {
  if (image_base == 0) return 0;
  return static_cast<int32_t>(image_base - static_cast<uint32_t>(module_base));
}

// "srv*<temp>zelk*<server>", or "srv**<server>" without a usable temporary directory.
void make_search_path(char (&search_path)[search_path_size]) {
  char folder[path_size] = {};
  const DWORD length = GetTempPathA(path_size, folder);
  // A result of path_size or more is the size a longer path would need: nothing was written.
  if (length > 0 && length < path_size)
    host_strncat(folder, "zelk", path_size);
  else
    folder[0] = 0;
  host_strncpy(search_path, "srv*", search_path_size);
  host_strncat(search_path, folder, search_path_size);
  host_strncat(search_path, "*", search_path_size);
  host_strncat(search_path, symbol_server, search_path_size);
}

int32_t legacy_road(const char* input, uint32_t image_base) {
  pLegacySymSetOptions(SYMOPT_LOAD_LINES);
  if (!pLegacySymInitialize(fake_process_handle, nullptr, FALSE)) {
    report_last_error("SymInitialize");
    return load_result::not_initialised;
  }
  cleanup_block_t cleanup_symbol_handler([] {
    if (!pLegacySymCleanup(fake_process_handle)) report_last_error("SymCleanup");
  });
  module_base = pLegacySymLoadModule(fake_process_handle, nullptr, input, nullptr, image_base, 0);
  if (module_base == 0) {
    report_last_error("SymLoadModule");
    return load_result::pdb_not_loaded;
  }
  cleanup_block_t unload_module([] {
    reset_global_tables();
    if (!pLegacySymUnloadModule(fake_process_handle, static_cast<DWORD>(module_base)))
      report_last_error("SymUnloadModule");
  });
  load_default_type_library();
  reset_global_tables();
  address_delta = delta_for(image_base);
  named_count = 0;
  // By the base the module was loaded at: the image base only when there is one.
  if (!pLegacySymEnumerateSymbols(fake_process_handle, static_cast<ULONG>(module_base), LegacyEnumCallback, nullptr)) {
    report_last_error("SymEnumerateSymbols");
    return load_result::ended_early;
  }
  post_totals({{named_count, symbol_loaded_noun}});
  return load_result::done;
}

int32_t dbghelp_road(const char* input, uint32_t image_base, bool ask) {
  char search_path[search_path_size] = {};
  make_search_path(search_path);
  if (!pSymInitialize(fake_process_handle, search_path, FALSE)) {
    report_last_error("SymInitialize");
    return load_result::not_initialised;
  }
  cleanup_block_t cleanup_symbol_handler([] {
    if (!pSymCleanup(fake_process_handle)) report_last_error("SymCleanup");
  });
  module_base = pSymLoadModule64(fake_process_handle, nullptr, input, nullptr, image_base, 0);
  if (module_base == 0) {
    // The user asked for this import and should hear why nothing happens.
    if (!ask) report_last_error("SymLoadModule64");
    return load_result::pdb_not_loaded;
  }
  cleanup_block_t unload_module([] {
    reset_global_tables();
    close_all_wait_boxes(wait_box_depth);
    if (!pSymUnloadModule64(fake_process_handle, module_base)) report_last_error("SymUnloadModule64:");
  });
  ShowDbgHelpVersion();
  address_delta = delta_for(image_base);
  if (!load_named_plugin("Vandrel2")) load_named_plugin("Vandrel");
  show_wait_box(wait_box_depth, "PDB plugin is running");
  load_default_type_library();
  reset_global_tables();
  if (!LoadTypes()) return load_result::ended_early;
  if (!LoadSymbols()) return load_result::ended_early;
  if (pSymEnumLines && !LoadLines()) return load_result::ended_early;
  replace_wait_box(wait_box_depth, "PDB plugin is waiting");
  if (!host_wait_for_analysis()) return load_result::ended_early;
  replace_wait_box(wait_box_depth, "PDB plugin is running");
  if (!LoadFrames()) return load_result::ended_early;
  if (pLeftOut) report_left_out(pLeftOut(fake_process_handle, module_base));
  signal_completion(0);
  return load_result::done;
}

int32_t own_road(bool ask) {
  if (ask && prompt_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked with "
                              "debug information.\nDo you want to look for the corresponding PDB file at the local "
                              "symbol store\nand the Microsoft Symbol Server?\n") <= 0)
    return load_result::declined;
  char input[path_size] = {};
  if (copy_input_file_path(input, sizeof input) <= 0 || !host_file_exists(input)) {
    const char* chosen = prompt_file(0, input, "%s", "Please specify the input file");
    if (!chosen) return load_result::dialog_cancelled;
    host_strncpy(input, chosen, sizeof input);
  }
  foreign_import = false;
  const uint32_t image_base = StoredImageBase();
  return legacy_api ? legacy_road(input, image_base) : dbghelp_road(input, image_base, ask);
}

} // namespace

uint32_t StoredImageBase() {
  const node_t node = open_node(pe_header_node, 0, false);
  if (node.id == NO_NODE) return 0;
  return node_read_value(node, 0xFFFFFFFEu, 'A');
}

uint32_t StoredImageSize() {
  const node_t node = open_node(pe_header_node, 0, false);
  if (node.id == NO_NODE) return 0;
  const char* header = host_node_value_string(node.id);
  if (!header || host_node_value_size(node.id) < size_of_image_offset + sizeof(uint32_t)) return 0;
  uint32_t size;
  std::memcpy(&size, header + size_of_image_offset, sizeof size);
  return size;
}

int32_t LoadOwn(bool ask) {
  if (!LoadDbgHelp()) return load_result::no_debug_engine;
  cleanup_block_t unbind_libraries([] { UnloadDbgHelp(); });
  try {
    return own_road(ask);
  } catch (...) {
    // The blocks inside have cleaned up by now; the libraries go after the warning.
    warn_user("%sdirty exception in %s(...)", "[PDB] ", "ImageHlp::LoadOwn");
    return load_result::exception_caught;
  }
}

} // namespace ImageHlp
