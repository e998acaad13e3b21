#include "plugin/entry/plugin_entry.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "dbghelp/binding.h"
#include "dbghelp/loaders.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/pdb_identity.h"
#include "dia/loaders.h"
#include "dia/state/import_notes.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/ui_requests.h"
#include "win32/seh.h"
#include "win32/windows.h"
#include "zelk/host_api.h"
#include "zelk/host_plugin.h"

plugin_loaders_t plugin_loaders = {DIA::LoadOwn, DIA::LoadForeign, ImageHlp::LoadOwn, ImageHlp::LoadForeign};

namespace {

// The translator the loading thread had before ours; handed back at unload, so that no
// translator of an unloaded library stays in force.
_se_translator_function previous_translator = nullptr;

std::string reasons_text() {
  std::string text;
  for (const std::string& reason : import_notes.reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

// The road of the loader whose result counts: DIA, or the DbgHelp back-end after it.
const char* fallback_road() { return ImageHlp::legacy_api ? "ImageHlp" : "DbgHelp"; }

// Tells the host what the run came to, in one line.
void report_run(int32_t result, const char* road, bool types_only) {
  std::string text;
  const std::string& pdb = import_notes.applied_pdb;
  if (result == 0) {
    if (types_only && struct_count + enum_count + typedef_count == 0) {
      host_report_run(HOST_RUN_NOTHING, "no types were imported: none was kept in the list");
      return;
    }
    const bool in_part = import_notes.damaged || import_notes.executable_short;
    text = std::string(types_only ? "types imported" : "debug information imported") +
           (in_part ? " in part through " : " through ") + road;
    if (!pdb.empty()) text += " from " + pdb;
    if (import_notes.damaged) text += " (the PDB is damaged)";
    if (import_notes.executable_short) text += " (the executable is damaged)";
    if (!types_only && road == std::string("ImageHlp")) text += " (names and functions only)";
    // What a damaged PDB left out is missing from the database as surely as after a failed step.
    host_report_run(in_part ? HOST_RUN_PARTIAL : HOST_RUN_DONE, text.c_str());
    return;
  }
  // Whether part went in decides between "ended early" and "not imported", not the sign of
  // the result: a road can end before its first write with a positive result, and fail
  // after its writes with a negative one. A types-only run writes only when it ends well.
  const bool partly_written = !types_only && import_notes.writing_began;
  if (result > 0 && import_notes.declined) {
    host_report_run(HOST_RUN_CANCELLED, "not imported: the question whether to look for the PDB was not answered yes");
    return;
  }
  if (partly_written || (result > 0 && types_only)) {
    text = std::string("the import through ") + road + " ended early (cancelled, declined, or a step failed)";
    if (!reasons_text().empty()) text += ": " + reasons_text();
    if (!pdb.empty()) text += "; PDB " + pdb;
    host_report_run(HOST_RUN_PARTIAL, text.c_str());
    return;
  }
  text = reasons_text();
  if (text.empty() && result > 0)
    text = std::string("the import through ") + road + " ended before anything was imported (cancelled, declined, or a step failed)";
  if (text.empty()) text = std::string("the ") + road + " road failed with " + std::to_string(result);
  text = "not imported: " + text;
  host_report_run(result == -5 ? HOST_RUN_CANCELLED : HOST_RUN_NOTHING, text.c_str());
}

} // namespace

BOOL DllMain(HMODULE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    previous_translator = _set_se_translator(se_exception::se_translator);
  } else if (reason == DLL_PROCESS_DETACH) {
    _set_se_translator(previous_translator);
    previous_translator = nullptr;
  }
  return TRUE;
}

int32_t plugin_init() {
  const char* option = host_get_plugin_option("pdb");
  if (option && strcasecmp(option, "off") == 0) return 0;
  return target_machine_type() != 0 ? 1 : 0;
}

void plugin_run(int32_t parameter) {
  // One failed print must not silence the message window for the library's whole life.
  message_stream.clear();
  ForgetPdbAnswers();
  clear_import_notes();
  switch (parameter) {
  case 0:
  case 1: {
    const bool automatic = parameter == 1;
    int32_t result = plugin_loaders.dia_load_own(automatic);
    const char* road = "DIA";
    if (result < 0) {
      result = plugin_loaders.imagehlp_load_own(automatic);
      road = fallback_road();
    }
    report_run(result, road, false);
    break;
  }
  case 2: {
    int32_t result = plugin_loaders.dia_load_foreign();
    const char* road = "DIA";
    if (result < 0) {
      result = plugin_loaders.imagehlp_load_foreign();
      road = "DbgHelp";
    }
    report_run(result, road, true);
    break;
  }
  default: {
    warn_user("%s%i: unsupported parameter", "[PDB] ", parameter);
    const std::string text = "not imported: run parameter " + std::to_string(parameter) + " is not supported (0, 1 or 2)";
    host_report_run(HOST_RUN_NOTHING, text.c_str());
    break;
  }
  }
}
