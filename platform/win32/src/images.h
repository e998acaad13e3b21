// The ELF images of the process: where each lies and what file it comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace win32::detail {

struct image_t {
  uintptr_t base = 0;  // first byte of the lowest loadable segment (the ELF header)
  size_t size = 0;     // up to the end of the highest loadable segment
  uintptr_t entry = 0; // 0 when the image names none
  std::string path;    // absolute where it can be made so
  bool main = false;   // the executable
};

std::optional<image_t> image_containing(uintptr_t address);
std::optional<image_t> image_at(uintptr_t base);
std::optional<image_t> main_image();
// The image whose file's base name is name (exact), if one is loaded.
std::optional<image_t> image_named(const std::string& name);
// This library's own image.
const image_t& own_image();

} // namespace win32::detail
