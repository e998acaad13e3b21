// Request 15: the host's chooser, a list of rows the user revises and confirms or closes.
//
// The arguments follow the code in this order (host_chooser_t holds them the same way):
//   int32_t kind, int32_t flags, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
//   void* object, int32_t columns, const int32_t* widths,
//   sizer, row_text, const char* title, int32_t icon, uint32_t default_row,
//   del, ins, update, edit, enter, destroy, const char* const* popup_names, row_icon
// Every callback gets `object` first; a null callback is a command the chooser lacks.
// Rows are numbered from 1; row 0 is the header row. Each column buffer given to row_text
// holds host_chooser_column_size bytes and is empty when the callback writes nothing.
// The request returns when the list is closed: not 0 when the user confirmed it.
// The host asks for the count and the rows again after every command.
#pragma once

#include "zelk/host_ui.h"

extern "C" {
typedef uint32_t (*host_chooser_sizer_t)(void* object);
typedef void (*host_chooser_row_text_t)(void* object, uint32_t row, char* const* columns);
typedef uint32_t (*host_chooser_delete_t)(void* object, uint32_t row);  // 1 deleted
typedef void (*host_chooser_insert_t)(void* object);
typedef uint32_t (*host_chooser_update_t)(void* object, uint32_t row);
typedef void (*host_chooser_edit_t)(void* object, uint32_t row);
typedef void (*host_chooser_enter_t)(void* object, uint32_t row);
typedef void (*host_chooser_destroy_t)(void* object);
typedef int32_t (*host_chooser_icon_t)(void* object, uint32_t row);  // -1 no icon
}

constexpr uint32_t host_chooser_column_size = 1024;

// Popup texts, in this order; an empty text names a command the chooser does not offer.
enum host_chooser_popup_t : int { HOST_POPUP_INSERT, HOST_POPUP_DELETE, HOST_POPUP_EDIT, HOST_POPUP_REFRESH };

struct host_chooser_t {
  int32_t kind = 0;
  int32_t flags = 0;
  int32_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  void* object = nullptr;
  int32_t columns = 0;
  const int32_t* widths = nullptr;
  host_chooser_sizer_t sizer = nullptr;
  host_chooser_row_text_t row_text = nullptr;
  const char* title = nullptr;
  int32_t icon = -1;
  uint32_t default_row = 0;
  host_chooser_delete_t del = nullptr;
  host_chooser_insert_t ins = nullptr;
  host_chooser_update_t update = nullptr;
  host_chooser_edit_t edit = nullptr;
  host_chooser_enter_t enter = nullptr;
  host_chooser_destroy_t destroy = nullptr;
  const char* const* popup_names = nullptr;  // four texts or null
  host_chooser_icon_t row_icon = nullptr;
};

// The request as a plug-in makes it (the dispatcher is read at the call).
inline uint32_t host_ui_choose(int32_t kind, int32_t flags, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               void* object, int32_t columns, const int32_t* widths,
                               host_chooser_sizer_t sizer, host_chooser_row_text_t row_text,
                               const char* title, int32_t icon, uint32_t default_row,
                               host_chooser_delete_t del, host_chooser_insert_t ins,
                               host_chooser_update_t update, host_chooser_edit_t edit,
                               host_chooser_enter_t enter, host_chooser_destroy_t destroy,
                               const char* const* popup_names, host_chooser_icon_t row_icon) {
  host_ui_dispatcher_t d = host_ui_dispatch;
  if (!d) return 0;
  return static_cast<uint32_t>(d(HOST_UI_CHOOSE, kind, flags, x0, y0, x1, y1, object, columns, widths, sizer,
                                 row_text, title, icon, default_row, del, ins, update, edit, enter, destroy,
                                 popup_names, row_icon));
}
