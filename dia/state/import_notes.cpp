#include "dia/state/import_notes.h"

#include <algorithm>

#include "plugin/glue/error_report.h"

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

void note_left_out(const std::string& account) {
  if (account.empty()) return;
  // the account names what was left out, if anything was, after ", left out: "; a PDB whose
  // damage was only a header's count read against its stream lost nothing
  const bool lost = account.find(", left out: ") != std::string::npos;
  if (lost) import_notes.damaged = true;
  report_left_out(account.c_str(), lost);
}
void note_not_made(const std::string& text) {
  if (text.empty()) return;
  import_notes.executable_short = true;
  report_not_made(text.c_str());
}

void note_writing_began() { import_notes.writing_began = true; }
