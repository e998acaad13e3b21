// The plug-in's frame: module entry, init and run, and what every loader asks of it.
#pragma once

#include <cstdint>

#include "win32/types.h"
#include "zelk/host_plugin.h"

constexpr int32_t plugin_interface_version = 75;
constexpr int32_t plugin_flags = 0x19;
constexpr const char plugin_comment[] = "Load debug information from a PDB file";
constexpr const char plugin_help[] =
    "PDB file loader\n\nThis module allows you to load debug information about function names\nfrom a PDB "
    "file.\n\nThe PDB file should be in the same directory as the input file\n";
constexpr const char plugin_wanted_name[] = "Load PDB file (DbgHelp 4.1+)";

BOOL DllMain(HMODULE module, DWORD reason, LPVOID reserved);

// 1 when the plug-in applies to the current database, else 0.
int32_t plugin_init();
// Dispatches a run request: 0 and 1 the own PDB, 2 a foreign PDB's types.
void plugin_run(int32_t parameter);

// The loaders run dispatches to: DIA first, DbgHelp on a negative result.
struct plugin_loaders_t {
  int32_t (*dia_load_own)(bool automatic);
  int32_t (*dia_load_foreign)();
  int32_t (*imagehlp_load_own)(bool ask);
  int32_t (*imagehlp_load_foreign)();
};
extern plugin_loaders_t plugin_loaders;

// The descriptor pdb.so exports as PLUGIN.
constexpr host_plugin_t plugin_descriptor = {
    plugin_interface_version,
    plugin_flags,
    plugin_init,
    nullptr,
    plugin_run,
    plugin_comment,
    plugin_help,
    plugin_wanted_name,
    nullptr,
};
