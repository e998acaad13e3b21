/*
 * Maps an executable, walks its PE headers to the debug directory and takes the PDB's identity and
 * path from the CodeView record there. Offsets found in the file go through bounded readers, so a
 * truncated image ends in an error code. The result serves both directions: from a PDB, sibling
 * executables are read in turn and kept only when their identity matches; from an executable, the
 * recorded path becomes a list of places to try. The functions share no state and work from their
 * arguments alone.
 */
#include "model/exe_debug_info.h"

#include <cstring>
#include <memory>
#include <vector>

#include <llvm/Support/MemoryBuffer.h>

#include "model/base/byte_reader.h"
#include "win32/files.h"

namespace zelk::pdb {
namespace {

// 2 GiB; a larger file is reported as not_pe before it is mapped.
constexpr uint64_t max_image_file = uint64_t{1} << 31;

struct Section {
  uint32_t virtual_size, virtual_address, raw_size, raw_pointer, characteristics;
};

// The image mapped rather than read: only its headers, debug directory and CodeView record
// are looked at, a few pages of a file that may be larger than the PDB.
std::unique_ptr<llvm::MemoryBuffer> map_file(const std::string& path, ExeError& error) {
  win32::regular_file_t file(path.c_str());
  if (!file.is_open()) {
    // Only a missing file is told apart; any other refusal becomes io.
    error = file.refusal() == win32::regular_file_t::not_found ? ExeError::not_found : ExeError::io;
    return nullptr;
  }
  if (file.size() > max_image_file) {
    error = ExeError::not_pe;
    return nullptr;
  }
  // With no terminator asked for, LLVM can map a file that ends exactly on a page boundary instead
  // of copying it.
  auto buffer = llvm::MemoryBuffer::getOpenFile(file.fd(), path, file.size(), /*RequiresNullTerminator=*/false);
  if (!buffer) {
    error = ExeError::io;
    return nullptr;
  }
  return std::move(*buffer);
}

}  // namespace

// Starts by resetting out, then fills it as the headers are read, so a failure can leave part of
// it set: no_debug_info for an image without a CodeView record still comes with the machine, image
// base and sections.
ExeError read_exe_debug_info(const std::string& path, ExeDebugInfo& out) {
  out = ExeDebugInfo();
  out.path = path;
  ExeError error = ExeError::none;
  const std::unique_ptr<llvm::MemoryBuffer> file = map_file(path, error);
  if (!file) return error;
  std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(file->getBufferStart()), file->getBufferSize());
  // An offset past the end gives an empty reader, whose first read fails, because subspan itself
  // must not be called with such an offset.
  auto at = [&](size_t offset) { return ByteReader(offset <= all.size() ? all.subspan(offset) : all.subspan(0, 0)); };

  uint16_t mz;
  uint32_t lfanew;
  ByteReader dos = at(0);
  if (!dos.u16(mz) || mz != 0x5A4D) return ExeError::not_pe;
  ByteReader dos_tail = at(0x3C);
  if (!dos_tail.u32(lfanew)) return ExeError::not_pe;
  ByteReader pe = at(lfanew);
  uint32_t signature;
  uint16_t sections, optional_size, characteristics;
  uint32_t timestamp, symbols, symbol_count;
  if (!pe.u32(signature) || signature != 0x00004550 || !pe.u16(out.machine) || !pe.u16(sections) ||
      !pe.u32(timestamp) || !pe.u32(symbols) || !pe.u32(symbol_count) || !pe.u16(optional_size) ||
      !pe.u16(characteristics))
    return ExeError::not_pe;
  // The optional header follows the 4-byte signature and the 20-byte COFF header.
  size_t optional_at = static_cast<size_t>(lfanew) + 24;
  ByteReader opt = at(optional_at);
  uint16_t magic;
  if (!opt.u16(magic) || (magic != 0x10b && magic != 0x20b)) return ExeError::not_pe;
  bool plus = magic == 0x20b;
  // PE32 has one more 4-byte field ahead of a 4-byte base, PE32+ an 8-byte base. Both end at 32,
  // so the image size is at 56 in either format.
  ByteReader base = at(optional_at + (plus ? 24 : 28));
  if (plus) {
    uint32_t lo, hi;
    if (!base.u32(lo) || !base.u32(hi)) return ExeError::not_pe;
    out.image_base = (uint64_t{hi} << 32) | lo;
  } else {
    uint32_t b;
    if (!base.u32(b)) return ExeError::not_pe;
    out.image_base = b;
  }
  ByteReader image = at(optional_at + 56);
  if (!image.u32(out.size_of_image)) return ExeError::not_pe;
  uint32_t rva_count;
  // Four stack and heap sizes before this count are 8 bytes wide in PE32+ rather than 4, which
  // moves it from 92 to 108.
  ByteReader count_at = at(optional_at + (plus ? 108 : 92));
  if (!count_at.u32(rva_count)) return ExeError::not_pe;
  size_t directory_at = optional_at + (plus ? 112 : 96);
  // The debug directory is entry 6, so at least seven entries must be declared and lie within the
  // optional header: a PE32+ header needs 112 + 56 = 168 bytes.
  if (rva_count <= 6 || directory_at + 7 * 8 > optional_at + optional_size) return ExeError::no_debug_info;
  ByteReader dir = at(directory_at + 6 * 8);
  uint32_t debug_rva, debug_size;
  if (!dir.u32(debug_rva) || !dir.u32(debug_size)) return ExeError::not_pe;
  if (debug_rva == 0 || debug_size == 0) return ExeError::no_debug_info;

