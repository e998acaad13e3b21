/*
 * Classifies line numbers by plain comparison; the second test builds on the first, so the markers
 * stand in one place.
 */
#include "dbwrite/source_line_numbers.h"

namespace {

constexpr uint32_t always_step_into = 0xFEEFEE, never_step_into = 0xF00F00;

} // namespace

bool is_hidden_line_number(uint32_t number) { return number == always_step_into || number == never_step_into; }

bool is_source_line_number(uint32_t number) { return number != 0 && !is_hidden_line_number(number); }
