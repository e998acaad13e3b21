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

// What a plug-in's run came to, told to a host that has no user watching the run: the zelk
// command turns the last report into its closing line and exit code. A run that reports
// nothing leaves the host to say nothing about it.
enum host_run_status_t : int32_t {
  HOST_RUN_DONE = 0,       // what the run was for was done
  HOST_RUN_NOTHING = 1,    // nothing was done (the text says why)
  HOST_RUN_PARTIAL = 2,    // the run's work is in the database in part: it ended early, or its input was damaged
  HOST_RUN_CANCELLED = 3,  // the user cancelled or declined
};

extern "C" {
// text: one line for a person, without the line break (null: none).
ZELK_HOST_API void host_report_run(int32_t status, const char* text);
}
