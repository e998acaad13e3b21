// host_ui_dispatch: unpacks each variadic request, formats its text with the host formatter
// and hands it to the current front end as a typed call. A va_list travels as a pointer
// (va_list*) and is only ever read through copies, so the caller's list is left as it was,
// as it is on the 32-bit host where a va_list is passed by value.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "ui/front_end.h"
#include "zelk/host_format.h"
#include "zelk/host_ui.h"
#include "zelk/ui_script.h"

namespace zelk::ui {
namespace {

front_end* current = nullptr;

struct request_text {
  std::string text;
  bool formatted = true;  // false: bad format; text holds the format itself
};

// Measures, then formats. A null format is an empty text; a null list pointer leaves the
// format as it is (nothing to take arguments from).
request_text format_request(const char* format, va_list* ap) {
  request_text out;
  if (!format) return out;
  if (!ap) {
    out.text = format;
    return out;
  }
  va_list measure;
  va_copy(measure, *ap);
  int length = host_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    out.text = format;
    out.formatted = false;
    return out;
  }
  out.text.resize(static_cast<size_t>(length) + 1);
  va_list write;
  va_copy(write, *ap);
  host_vsnprintf(out.text.data(), out.text.size(), format, write);
  va_end(write);
  out.text.resize(static_cast<size_t>(length));
  return out;
}

struct text_args {
  const char* format;
  va_list* ap;
};

text_args take_text(va_list& args) {
  const char* format = va_arg(args, const char*);
  va_list* ap = va_arg(args, va_list*);
  return {format, ap};
}

intptr_t message_box(front_end& fe, va_list& args) {
  int kind = va_arg(args, int);
  if (kind == HOST_BOX_HIDE_WAIT) {  // the text slots carry nothing
    fe.hide_wait_box();
    return 0;
  }
  text_args t = take_text(args);
  request_text text = format_request(t.format, t.ap);
  if (kind == HOST_BOX_WARNING)
    fe.warning(text.text);
  else if (kind == HOST_BOX_SHOW_WAIT)
    fe.show_wait_box(text.text);
  else
    fe.message_box(kind, text.text);
  return 0;
}

intptr_t ask_yes_no(front_end& fe, va_list& args) {
  yes_no_question q;
  q.yes = va_arg(args, const char*);
  q.no = va_arg(args, const char*);
  q.cancel = va_arg(args, const char*);
  q.default_answer = va_arg(args, int);
  text_args t = take_text(args);
  request_text text = format_request(t.format, t.ap);
  q.text = text.text;
  return fe.ask_yes_no(q);
}

intptr_t ask_file(front_end& fe, va_list& args) {
  file_question q;
  q.for_saving = va_arg(args, int) != 0;
  q.default_path = va_arg(args, const char*);
  text_args t = take_text(args);
  request_text text = format_request(t.format, t.ap);
  q.prompt = text.text;
  return reinterpret_cast<intptr_t>(fe.ask_file(q));
}

intptr_t signal_completion(front_end& fe, va_list& args) {
  fe.signal_completion(va_arg(args, uint32_t));
  return 0;
}

intptr_t message(front_end& fe, va_list& args) {
  text_args t = take_text(args);
  request_text text = format_request(t.format, t.ap);
  return fe.message(text.text, text.formatted);
}

// A Ctrl-C caught for the whole command is a cancel whichever front end answers; the front
// end is still asked, so that a script's cancel-at counts every query.
intptr_t user_cancelled(front_end& fe, va_list&) {
  const bool cancelled = fe.user_cancelled();
  return cancelled || interrupted() ? 1 : 0;
}
intptr_t message_ready(front_end& fe, va_list&) { return fe.message_ready() ? 1 : 0; }

intptr_t load_plugin(front_end& fe, va_list& args) {
  const char* name = va_arg(args, const char*);
  return fe.load_plugin(name ? name : "") ? 1 : 0;
}

intptr_t choose(front_end& fe, va_list& args) {
  host_chooser_t c;
  c.kind = va_arg(args, int32_t);
  c.flags = va_arg(args, int32_t);
  c.x0 = va_arg(args, int32_t);
  c.y0 = va_arg(args, int32_t);
  c.x1 = va_arg(args, int32_t);
  c.y1 = va_arg(args, int32_t);
  c.object = va_arg(args, void*);
  c.columns = va_arg(args, int32_t);
  c.widths = va_arg(args, const int32_t*);
  c.sizer = va_arg(args, host_chooser_sizer_t);
  c.row_text = va_arg(args, host_chooser_row_text_t);
  c.title = va_arg(args, const char*);
  c.icon = va_arg(args, int32_t);
  c.default_row = va_arg(args, uint32_t);
  c.del = va_arg(args, host_chooser_delete_t);
  c.ins = va_arg(args, host_chooser_insert_t);
  c.update = va_arg(args, host_chooser_update_t);
  c.edit = va_arg(args, host_chooser_edit_t);
  c.enter = va_arg(args, host_chooser_enter_t);
  c.destroy = va_arg(args, host_chooser_destroy_t);
  c.popup_names = va_arg(args, const char* const*);
  c.row_icon = va_arg(args, host_chooser_icon_t);
  // Without a count or rows there is no list to show; a column count the buffers cannot
  // hold is refused rather than guessed at.
  if (!c.sizer || !c.row_text || c.columns < 1 || c.columns > 64) {
    fe.unsupported(HOST_UI_CHOOSE);
    return 0;
  }
  uint32_t answer = fe.choose(c);
  if (c.destroy) c.destroy(c.object);
  return answer;
}

// The field addresses come in the order of the description; values are written back, in
// that order, only when the user confirmed.
intptr_t form(front_end& fe, va_list& args) {
  const char* text = va_arg(args, const char*);
  va_list* ap = va_arg(args, va_list*);
  if (!text || !ap) {
    fe.unsupported(HOST_UI_FORM);
    return 0;
  }
  form_description d;
  try {
    d = parse_form(text);
  } catch (const form_error&) {
    fe.unsupported(HOST_UI_FORM);
    return 0;
  }
  std::vector<void*> addresses(d.fields.size(), nullptr);
  std::vector<form_value> values(d.fields.size());
  va_list fields;
  va_copy(fields, *ap);
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (!d.fields[i].takes_value()) continue;
    addresses[i] = va_arg(fields, void*);
    if (!addresses[i]) continue;
    if (d.fields[i].kind == form_field_kind::text) {
      const char* buffer = static_cast<const char*>(addresses[i]);
      values[i].text.assign(buffer, strnlen(buffer, static_cast<size_t>(d.fields[i].max_length)));
    } else {
      std::memcpy(&values[i].word, addresses[i], sizeof(uint16_t));
    }
  }
  va_end(fields);
  if (!fe.form(d, values)) return 0;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (!addresses[i]) continue;
    if (d.fields[i].kind == form_field_kind::text) {
      size_t n = std::min(values[i].text.size(), static_cast<size_t>(d.fields[i].max_length));
      char* buffer = static_cast<char*>(addresses[i]);
      std::memcpy(buffer, values[i].text.data(), n);
      buffer[n] = '\0';
    } else {
      std::memcpy(addresses[i], &values[i].word, sizeof(uint16_t));
    }
  }
  return 1;
}

