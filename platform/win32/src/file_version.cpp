// Version blocks read from the ".zelk_version" section of an ELF file on disk.
#include "win32/modules.h"

#include "win32/errors.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Finds a version block in an ELF file by reading its section table from disk, without loading the
// file as a library. GetFileVersionInfoSizeA and GetFileVersionInfoA both go through
// read_version_block, which checks the headers, searches the section names and validates the
// block. Each call reads the file afresh, so nothing is shared between asking for the size and
// fetching the data. VerQueryValueA then works on the caller's copy alone and returns a pointer
// into it.
constexpr char k_section[] = ".zelk_version";
// Bounds the memory taken for a section. The block's own length is a 16-bit word, so a valid block
// ends below this limit anyway.
constexpr size_t k_max_block = 0x10000;
constexpr size_t k_fixed_offset = offsetof(win32::detail::version_block_t, value);

// Owns the descriptor and closes it on every return path; copying is barred because two owners
// would close it twice.
class file_t {
 public:
  explicit file_t(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    // For anything but a regular file the size stays 0. A directory therefore opens, but the first
    // read from it fails.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~file_t() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_t(const file_t&) = delete;
  file_t& operator=(const file_t&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Reads exactly n bytes at offset, inside the file.
  bool read(uint64_t offset, void* out, size_t n) const {
    // Written as a subtraction because offset + n could wrap around with offsets taken from the
    // file. With size 100 and offset 90, n = 20 is refused since only 10 bytes remain.
    if (offset > size_ || n > size_ - offset) return false;
    auto* p = static_cast<char*>(out);
    while (n) {
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      // pread may return less than asked, hence the loop. Zero means the file has shrunk since its
      // size was taken, and counts as a failure like an error does.
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// The block is ours when it carries the key and a fixed part with its signature.
bool is_valid_block(const void* data, size_t size) {
  if (size < sizeof(win32::detail::version_block_t)) return false;
  win32::detail::version_block_t b;
  // Copied out because the data may not be aligned for the structure.
  std::memcpy(&b, data, sizeof b);
  // The declared length must cover the fixed part and stay within the data at hand;
  // read_version_block relies on this when it cuts the block to that length.
  return b.wLength >= sizeof b && b.wLength <= size && b.wValueLength == sizeof(VS_FIXEDFILEINFO) &&
         std::memcmp(b.szKey, u"VS_VERSION_INFO", sizeof b.szKey) == 0 && b.value.dwSignature == VS_FFI_SIGNATURE;
}

// Reads the version block of the file; returns the error code, 0 when found.
DWORD read_version_block(const char* path, std::vector<char>& block) {
  if (!path) return ERROR_INVALID_PARAMETER;
  file_t file(path);
  if (!file.is_open()) return ERROR_FILE_NOT_FOUND;
  Elf64_Ehdr eh;
  if (!file.read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  // The section count is a 16-bit field, so the table stays under 64K entries of 64 bytes, about 4
  // MB.
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!file.read(eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return ERROR_RESOURCE_DATA_NOT_FOUND;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // Limits the name table to 16 MB before memory is taken for it, as the size comes from the file.
  if (names.sh_type != SHT_STRTAB || names.sh_size > 0x1000000) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // The extra zero byte ends the last name even if the table in the file lacks its NUL, so strcmp
  // cannot run past the end.
  std::vector<char> strtab(names.sh_size + 1, '\0');
  if (!file.read(names.sh_offset, strtab.data(), names.sh_size)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  for (const auto& s : sections) {
    // The name's offset is checked before it is used, and a section with an offset outside the
    // table is passed over.
    if (s.sh_name >= names.sh_size || std::strcmp(strtab.data() + s.sh_name, k_section) != 0) continue;
    // The first section of this name decides: if it is unsuitable, the search ends with an error
    // and does not go on.
    if (s.sh_type != SHT_PROGBITS || s.sh_size > k_max_block) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    block.resize(s.sh_size);
    if (!file.read(s.sh_offset, block.data(), block.size()) || !is_valid_block(block.data(), block.size()))
      return ERROR_RESOURCE_TYPE_NOT_FOUND;
    WORD length;
    std::memcpy(&length, block.data(), sizeof length);
    // Drops whatever follows the block in the section, so the size reported to callers is the
    // block's own length.
    block.resize(length);
    return 0;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

} // namespace

// The version of this library itself.
ZELK_FILE_VERSION(1, 0, 0, 0);

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<char> block;
  // A found block is never empty, so a return of 0 always means failure, with the reason in the
  // last error.
  if (DWORD error = read_version_block(path, block)) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
  std::vector<char> block;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DWORD error = read_version_block(path, block)) {
    SetLastError(error);
    return FALSE;
  }
  // The buffer must hold the whole block; if it is too small, nothing is copied. A larger one is
  // filled only up to the block's length.
  if (size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  if (buffer) *buffer = nullptr;
  // Both results are cleared before the arguments are checked, so a failed query leaves no stale
  // pointer or length behind.
  if (length) *length = 0;
  if (!block || !subBlock || !buffer || !length) return FALSE;
  // Only the root is answered, written as an empty text or a single backslash; any other path
  // gives FALSE.
  bool root = subBlock[0] == '\0' || (subBlock[0] == '\\' && subBlock[1] == '\0');
  // No size is passed in, so the block's first word, its own length, is used. The caller must
  // therefore hand over a complete block, as GetFileVersionInfoA fills it.
  if (!root || !is_valid_block(block, static_cast<const WORD*>(block)[0])) return FALSE;
  *buffer = const_cast<char*>(static_cast<const char*>(block) + k_fixed_offset);
  *length = sizeof(VS_FIXEDFILEINFO);
  // The pointer handed out lies inside the caller's block and lasts only as long as that block; it
  // is not to be freed by itself.
  return TRUE;
}

} // extern "C"
