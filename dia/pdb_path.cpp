#include "dia/pdb_path.h"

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
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(path_size)) <= 0) wide[0] = 0;
  wide[path_size - 1] = 0;
}

} // namespace DIA
