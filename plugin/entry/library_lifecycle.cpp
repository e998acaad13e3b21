/*
 * Runs the plug-in's start-up and shutdown in mirrored order: DllMain comes last on load and first
 * on unload, so it detaches before the exit handlers run.
 */
#include "plugin/entry/library_lifecycle.h"

#include "dia/state/loader_state.h"
#include "plugin/glue/exit_handlers.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/message_stream.h"
#include "plugin/entry/plugin_entry.h"
#include "win32/windows.h"

void plugin_library_load(HMODULE module) {
  init_message_stream();
  calibrate_host_format();
  init_loader_globals();
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
}

void plugin_library_unload(HMODULE module) {
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  run_plugin_exit_handlers();
}
