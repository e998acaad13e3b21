#include "dia/state/import_notes.h"

#include <algorithm>

namespace {

import_notes_t& notes() {
  static import_notes_t held;
  return held;
}

} // namespace

import_notes_t& import_notes = notes();

void clear_import_notes() { import_notes = import_notes_t{}; }

void note_import_failure(const std::string& text) {
  std::vector<std::string>& reasons = import_notes.reasons;
  if (std::find(reasons.begin(), reasons.end(), text) == reasons.end()) reasons.push_back(text);
}

void note_declined() { import_notes.declined = true; }

void note_writing_began() { import_notes.writing_began = true; }
