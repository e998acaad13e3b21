// Request 25: a form described in the host's form language, and that language as the host
// reads it.
//
// Arguments after the code: const char* description, va_list* fields. The list holds one
// address per field, in the order of the description:
//   text field  <#hint#label:A:length:width::>   char* buffer of length + 1 bytes
//   check boxes <##title##label:c> ... <label:c>>  uint16_t* (bit i: box i ticked)
//   radio group <label:r> ... <label:r>>           uint16_t* (index of the chosen button)
// A group runs until a control closed by ">>"; "##title##" before the first label titles it.
// "~x~" in a label marks its hot key x. The first line (after any dialog directives) is the
// title; other text between controls is shown as it stands. The fields are read when the
// form opens and written back, in order, only when the user confirms.
// Result: 1 confirmed, 0 cancelled (also for a description the host cannot read).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/host_ui.h"

// The request as a plug-in makes it: the description, then the field addresses.
inline int32_t host_ui_form(const char* description, ...) {
  host_ui_dispatcher_t d = host_ui_dispatch;
  if (!d) return 0;
  va_list fields;
  va_start(fields, description);
  intptr_t r = d(HOST_UI_FORM, description, &fields);
  va_end(fields);
  return static_cast<int32_t>(r);
}

namespace zelk::ui {

enum class form_field_kind { text, check_boxes, radio_buttons, static_text };

struct form_control {
  std::string label;     // without the hot-key marks
  char hot_key = 0;      // the letter between "~", 0 for none
};

struct form_field {
  form_field_kind kind = form_field_kind::static_text;
  std::string title;                  // group title; the static text itself
  std::string hint;                   // text field
  form_control label;                 // text field
  int max_length = 0;                 // text field: characters (the buffer holds one more)
  int width = 0;                      // text field: shown width
  std::vector<form_control> controls; // groups

  bool takes_value() const { return kind != form_field_kind::static_text; }
};

struct form_description {
  std::string title;
  std::vector<form_field> fields;     // in the order of the description
};

class ZELK_HOST_API form_error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws form_error saying what is wrong and where.
ZELK_HOST_API form_description parse_form(std::string_view description);

} // namespace zelk::ui