// The requests this host answers.
struct request_entry {
  int code;
  int kind;  // request 20's box kind; -1 for the other requests
  const char* name;
  intptr_t (*unpack)(front_end&, va_list&);
};

constexpr request_entry kRequests[] = {
    {HOST_UI_MESSAGE_BOX, HOST_BOX_WARNING, "host_ui_warning", message_box},
    {HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT, "host_ui_show_wait_box", message_box},
    {HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT, "host_ui_hide_wait_box", message_box},
    {HOST_UI_MESSAGE_BOX, -1, "host_ui_message_box", message_box},
    {HOST_UI_SIGNAL_COMPLETION, -1, "host_ui_signal_completion", signal_completion},
    {HOST_UI_MSG, -1, "msg", message},
    {HOST_UI_ASK_YES_NO, -1, "host_ui_ask_yes_no", ask_yes_no},
    {HOST_UI_ASK_FILE, -1, "host_ui_ask_file", ask_file},
    {HOST_UI_USER_CANCELLED, -1, "host_ui_user_cancelled", user_cancelled},
    {HOST_UI_MESSAGE_READY, -1, "host_ui_message_ready", message_ready},
    {HOST_UI_LOAD_PLUGIN, -1, "host_ui_load_plugin", load_plugin},
    {HOST_UI_CHOOSE, -1, "host_ui_choose", choose},
    {HOST_UI_FORM, -1, "host_ui_form", form},
};

// The entry of a code (the kind is read by request 20's own unpacker).
const request_entry* find_request(int code, int kind) {
  const request_entry* any = nullptr;
  for (const request_entry& e : kRequests) {
    if (e.code != code) continue;
    if (e.kind == kind) return &e;
    if (e.kind == -1) any = &e;
  }
  return any;
}

intptr_t route(front_end& fe, int code, va_list& args) {
  if (const request_entry* e = find_request(code, -1)) return e->unpack(fe, args);
  fe.unsupported(code);
  return 0;
}

intptr_t dispatch(int code, ...) {
  va_list args;
  va_start(args, code);
  intptr_t result = code == HOST_UI_MSG ? -1 : 0;
  try {
    result = route(current_front_end(), code, args);
  } catch (...) {
    // Nothing may leave a host entry point; the request fails as a whole.
  }
  va_end(args);
  return result;
}

} // namespace

front_end& current_front_end() {
  if (!current) current = &scripted_front_end_instance();
  return *current;
}

void select_front_end(front_end& fe) { current = &fe; }

const char* request_name(int code, int kind) {
  const request_entry* e = find_request(code, kind);
  return e ? e->name : "unknown request";
}

host_ui_dispatcher_t host_dispatcher() { return &dispatch; }

} // namespace zelk::ui

extern "C" {

host_ui_dispatcher_t host_ui_dispatch = &zelk::ui::dispatch;

int vmsg(const char* format, va_list ap) {
  host_ui_dispatcher_t d = host_ui_dispatch;
  if (!d) return -1;
  va_list copy;  // a parameter va_list decays to a pointer; the request wants a real va_list*
  va_copy(copy, ap);
  intptr_t r = d(HOST_UI_MSG, format, &copy);
  va_end(copy);
  return static_cast<int>(r);
}

int msg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vmsg(format, ap);
  va_end(ap);
  return r;
}

} // extern "C"
