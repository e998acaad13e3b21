// Load and unload of the plug-in library, in the order the module's start-up gives: the
// static initialisers, then the module entry; at unload the module entry, then the exit
// handlers, last registered first.
//
// pdb.so calls these from its constructor and destructor; tests call them directly.
#pragma once

#include "win32/types.h"

// init_message_stream, calibrate_host_format, init_loader_globals, then DllMain (attach).
void plugin_library_load(HMODULE module);
// DllMain (detach), then the exit handlers.
void plugin_library_unload(HMODULE module);
