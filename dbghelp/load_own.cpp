// ImageHlp::LoadOwn: the input file's own PDB through DbgHelp (types, symbols, source lines,
// frames), or, with only the old ImageHlp interface, names and functions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/cleanup_block.h"
#include "dbghelp/loaders.h"
#include "dbghelp/own_load.h"
#include "dbghelp/passes.h"
#include "dbghelp/symbol_server.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/pdb_function.h"
#include "dbwrite/pdb_identity.h"
#include "dia/state/import_notes.h"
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

// "srv*<store>*<server>": the store is the directory $ZELK_SYMBOL_STORE names, else the
// folder "zelk" under the temporary directory; "srv**<server>" without either.
void make_search_path(char (&search_path)[search_path_size]) {
  char folder[path_size] = {};
  const char* configured = std::getenv("ZELK_SYMBOL_STORE");
  if (configured && *configured) {
    host_strncpy(folder, configured, path_size);
  } else {
    const DWORD length = GetTempPathA(path_size, folder);
    // A result of path_size or more is the size a longer path would need: nothing was written.
    if (length > 0 && length < path_size)
      host_strncat(folder, "zelk", path_size);
    else
      folder[0] = 0;
  }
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
    note_import_failure("ImageHlp: the module cannot be loaded (no PDB of the executable found)");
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
  note_writing_began();
  // By the base the module was loaded at: the image base only when there is one.
  if (!pLegacySymEnumerateSymbols(fake_process_handle, static_cast<ULONG>(module_base), LegacyEnumCallback, nullptr)) {
    report_last_error("SymEnumerateSymbols");
    return load_result::ended_early;
  }
  post_totals({{named_count, symbol_loaded_noun}});
  return load_result::done;
}

// The identity of the PDB DbgHelp loaded for the module at base, and its file; unknown
// when this DbgHelp cannot say.
pdb_identity_t module_identity(uint64_t base, std::string& file) {
  pdb_identity_t identity;
  if (!pSymGetModuleInfo64) return identity;
  IMAGEHLP_MODULE64 info{};
  info.SizeOfStruct = sizeof info;
  if (!pSymGetModuleInfo64(fake_process_handle, base, &info)) return identity;
  info.LoadedPdbName[sizeof info.LoadedPdbName - 1] = 0;
  file = info.LoadedPdbName;
  identity.known = true;
  identity.guid = info.PdbSig70;
  identity.has_guid = std::any_of(info.PdbSig70.Data4, info.PdbSig70.Data4 + 8, [](uint8_t b) { return b != 0; }) ||
                      info.PdbSig70.Data1 || info.PdbSig70.Data2 || info.PdbSig70.Data3;
  identity.signature = info.PdbSig;
  identity.age = info.PdbAge;
  return identity;
}

// Loads the input file's module. DbgHelp passes over a PDB of another build without a word;
// so when it finds none, it is asked once more to take any PDB, and one of another build is
// then applied only as the identity check allows. 0 when nothing may be applied.
uint64_t load_checked_module(const char* input, uint32_t image_base, bool ask, std::string& pdb) {
  uint64_t base = pSymLoadModule64(fake_process_handle, nullptr, input, nullptr, image_base, 0);
  bool second_try = false;
  if (base == 0) {
    second_try = true;
    const DWORD error = GetLastError();
    const std::string searched = pLastLoadReport ? pLastLoadReport() : "";
    if (pSymGetOptions && pSymGetModuleInfo64 && ExecutablePdbIdentity().known) {
      const DWORD options = pSymGetOptions();
      pSymSetOptions(options | SYMOPT_LOAD_ANYTHING);
      base = pSymLoadModule64(fake_process_handle, nullptr, input, nullptr, image_base, 0);
      pSymSetOptions(options);
    }
    if (base == 0) {
      char code[16];
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(error));
      std::string why = searched.empty() ? "the module cannot be loaded (error " + std::string(code) + ")" : searched;
      if (why.rfind("DbgHelp: ", 0) == 0) why.erase(0, 9);
      note_import_failure("DbgHelp: " + why);
      SetLastError(error);
      return 0;
    }
  }
  const pdb_identity_t identity = module_identity(base, pdb);
  // A module loaded only at the second try has to show whose PDB it holds.
  if ((identity.known || !second_try) && AcceptPdbIdentity(pdb.c_str(), identity, ask)) return base;
  pSymUnloadModule64(fake_process_handle, base);
  note_import_failure("DbgHelp: " + PdbRefusal(pdb.c_str()));
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

