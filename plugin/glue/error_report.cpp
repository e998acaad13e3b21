/*
 * Turns error codes and ready-made accounts into warnings for the user. The three code reporters
 * meet in show_error, which joins operation, code and system text into one line. The others put
 * "[PDB] " before the given text and return silently when it is null or empty.
 */
#include "plugin/glue/error_report.h"

#include <memory>
#include <string>

#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/ui_requests.h"
#include "win32/errors.h"

namespace {

// Code 5 from operation "Open" gives "Open error 00000005", with the system's text after it when
// there is one.
void show_error(const char* operation, DWORD code) {
  std::string text;
  assign_format(text, "%s error %0*X", operation, 8, code);

  char* system_text = nullptr;
  // Stores a LocalAlloc block through the pointer, so LocalFree must release it; on failure the
  // pointer stays null and only the number is shown.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&system_text), 0, nullptr);
  std::unique_ptr<char, decltype(&local_free_deleter)> held(system_text, &local_free_deleter);
  // The system's text ends in a line break, which has no place inside the parentheses.
  if (held) {
    std::string message = held.get();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
    append_format(text, " (%s)", message.c_str());
  }
  // The text is shown through "%s": a percent sign in it stays as it is.
  warn_user("%s", text.c_str());
}

} // namespace

void report_last_error(const char* operation) {
  // Read first, before another call can replace the thread's last error.
  const DWORD code = GetLastError();
  if (code == 0) return;
  show_error(operation, code);
}

void report_hresult_error(const char* operation, HRESULT code) {
  // Compares with 0, not by sign: S_FALSE (1) is reported too.
  if (code == 0) return;
  show_error(operation, static_cast<DWORD>(code));
}

void report_system_error(HRESULT code, const char* operation) { show_error(operation, static_cast<DWORD>(code)); }

void report_left_out(const char* account, bool lost) {
  if (!account || !*account) return;
  warn_user(lost ? "%sThe PDB is damaged: what it holds was imported in part.\n%s"
                 : "%sThe PDB is damaged: what it holds was read as its streams hold it.\n%s",
            "[PDB] ", account);
}

void report_section_difference(const char* text) {
  if (!text || !*text) return;
  warn_user("%s%s", "[PDB] ", text);
}

void report_not_made(const char* text) {
  if (!text || !*text) return;
  warn_user("%sThe executable is damaged: %s.", "[PDB] ", text);
}
