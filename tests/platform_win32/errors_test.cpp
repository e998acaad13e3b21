// Last error and system message texts.
#include "win32/errors.h"
#include "win32/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string system_text(DWORD code, DWORD* length = nullptr) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length) *length = n;
  std::string s = text ? text : "<none>";
  LocalFree(text);
  return s;
}

} // namespace

TEST(Errors, SystemTexts) {
  DWORD n = 0;
  EXPECT_EQ(system_text(ERROR_MOD_NOT_FOUND, &n), "The specified module could not be found.\r\n");
  // The count covers the 40 characters of the sentence plus "\r\n", but not the terminating NUL.
  EXPECT_EQ(n, 42u);
  EXPECT_EQ(system_text(ERROR_PROC_NOT_FOUND), "The specified procedure could not be found.\r\n");
  EXPECT_EQ(system_text(static_cast<DWORD>(E_FAIL)), "Unspecified error\r\n");
  EXPECT_EQ(system_text(static_cast<DWORD>(REGDB_E_CLASSNOTREG)), "Class not registered\r\n");
  EXPECT_EQ(system_text(static_cast<DWORD>(CO_E_NOTINITIALIZED)), "CoInitialize has not been called.\r\n");
  // A Win32 code wrapped in an HRESULT has the Win32 code's text.
  EXPECT_EQ(system_text(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))),
            "The specified module could not be found.\r\n");
  EXPECT_EQ(system_text(static_cast<DWORD>(E_INVALIDARG)), "The parameter is incorrect.\r\n");
}

TEST(Errors, CodesWithoutText) {
  DWORD n = 1;
  EXPECT_EQ(system_text(0x806D0005u, &n), "<none>"); // DIA's own codes have no system text
  EXPECT_EQ(n, 0u);
  // system_text has called LocalFree on a null pointer by now, so that call must leave the last
  // error alone.
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

  char small[8];
  // Without the allocate flag the size is a hard limit, and 42 characters do not fit in 8 bytes.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MOD_NOT_FOUND, 0, small, sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char big[64];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_SUCCESS, 0, big, sizeof big, nullptr), 39u);
  EXPECT_STREQ(big, "The operation completed successfully.\r\n");
}

TEST(Errors, LastErrorIsPerThread) {
  SetLastError(1234);
  DWORD other = 0;
  // The join makes the thread's write to other visible here, and its 99 must not replace the 1234.
  std::thread([&] {
    other = GetLastError();
    SetLastError(99);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

// A library's own account of a failure goes with its code, after the system's text, on the
// thread that reported it, until the next report.
TEST(Errors, FailureTextFollowsTheCode) {
  win32::set_failure_text(13, "/p/app.pdb: the DBI stream is damaged");
  EXPECT_STREQ(win32::system_message_text(13), "The data is invalid. /p/app.pdb: the DBI stream is damaged");
  EXPECT_STREQ(win32::system_message_text(2), "The system cannot find the file specified.");
  std::thread([] { EXPECT_STREQ(win32::system_message_text(13), "The data is invalid."); }).join();
  // A new report replaces the one for 13, which then has only its system text again. This code has
  // no system text, so the account stands alone.
  win32::set_failure_text(0x806D000Cu, "/p/app.pdb: not an MSF 7.00 file");
  EXPECT_STREQ(win32::system_message_text(0x806D000Cu), "/p/app.pdb: not an MSF 7.00 file");
  EXPECT_STREQ(win32::system_message_text(13), "The data is invalid.");
  char* text = nullptr;
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x806D000Cu, 0,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  EXPECT_STREQ(text, "/p/app.pdb: not an MSF 7.00 file\r\n");
  LocalFree(text);
  win32::set_failure_text(0, nullptr);
  EXPECT_EQ(win32::system_message_text(0x806D000Cu), nullptr);
}
