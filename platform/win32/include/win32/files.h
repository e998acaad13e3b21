// Files and directories the system names.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr DWORD MAX_PATH = 260;

extern "C" {
// The user's private temporary directory with a trailing separator: "zelk-<uid>/" under $TMPDIR,
// else under "/tmp/", made with mode 0700 when missing. Returns its length, or, when the buffer is
// too small, the size needed with the NUL (the buffer is not touched); 0 with ERROR_ACCESS_DENIED
// when that directory is not a directory of this user that only the user may write.
WIN32_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
}

namespace win32 {

// A file opened to be read whole. A path may name a fifo, whose open blocks until a writer
// comes, or a device such as /dev/zero, which reads without end: only a regular file is
// opened (without blocking, then looked at), and no read goes past the size it had then.
class regular_file_t {
 public:
  enum refusal_t { none, not_found, not_regular, unreadable };

  WIN32_API explicit regular_file_t(const char* path);
  WIN32_API ~regular_file_t();
  regular_file_t(const regular_file_t&) = delete;
  regular_file_t& operator=(const regular_file_t&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  refusal_t refusal() const { return refusal_; }
  // Why the file is not open, in a few words ("not a regular file", or the system's text).
  WIN32_API std::string why() const;
  // The whole file, at most size() bytes (fewer when it shrank meanwhile); false on a read error.
  WIN32_API bool read_all(std::vector<uint8_t>& bytes) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  refusal_t refusal_ = none;
  int error_ = 0;
};

} // namespace win32
