// The temporary directory.
#include "win32/files.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  if (path.size() + 1 > size || !buffer) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
