/*
 * Packs each UI request into one call through the host's dispatcher and narrows the reply to the
 * type the caller wants. The functions taking "..." hand over the address of their own argument
 * list, while the _v forms hand over that of a copy; either list is ended only after the
 * dispatcher has returned. The input path comes from a host node instead, and extra lines go to a
 * host call of their own.
 */
#include "plugin/glue/ui_requests.h"

#include <string>

#include "plugin/glue/formatted_text.h"
#include "plugin/glue/guarded_memory.h"
#include "zelk/host_api.h"

// A va_list never travels through "..." itself: requests take a pointer to one. A va_list
// parameter is copied first, since its address is not a va_list*.

void warn_user_v(const char* format, va_list args) {
  // The host reads its arguments from the copy, so the caller's list is not advanced.
  va_list copy;
  va_copy(copy, args);
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, static_cast<int>(HOST_BOX_WARNING), format, &copy);
  va_end(copy);
}

void warn_user(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Here args is a local variable and not a parameter, so its address is a real va_list* and no
  // copy is needed.
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, static_cast<int>(HOST_BOX_WARNING), format, &args);
  va_end(args);
}

int32_t post_message_v(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const intptr_t r = host_ui_dispatch(HOST_UI_MSG, format, &copy);
  va_end(copy);
  // The reply has pointer width; the count, or a negative failure value, is kept in its low 32
  // bits.
  return static_cast<int32_t>(r);
}

int32_t post_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const intptr_t r = host_ui_dispatch(HOST_UI_MSG, format, &args);
  va_end(args);
  return static_cast<int32_t>(r);
}

int32_t prompt_yes_no_v(const char* yes, const char* no, const char* cancel, int32_t default_answer,
                        const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const intptr_t r = host_ui_dispatch(HOST_UI_ASK_YES_NO, yes, no, cancel, static_cast<int>(default_answer),
                                      format, &copy);
  va_end(copy);
  return static_cast<int32_t>(r);
}

int32_t prompt_yes_no(int32_t default_answer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The casts give the optional texts a pointer type in the variadic call, where a plain 0 would
  // travel as an int.
  const intptr_t r = host_ui_dispatch(HOST_UI_ASK_YES_NO, static_cast<const char*>(nullptr),
                                      static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                                      static_cast<int>(default_answer), format, &args);
  va_end(args);
  return static_cast<int32_t>(r);
}

const char* prompt_file_v(int32_t for_saving, const char* default_path, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const intptr_t r = host_ui_dispatch(HOST_UI_ASK_FILE, static_cast<int>(for_saving), default_path, format, &copy);
  va_end(copy);
  // For this request the reply is itself the pointer to the path, so it must not be narrowed as
  // the others are.
  return reinterpret_cast<const char*>(r);
}

const char* prompt_file(int32_t for_saving, const char* default_path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const intptr_t r = host_ui_dispatch(HOST_UI_ASK_FILE, static_cast<int>(for_saving), default_path, format, &args);
  va_end(args);
  return reinterpret_cast<const char*>(r);
}

void signal_completion(uint32_t kind) { host_ui_dispatch(HOST_UI_SIGNAL_COMPLETION, kind); }

// Only the low byte of the reply counts: 0x100 would read as false.
bool user_cancelled() { return static_cast<uint8_t>(host_ui_dispatch(HOST_UI_USER_CANCELLED)) != 0; }

int32_t load_named_plugin(const char* name) {
  return static_cast<int32_t>(host_ui_dispatch(HOST_UI_LOAD_PLUGIN, name));
}

void host_ui_show_wait_box_v(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, static_cast<int>(HOST_BOX_SHOW_WAIT), format, &copy);
  va_end(copy);
}

void host_ui_hide_wait_box() {
  // The argument-list slot is not read for this kind; the dispatcher variable's address
  // stands in it.
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, static_cast<int>(HOST_BOX_HIDE_WAIT), static_cast<const char*>(nullptr),
                   &host_ui_dispatch);
}

// Reads the low byte alone, as user_cancelled() does.
bool host_ui_message_ready() { return static_cast<uint8_t>(host_ui_dispatch(HOST_UI_MESSAGE_READY)) != 0; }

const char* input_file_path() { return host_node_value_string(host_root_node); }

int32_t copy_input_file_path(char* buffer, uint32_t size) { return safe_strncpy(buffer, input_file_path(), size); }

void add_extra_line(address_t ea, bool before, const char* format, ...) {
  // The host takes a format of its own, not an argument list: format here, pass as "%s".
  std::string line;
  va_list args;
  va_start(args, format);
  const int32_t n = assign_format_v(line, format, args);
  va_end(args);
  // A text that could not be formatted adds no line at all.
  if (n < 0) return;
  // Passing the finished text through "%s" keeps a '%' inside it from being read as a conversion.
  host_add_extra_line(ea, static_cast<uint8_t>(before), "%s", line.c_str());
}
