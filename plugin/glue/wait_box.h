// Counted wait boxes: every exit path of a load closes exactly the boxes the plug-in opened.
#pragma once

#include <cstdint>

// Wait boxes the plug-in has shown and not yet hidden.
extern uint32_t wait_box_depth;

// Shows a box; returns the new count.
uint32_t show_wait_box(uint32_t& depth, const char* format, ...);
// Replaces the innermost box's text; with no box counted nothing is shown and 0 returned.
uint32_t replace_wait_box(uint32_t& depth, const char* format, ...);
// Hides the innermost box when one is counted.
void close_wait_box(uint32_t& depth);
// Hides every counted box.
void close_all_wait_boxes(uint32_t& depth);
