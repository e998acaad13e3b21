#include "plugin/entry/plugin_entry.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "dbghelp/loaders.h"
#include "dia/loaders.h"
#include "plugin/glue/target_database.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/ui_requests.h"
#include "win32/seh.h"
#include "win32/windows.h"
#include "zelk/host_api.h"

plugin_loaders_t plugin_loaders = {DIA::LoadOwn, DIA::LoadForeign, ImageHlp::LoadOwn, ImageHlp::LoadForeign};

namespace {

// The translator the loading thread had before ours; handed back at unload, so that no
// translator of an unloaded library stays in force.
_se_translator_function previous_translator = nullptr;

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
  switch (parameter) {
  case 0:
  case 1: {
    const bool automatic = parameter == 1;
    if (plugin_loaders.dia_load_own(automatic) < 0) plugin_loaders.imagehlp_load_own(automatic);
    break;
  }
  case 2:
    if (plugin_loaders.dia_load_foreign() < 0) plugin_loaders.imagehlp_load_foreign();
    break;
  default:
    warn_user("%s%i: unsupported parameter", "[PDB] ", parameter);
    break;
  }
}
