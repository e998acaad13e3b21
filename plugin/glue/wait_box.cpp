/*
 * Keeps a caller's counter in step with the wait boxes shown and hidden, so that closing stops at
 * zero and boxes opened elsewhere stay up.
 */
#include "plugin/glue/wait_box.h"

#include <cstdarg>

#include "plugin/glue/ui_requests.h"

uint32_t wait_box_depth = 0;

uint32_t show_wait_box(uint32_t& depth, const char* format, ...) {
  va_list args;
  va_start(args, format);
  host_ui_show_wait_box_v(format, args);
  va_end(args);
  return ++depth;
}

uint32_t replace_wait_box(uint32_t& depth, const char* format, ...) {
  // Hiding without a counted box could take down one that is not the plug-in's.
  if (depth == 0) return 0;
  host_ui_hide_wait_box();
  va_list args;
  va_start(args, format);
  host_ui_show_wait_box_v(format, args);
  va_end(args);
  return depth;
}

void close_wait_box(uint32_t& depth) {
  if (depth > 0) {
    host_ui_hide_wait_box();
    --depth;
  }
}

void close_all_wait_boxes(uint32_t& depth) {
  while (depth > 0) {
    host_ui_hide_wait_box();
    --depth;
  }
}
