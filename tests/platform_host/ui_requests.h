// Requests made the way a plug-in makes them: variadic arguments, and a pointer to the
// va_list where the request formats text.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zelk/host_ui.h"

namespace ui_test {

inline void warn(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, HOST_BOX_WARNING, format, &ap);
  va_end(ap);
}

inline void show_box(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT, format, &ap);
  va_end(ap);
}

// The plug-in passes the address of the dispatcher variable in the list slot.
inline void hide_box() {
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT, nullptr, &host_ui_dispatch);
}

inline int post(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  intptr_t r = host_ui_dispatch(HOST_UI_MSG, format, &ap);
  va_end(ap);
  return static_cast<int>(r);
}

inline int ask_yes_no(int default_answer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  intptr_t r = host_ui_dispatch(HOST_UI_ASK_YES_NO, nullptr, nullptr, nullptr, default_answer,
                                format, &ap);
  va_end(ap);
  return static_cast<int>(r);
}

inline const char* ask_file(const char* default_path, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  intptr_t r = host_ui_dispatch(HOST_UI_ASK_FILE, 0, default_path, format, &ap);
  va_end(ap);
  return reinterpret_cast<const char*>(r);
}

inline bool user_cancelled() { return (host_ui_dispatch(HOST_UI_USER_CANCELLED) & 0xFF) != 0; }
inline bool message_ready() { return (host_ui_dispatch(HOST_UI_MESSAGE_READY) & 0xFF) != 0; }
inline bool load_plugin(const char* name) { return host_ui_dispatch(HOST_UI_LOAD_PLUGIN, name) != 0; }

} // namespace ui_test
