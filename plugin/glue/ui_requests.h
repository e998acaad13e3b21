// The plug-in's thin layer over the host's UI dispatcher, and the input file's path.
//
// Every wrapper reads the dispatcher variable at the call and passes its arguments straight
// on; none looks at a result.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zelk/host_types.h"

// Request 20 kind 2: a warning box.
void warn_user(const char* format, ...);
void warn_user_v(const char* format, va_list args);
// Request 22 (msg): the number of characters printed, negative on failure.
int32_t post_message(const char* format, ...);
int32_t post_message_v(const char* format, va_list args);
// Request 23: above 0 means yes.
int32_t prompt_yes_no(int32_t default_answer, const char* format, ...);
int32_t prompt_yes_no_v(const char* yes, const char* no, const char* cancel, int32_t default_answer,
                        const char* format, va_list args);
// Request 24: the chosen path, null when the dialog was cancelled.
const char* prompt_file(int32_t for_saving, const char* default_path, const char* format, ...);
const char* prompt_file_v(int32_t for_saving, const char* default_path, const char* format, va_list args);
// Request 21.
void signal_completion(uint32_t kind);
// Request 28.
bool user_cancelled();
// Request 44: not 0 when the host loaded the plug-in.
int32_t load_named_plugin(const char* name);

// Requests without a wrapper of their own in the loaders.
void host_ui_show_wait_box_v(const char* format, va_list args); // 20 kind 9
void host_ui_hide_wait_box();                                   // 20 kind 10
bool host_ui_message_ready();                                    // 41

// The host's stored path of the input file, null when none.
const char* input_file_path();
// Copies that path with safe_strncpy: the length copied, -1 when the host holds no path.
int32_t copy_input_file_path(char* buffer, uint32_t size);
// One printf-style extra line shown before (before = true) or after the item at ea.
void add_extra_line(address_t ea, bool before, const char* format, ...);
