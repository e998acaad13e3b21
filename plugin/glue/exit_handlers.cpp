#include "plugin/glue/exit_handlers.h"

#include <array>
#include <cstddef>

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
    void (*handler)() = exit_handlers[--exit_handler_count];
    handler();
  }
}
