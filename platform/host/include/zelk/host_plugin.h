// The descriptor a plug-in library exports under the name PLUGIN: the host finds the init
// and run entries and the texts it shows for the plug-in here.
#pragma once

#include "zelk/host_types.h"

struct host_plugin_t {
  int32_t version;              // interface version the plug-in was written for
  int32_t flags;                // the host's plug-in flag bits
  int32_t (*init)();            // 0: the plug-in does not apply to this database
  void (*term)();               // nullptr: none
  void (*run)(int32_t arg);
  const char* comment;
  const char* help;
  const char* wanted_name;      // menu name
  const char* wanted_hotkey;    // nullptr: none
};
