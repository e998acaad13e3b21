// The process's ELF images from the dynamic loader's list of program headers.
#include "images.h"

#include <elf.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>

namespace win32::detail {

namespace {

constexpr uintptr_t k_page = 4096;

struct raw_image_t {
  image_t image;
  uintptr_t bias = 0;
};

// Calls visit for each image until it returns true.
void for_each_image(const std::function<bool(const image_t&)>& visit) {
  struct state_t {
    const std::function<bool(const image_t&)>* visit;
    bool first = true;
    bool done = false;
  } state{&visit};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<state_t*>(data);
        bool main = s->first;
        s->first = false;
        uintptr_t low = UINTPTR_MAX, high = 0;
        bool header_mapped = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(k_page - 1);
          uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + k_page - 1) & ~(k_page - 1);
          if (start < low) {
            low = start;
            header_mapped = ph.p_offset == 0;
          }
          if (end > high) high = end;
        }
        if (low >= high) return 0;
        image_t image;
        image.base = low;
        image.size = high - low;
        image.main = main;
        if (header_mapped) {
          const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(low);
          if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_entry)
            image.entry = eh->e_type == ET_DYN ? info->dlpi_addr + eh->e_entry : eh->e_entry;
        }
        image.path = info->dlpi_name ? info->dlpi_name : "";
        s->done = (*s->visit)(image);
        return s->done ? 1 : 0;
      },
      &state);
}

// The path as a file name that stays valid when the working directory changes.
void settle_path(image_t& image) {
  if (image.main || image.path.empty()) {
    char buf[PATH_MAX];
    ssize_t n = image.main ? ::readlink("/proc/self/exe", buf, sizeof buf - 1) : -1;
    if (n > 0) image.path.assign(buf, static_cast<size_t>(n));
    return;
  }
  if (image.path.front() != '/') {
    if (char* real = ::realpath(image.path.c_str(), nullptr)) {
      image.path = real;
      ::free(real);
    }
  }
}

std::optional<image_t> find(const std::function<bool(const image_t&)>& match) {
  std::optional<image_t> found;
  for_each_image([&](const image_t& image) {
    if (!match(image)) return false;
    found = image;
    return true;
  });
  if (found) settle_path(*found);
  return found;
}

} // namespace

std::optional<image_t> image_containing(uintptr_t address) {
  return find([&](const image_t& i) { return address >= i.base && address - i.base < i.size; });
}

std::optional<image_t> image_at(uintptr_t base) {
  if (!base) return std::nullopt;
  return find([&](const image_t& i) { return i.base == base; });
}

std::optional<image_t> main_image() {
  return find([](const image_t& i) { return i.main; });
}

std::optional<image_t> image_named(const std::string& name) {
  return find([&](const image_t& i) {
    size_t slash = i.path.rfind('/');
    return !i.main && i.path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
  });
}

const image_t& own_image() {
  static const image_t own = [] {
    auto found = image_containing(reinterpret_cast<uintptr_t>(&own_image));
    return found ? *found : image_t{};
  }();
  return own;
}

} // namespace win32::detail
