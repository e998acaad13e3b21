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

// The engine's sentence on an executable whose section table differs from the PDB's sound
// copy: no damage of the PDB's (the engine's kSectionTableDiffers).
constexpr char section_table_differs[] = "The executable's section table differs";

void note_left_out(const std::string& account) {
  if (account.empty()) return;
  // the sentence on the executable stands alone or on a line after the PDB's damage
  size_t differs = account.rfind(section_table_differs);
  if (differs != std::string::npos && differs != 0 && account[differs - 1] != '\n') differs = std::string::npos;
  std::string damage = account.substr(0, differs == std::string::npos ? account.size() : differs);
  if (!damage.empty() && damage.back() == '\n') damage.pop_back();
  if (!damage.empty()) {
    // the account names what was left out, if anything was, after ", left out: "; a PDB whose
    // damage was only a header's count read against its stream lost nothing
    const bool lost = damage.find(", left out: ") != std::string::npos;
    if (lost) import_notes.damaged = true;
    report_left_out(damage.c_str(), lost);
  }
  if (differs != std::string::npos) report_section_difference(account.substr(differs).c_str());
}
void note_not_made(const std::string& text) {
  if (text.empty()) return;
  import_notes.executable_short = true;
  report_not_made(text.c_str());
}

void note_writing_began() { import_notes.writing_began = true; }
