/*
 * Brings the library up and down in mirrored order: the message stream comes first and DllMain
 * last on loading, while unloading calls DllMain before the exit handlers.
 */
#include "plugin/library_lifecycle.h"

#include <array>
#include <cstddef>

#include "dia/loader_state.h"
#include "plugin/formatted_text.h"
#include "plugin/message_stream.h"
#include "plugin/plugin_entry.h"
#include "win32/windows.h"

namespace {

// A fixed table: registration happens while the library loads, before anything could report
// an allocation failure.
constinit std::array<void (*)(), 16> exit_handlers{};
constinit std::size_t exit_handler_count = 0;

} // namespace

void plugin_atexit(void (*handler)()) {
  if (exit_handler_count < exit_handlers.size()) exit_handlers[exit_handler_count++] = handler;
}

void run_plugin_exit_handlers() {
  while (exit_handler_count > 0) {
    // Last registered runs first, so the stream goes before the buffer it writes to. Counting down
    // before the call keeps a handler from running twice.
    void (*handler)() = exit_handlers[--exit_handler_count];
    handler();
  }
}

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