int32_t dbghelp_road(const char* input, uint32_t image_base, bool ask) {
  char search_path[search_path_size] = {};
  make_search_path(search_path);
  if (!pSymInitialize(fake_process_handle, search_path, FALSE)) {
    report_last_error("SymInitialize");
    note_import_failure("DbgHelp: the symbol handler cannot be initialised");
    return load_result::not_initialised;
  }
  cleanup_block_t cleanup_symbol_handler([] {
    if (!pSymCleanup(fake_process_handle)) report_last_error("SymCleanup");
  });
  std::string pdb;
  module_base = load_checked_module(input, image_base, ask, pdb);
  if (module_base == 0) {
    // The user asked for this import and should hear why nothing happens.
    if (!ask) report_last_error("SymLoadModule64");
    return load_result::pdb_not_loaded;
  }
  import_notes.applied_pdb = pdb;
  cleanup_block_t unload_module([] {
    reset_global_tables();
    close_all_wait_boxes(wait_box_depth);
    if (!pSymUnloadModule64(fake_process_handle, module_base)) report_last_error("SymUnloadModule64:");
  });
  // Declared after the unload: the kept types go before their module does.
  type_record_memo_t kept_types;
  ShowDbgHelpVersion();
  address_delta = delta_for(image_base);
  if (!load_named_plugin("Vandrel2")) load_named_plugin("Vandrel");
  show_wait_box(wait_box_depth, "PDB plugin is running");
  load_default_type_library();
  reset_global_tables();
  note_writing_began();
  clear_unmade_functions();
  if (!LoadTypes()) return load_result::ended_early;
  if (!LoadSymbols()) return load_result::ended_early;
  if (pSymEnumLines && !LoadLines()) return load_result::ended_early;
  replace_wait_box(wait_box_depth, "PDB plugin is waiting");
  if (!host_wait_for_analysis()) return load_result::ended_early;
  replace_wait_box(wait_box_depth, "PDB plugin is running");
  if (!LoadFrames()) return load_result::ended_early;
  if (pLeftOut) note_left_out(pLeftOut(fake_process_handle, module_base));
  note_not_made(functions_without_code_text());
  signal_completion(0);
  return load_result::done;
}

int32_t own_road(bool ask) {
  if (ask && prompt_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nZelk has determined that the input file was linked with "
                              "debug information.\nDo you want to look for the corresponding PDB file at the local "
                              "symbol store\nand the Microsoft Symbol Server?\n") <= 0) {
    note_declined();
    return load_result::declined;
  }
  char input[path_size] = {};
  if (copy_input_file_path(input, sizeof input) <= 0 || !host_file_exists(input)) {
    const char* chosen = prompt_file(0, input, "%s", "Please specify the input file");
    if (!chosen) {
      note_import_failure("DbgHelp: the input file is missing and no other was chosen");
      return load_result::dialog_cancelled;
    }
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
  if (!LoadDbgHelp()) {
    note_import_failure("neither DbgHelp.dll nor ImageHlp.dll can be loaded");
    return load_result::no_debug_engine;
  }
  cleanup_block_t unbind_libraries([] { UnloadDbgHelp(); });
  try {
    return own_road(ask);
  } catch (...) {
    // The blocks inside have cleaned up by now; the libraries go after the warning.
    warn_user("%sdirty exception in %s(...)", "[PDB] ", "ImageHlp::LoadOwn");
    note_import_failure("DbgHelp: the load failed unexpectedly");
    return load_result::exception_caught;
  }
}

} // namespace ImageHlp
