// VirtualQuery from the kernel's list of the process's mappings.
#include "win32/modules.h"

#include "images.h"
#include "win32/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uintptr_t k_page = 4096;
// The end of the user part of the address space (47-bit).
constexpr uintptr_t k_user_end = uintptr_t(1) << 47;

// Covers start up to, but not including, end; perms holds four letters and the terminator.
struct mapping_t {
  uintptr_t start, end;
  char perms[5];
  unsigned long long offset, inode;
  std::string dev, path;
};

// Read with plain system calls: this may run inside the fault handler.
std::vector<mapping_t> read_mappings() {
  std::vector<mapping_t> maps;
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return maps;
  std::string text;
  char buf[4096];
  // Collect all the text before parsing, since a read may end in the middle of a line.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    mapping_t m{};
    char dev[32] = {};
    int path_at = 0;
    unsigned long long start, end;
    // The widths match perms[5] and dev[32] less their terminators. %n is not counted in the
    // result, so six means that all fields were read.
    if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %31s %llu %n", &start, &end, m.perms, &m.offset, dev, &m.inode,
                    &path_at) < 6)
      continue;
    m.start = start;
    m.end = end;
    m.dev = dev;
    // Taking the rest of the line keeps spaces in a path; an anonymous mapping gets an empty one.
    if (path_at > 0 && static_cast<size_t>(path_at) <= line.size()) m.path = line.substr(static_cast<size_t>(path_at));
    maps.push_back(std::move(m));
  }
  return maps;
}

// Windows has no write-only protection, so w implies read: "-w-" gives PAGE_READWRITE.
DWORD protection(const char* perms) {
  bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

} // namespace

extern "C" SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
  if (!info || size < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // Rounds down to the page: 0x401234 becomes 0x401000.
  uintptr_t page = a & ~(k_page - 1);
  std::vector<mapping_t> maps = read_mappings();
  const mapping_t* hit = nullptr;
  uintptr_t next_start = k_user_end;
  for (const auto& m : maps) {
    if (a >= m.start && a < m.end) {
      hit = &m;
      break;
    }
    // Remember the nearest mapping above the address; it bounds the free region if nothing
    // contains a.
    if (m.start > a && m.start < next_start) next_start = m.start;
  }
  std::memset(info, 0, sizeof *info);
  info->BaseAddress = reinterpret_cast<PVOID>(page);
  if (!hit) {
    if (a >= k_user_end) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // With page 0x5000 and the next mapping at 0x9000, the free region is 0x4000 bytes.
    info->RegionSize = next_start - page;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    return sizeof *info;
  }
  // Counted from the queried page, not from the start of the mapping.
  info->RegionSize = hit->end - page;
  // Compares three letters, leaving out the fourth, which tells private from shared. Reserved
  // memory reports Protect as 0.
  bool reserved = std::strncmp(hit->perms, "---", 3) == 0;
  info->State = reserved ? MEM_RESERVE : MEM_COMMIT;
  info->Protect = reserved ? 0 : protection(hit->perms);
  // Asked before the file test, because a loaded image is mapped from a file too and would
  // otherwise come out as MEM_MAPPED.
  if (auto image = win32::detail::image_containing(a)) {
    info->Type = MEM_IMAGE;
    info->AllocationBase = reinterpret_cast<PVOID>(image->base);
    info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
  } else if (hit->inode != 0 && !hit->path.empty() && hit->path.front() == '/') {
    // A file mapping: it starts at the first of the adjacent mappings of the same file.
    size_t i = static_cast<size_t>(hit - maps.data());
    // Inode numbers are unique only within a device, so both must match. A gap in the addresses
    // ends the walk, which relies on the kernel listing mappings in address order.
    while (i > 0 && maps[i - 1].end == maps[i].start && maps[i - 1].inode == hit->inode && maps[i - 1].dev == hit->dev)
      --i;
    const mapping_t* first = &maps[i];
    info->Type = MEM_MAPPED;
    info->AllocationBase = reinterpret_cast<PVOID>(first->start);
    info->AllocationProtect = protection(first->perms);
  } else {
    info->Type = MEM_PRIVATE;
    info->AllocationBase = reinterpret_cast<PVOID>(hit->start);
    // Reserved memory has Protect 0, so PAGE_NOACCESS stands in as its allocation protection.
    info->AllocationProtect = info->Protect ? info->Protect : PAGE_NOACCESS;
  }
  return sizeof *info;
}