  std::vector<Section> table;
  // The section table is found by the declared size of the optional header, not by its usual one.
  ByteReader sec = at(optional_at + optional_size);
  for (uint16_t i = 0; i < sections; ++i) {
    Section s;
    if (!sec.skip(8) || !sec.u32(s.virtual_size) || !sec.u32(s.virtual_address) || !sec.u32(s.raw_size) ||
        !sec.u32(s.raw_pointer) || !sec.skip(12) || !sec.u32(s.characteristics))
      return ExeError::not_pe;
    table.push_back(s);
    out.sections.push_back({static_cast<uint16_t>(i + 1), s.virtual_address, s.virtual_size, s.characteristics});
  }
  // Maps an RVA to a file offset. With a section at 0x1000 whose raw data is at 0x400, RVA 0x1200
  // gives 0x600. An address past the raw size lies in the zero-filled tail and has no bytes in the
  // file.
  auto file_offset = [&](uint32_t rva, size_t& offset) {
    for (const Section& s : table) {
      uint32_t span = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.virtual_address && rva - s.virtual_address < span) {
        uint32_t delta = rva - s.virtual_address;
        if (delta >= s.raw_size) return false;
        offset = static_cast<size_t>(s.raw_pointer) + delta;
        return offset < all.size();
      }
    }
    return false;
  };
  size_t debug_at;
  if (!file_offset(debug_rva, debug_at)) return ExeError::no_debug_info;
  ByteReader entries = at(debug_at);
  // Entries are 28 bytes; a remainder is ignored, so 100 bytes hold three.
  for (uint32_t n = 0; n < debug_size / 28 && n < 64; ++n) {
    uint32_t flags, stamp, type, size, address, pointer;
    uint16_t major, minor;
    if (!entries.u32(flags) || !entries.u32(stamp) || !entries.u16(major) || !entries.u16(minor) ||
        !entries.u32(type) || !entries.u32(size) || !entries.u32(address) || !entries.u32(pointer))
      break;
    if (type != 2) continue;  // IMAGE_DEBUG_TYPE_CODEVIEW
    size_t data_at = pointer;
    // The file pointer is preferred; the RVA is translated only when the pointer is zero.
    if (data_at == 0 && !file_offset(address, data_at)) continue;
    if (data_at >= all.size() || size > all.size() - data_at) continue;
    ByteReader cv(all.subspan(data_at, size));
    uint32_t kind;
    if (!cv.u32(kind)) continue;
    std::string_view name;
    if (kind == 0x53445352) {  // "RSDS"
      uint8_t guid[16];
      for (uint8_t& b : guid)
        if (!cv.u8(b)) return ExeError::no_debug_info;
      if (!cv.u32(out.age) || !cv.cstring(name)) continue;
      std::memcpy(out.guid.bytes, guid, 16);
      out.has_guid = true;
    } else if (kind == 0x3031424E) {  // "NB10"
      uint32_t offset;
      // has_guid stays false here, which makes executable_beside compare signatures instead.
      if (!cv.u32(offset) || !cv.u32(out.signature) || !cv.u32(out.age) || !cv.cstring(name)) continue;
    } else {
      continue;
    }
    out.pdb_path = std::string(name);
    return ExeError::none;
  }
  return ExeError::no_debug_info;
}

// Tries the four names in order and writes out only on a match.
bool executable_beside(const std::string& pdb_path, const Identity& identity, ExeDebugInfo& out) {
  size_t slash = pdb_path.find_last_of('/');
  size_t dot = pdb_path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/a.b/prog" has no extension to replace.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string stem = pdb_path.substr(0, dot);
  for (const char* extension : {".exe", ".dll", ".EXE", ".DLL"}) {
    ExeDebugInfo info;
    if (read_exe_debug_info(stem + extension, info) != ExeError::none) continue;
    const bool same = info.has_guid ? std::memcmp(info.guid.bytes, identity.guid.bytes, 16) == 0
                                    : info.signature == identity.signature;
    // The DBI stream's age is the one compared when there is a DBI stream; the PDB's own age
    // stands in otherwise.
    if (!same || info.age != (identity.has_dbi ? identity.dbi_age : identity.age)) continue;
    out = std::move(info);
    return true;
  }
  return false;
}

// For "/b/app.exe" recording "C:\out\app.pdb" and the search path "/s;srv*x", this gives
// "/b/app.pdb", "C:\out\app.pdb" and "/s/app.pdb". Nothing is checked on disk, and an empty
// recorded name gives an empty list.
std::vector<std::string> pdb_candidates(const std::string& exe_path, const ExeDebugInfo& info,
                                        const std::string& search_path) {
  std::vector<std::string> out;
  size_t slash = info.pdb_path.find_last_of("/\\");
  std::string pdb_name = slash == std::string::npos ? info.pdb_path : info.pdb_path.substr(slash + 1);
  if (pdb_name.empty()) return out;
  size_t exe_slash = exe_path.find_last_of('/');
  std::string exe_dir = exe_slash == std::string::npos ? std::string() : exe_path.substr(0, exe_slash + 1);
  out.push_back(exe_dir + pdb_name);
  if (info.pdb_path != out.back()) out.push_back(info.pdb_path);
  size_t start = 0;
  while (start <= search_path.size() && !search_path.empty()) {
    size_t end = search_path.find(';', start);
    std::string dir = search_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Symbol server and cache entries are not plain directories, so they are passed over, as are
    // empty items.
    if (!dir.empty() && dir.rfind("srv*", 0) != 0 && dir.rfind("SRV*", 0) != 0 && dir.rfind("cache*", 0) != 0) {
      if (dir.back() != '/') dir += '/';
      out.push_back(dir + pdb_name);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace zelk::pdb
