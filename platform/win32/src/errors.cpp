// The thread's last error and the system's message texts of the codes this system produces.
#include "win32/errors.h"

#include "win32/memory.h"

#include <cstring>
#include <string>

namespace {

// Keeps each thread's last error and finds the message text for a code. A text comes from the
// fixed table or, when the thread has stored more detail with set_failure_text, from that stored
// text. FormatMessageA looks the text up through system_message_text and copies it out with a line
// end, into the caller's buffer or a block it allocates. All changing state is per thread, so no
// locks are needed, and a detail stored on one thread is not seen on another.
thread_local DWORD t_last_error = ERROR_SUCCESS;

struct message_t {
  DWORD code;
  const char* text;
};

// Texts as Windows words them; FormatMessageA appends the "\r\n".
constexpr message_t k_messages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {183, "Cannot create a file when that file already exists."},
    {487, "Attempt to access invalid address."},
    {998, "Invalid access to memory location."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80010106u, "Cannot change thread mode after it is set."},
    {0x80020005u, "Type mismatch."},
    {0x80020008u, "Bad variable type."},
    {0x80040110u, "Class does not support aggregation (or class object is remote)"},
    {0x80040111u, "ClassFactory cannot supply requested class"},
    {0x80040154u, "Class not registered"},
    {0x800401F0u, "CoInitialize has not been called."},
};

// A plain search from the start; null means that the table has no text for the code.
const char* find_text(DWORD code) {
  for (const auto& m : k_messages)
    if (m.code == code) return m.text;
  return nullptr;
}

// Belongs with t_failure_text: the stored text answers for this one code only, and a new one
// replaces it.
thread_local DWORD t_failure_code = 0;
thread_local std::string t_failure_text;

const char* standard_text(DWORD code) {
  // The code is tried as it stands before its facility is stripped. 0x80070005 is not in the
  // table, so its low half 5 gives "Access is denied."
  if (const char* t = find_text(code)) return t;
  // An HRESULT of the Win32 facility has the text of its Win32 code.
  if ((code & 0xFFFF0000u) == 0x80070000u) return find_text(code & 0xFFFFu);
  return nullptr;
}

} // namespace

namespace win32 {

const char* system_message_text(DWORD code) {
  // The test for empty matters because the stored code starts at 0: without it, asking for code 0
  // would return an empty text. The pointer returned here is good only until this thread's next
  // set_failure_text or its end.
  if (!t_failure_text.empty() && code == t_failure_code) return t_failure_text.c_str();
  return standard_text(code);
}

// Puts the detail behind the standard text. Code 126 with "libx.so" gives "The specified module
// could not be found. libx.so"; a code without a standard text gets the detail alone. A null or
// empty text drops the stored detail.
void set_failure_text(DWORD code, const char* text) {
  t_failure_code = code;
  t_failure_text.clear();
  if (!text || !*text) return;
  if (const char* standard = standard_text(code)) t_failure_text = std::string(standard) + " ";
  t_failure_text += text;
}

} // namespace win32

extern "C" {

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments) {
  // With this flag, buffer is really the address of a char* that receives the new block. It is
  // cleared first, so that a failure below leaves null there.
  bool allocate = flags & FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (allocate && buffer) *reinterpret_cast<char**>(buffer) = nullptr;
  // Only system messages are served. The text is copied as it is, with no inserts filled in from
  // arguments.
  if (!buffer || !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = win32::system_message_text(messageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t n = std::strlen(text);
  // Leaves out the NUL, which the size checks add: "Access is denied." has 17 characters, so total
  // is 19 and the buffer needs 20.
  size_t total = n + 2; // "\r\n"
  char* out = buffer;
  if (allocate) {
    // When allocating, size is a minimum and not a limit. The block comes from LocalAlloc and
    // passes to the caller, who frees it with LocalFree.
    out = static_cast<char*>(LocalAlloc(LMEM_FIXED, total + 1 > size ? total + 1 : size));
    if (!out) return 0;
  } else if (total + 1 > size) {
    // Nothing is written to a buffer that is too small; the text is not cut short.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text, n);
  // Three bytes, so that the literal's own NUL ends the text.
  std::memcpy(out + n, "\r\n", 3);
  if (allocate) *reinterpret_cast<char**>(buffer) = out;
  return static_cast<DWORD>(total);
}

} // extern "C"
