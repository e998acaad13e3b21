// The temporary directory: a private directory of the user under $TMPDIR (or /tmp), so that
// what the plug-in keeps there (a symbol store) cannot be planted or read by another user.
#include "win32/errors.h"
#include "win32/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when path is a real directory (no symbolic link) of this user that nobody else may write.
bool private_directory(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(path.c_str(), 0700) != 0) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

extern "C" DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  path += "zelk-" + std::to_string(geteuid());
  if (!private_directory(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  path += '/';
  if (path.size() + 1 > size || !buffer) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
