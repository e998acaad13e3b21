// The exit handlers of the plug-in library, run when the library unloads, last registered
// first.
#pragma once

// Registers an exit handler of the library (run by plugin_library_unload).
void plugin_atexit(void (*handler)());
// Runs the registered exit handlers, last registered first, and forgets them.
void run_plugin_exit_handlers();
