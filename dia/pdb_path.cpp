#include "dia/pdb_path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "win32/text.h"
#include "zelk/host_format.h"

namespace DIA {

void MakePdbPath(const char* input, char* pdb) {
  std::string path = input ? input : "";
  const std::size_t slash = path.find_last_of("/\\:");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot >= base) path.erase(dot);
  path += ".pdb";
  host_strncpy(pdb, path.c_str(), path_size);
}

void WidePath(const char* path, OLECHAR (&wide)[path_size]) {
  wide[0] = 0;
  // A path is bytes, not ANSI text: the engine must get back the very bytes.
  const std::u16string text = win32::utf16_from_path(path ? path : "");
  if (text.size() >= path_size) return;
  std::copy(text.begin(), text.end(), wide);
  wide[text.size()] = 0;
}

} // namespace DIA
