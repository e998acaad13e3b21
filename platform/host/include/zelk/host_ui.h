// The host's UI dispatcher.
//
// Plug-ins call `(*host_ui_dispatch)(code, ...)` with a request code and the request's own
// arguments. Where a request formats text, its last two arguments are a printf-style format
// and a POINTER to a va_list (`va_list*`): a va_list itself never travels through `...`.
//
//  code kind  arguments after the code                                    result
//  15   -     see host_chooser.h (the types chooser)                      != 0 confirmed
//  20   2     int kind, const char* fmt, va_list* ap                      warning box
//  20   9     int kind, const char* fmt, va_list* ap                      show a wait box
//  20   10    int kind, nullptr, (any pointer)                            hide innermost wait box
//  21   -     uint32_t code                                               signal completion
//  22   -     const char* fmt, va_list* ap                                chars printed, < 0 failure,
//                                                                         0 for a text starting with '@'
//  23   -     const char* yes, const char* no, const char* cancel,        answer: > 0 yes, 0 no,
//             int default_answer, const char* fmt, va_list* ap            -1 cancel
//  24   -     int for_saving, const char* default_path,                   const char* path or nullptr
//             const char* fmt, va_list* ap                                (valid until the next request)
//  25   -     see host_form.h (forms)                                     1 ok, 0 cancel
//  28   -     (none)                                                      low byte != 0: user cancelled
//  41   -     (none)                                                      low byte != 0: message window
//                                                                         takes output
//  44   -     const char* plugin_name                                     0 cannot load
//
// The dispatcher returns intptr_t so that a path (request 24) fits. Texts are formatted with
// the host formatter (host_vsnprintf, MS dialect); the caller's va_list is read through
// copies and stays as it was. A null format is an empty text; a null list pointer leaves the
// format unformatted. A bad format makes request 22 fail (< 0, nothing printed).
// Request 41 answers 1 unless a script says otherwise; request 44 answers 0 for a plug-in
// the host does not have (the terminal host has none). Request 20 with another kind shows
// the text as a plain message box. Unknown codes answer 0.
//
// Which front end answers (terminal or scripted), scripted answers, the recorded requests
// and the plug-in options: zelk/ui_script.h.
#pragma once

#include "zelk/host_types.h"

enum host_ui_request_t : int {
  HOST_UI_CHOOSE = 15,
  HOST_UI_MESSAGE_BOX = 20,
  HOST_UI_SIGNAL_COMPLETION = 21,
  HOST_UI_MSG = 22,
  HOST_UI_ASK_YES_NO = 23,
  HOST_UI_ASK_FILE = 24,
  HOST_UI_FORM = 25,
  HOST_UI_USER_CANCELLED = 28,
  HOST_UI_MESSAGE_READY = 41,
  HOST_UI_LOAD_PLUGIN = 44,
};

enum host_ui_box_kind_t : int {
  HOST_BOX_WARNING = 2,
  HOST_BOX_SHOW_WAIT = 9,
  HOST_BOX_HIDE_WAIT = 10,
};

typedef intptr_t (*host_ui_dispatcher_t)(int code, ...);

extern "C" {
// The variable that holds the dispatcher (read it at every call).
ZELK_HOST_API extern host_ui_dispatcher_t host_ui_dispatch;

// The message window: printf-style, MS dialect. Request 22 through host_ui_dispatch.
ZELK_HOST_API int msg(const char* format, ...);
ZELK_HOST_API int vmsg(const char* format, va_list ap);

// Option given to a plug-in on the command line ("-Oname:value"); nullptr when absent.
// Names are compared exactly; the text stays valid until the option is set again.
ZELK_HOST_API const char* host_get_plugin_option(const char* name);
}
