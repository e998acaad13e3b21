/*
 * Lists the paths where a PDB for the input may be looked for, and tells whether an output path is
 * one of them. The candidates come from the input's own name and from the CodeView records in its
 * debug directory, each record adding a place beside the input, the recorded path and a place in
 * the symbol store. The header and the directory are read from the host's database, so the input
 * must be loaded before pdb_places is called. A missing or malformed header or record only
 * shortens the list.
 */
#include "pdb_places.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "win32/files.h"
#include "zelk/host_bytes.h"
#include "zelk/host_nodes.h"

namespace zelk::app {
namespace {

// The IMAGE_NT_HEADERS32 the loader stores: NumberOfRvaAndSizes, then the debug entry of the
// data directories; the image base under index -2.
constexpr size_t kRvaCountOffset = 0x74, kDebugDirectoryOffset = 0xA8;
// The offset above follows from this index: the directories start after the count, at 0x78, and
// take 8 bytes each, so 0x78 + 6 * 8 = 0xA8.
constexpr uint32_t kDebugDirectoryIndex = 6, kImageBaseIndex = 0xFFFFFFFEu;
constexpr size_t kDebugEntrySize = 28;
constexpr uint32_t kCodeView = 2;
// Bounds on the loop and on the allocation, since both sizes come from the file.
constexpr uint32_t kMaxDebugEntries = 64, kMaxRecord = 0x10000;

// Copies because a field inside a byte buffer need not be aligned for a uint32_t.
uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The dot counts only after the last separator: "app.exe" gives "app.pdb", but "dir.v2/app" gives
// "dir.v2/app.pdb".
std::string own_name(const std::string& input) {
  std::string path = input;
  const size_t slash = path.find_last_of("/\\:");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot >= base) path.erase(dot);
  return path + ".pdb";
}

// The record the engines read: at its file offset, or at its address when it has none.
bool codeview_record(const std::string& input, uint32_t image_base, const uint8_t* entry, std::vector<uint8_t>& out) {
  const uint32_t size = read32(entry + 16), rva = read32(entry + 20), offset = read32(entry + 24);
  // The minimum of 16 lets read_record test the tag and read the NB10 fields at 8 and 12 without a
  // length check of its own.
  if (size < 16 || size > kMaxRecord) return false;
  out.resize(size);
  if (offset == 0) return rva != 0 && host_get_bytes(image_base + rva, out.data(), size) == size;
  std::ifstream in(input, std::ios::binary);
  // Also fails when the file could not be opened.
  if (!in.seekg(offset)) return false;
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<size_t>(in.gcount()) == size;
}

// What a CodeView record names: the PDB's path, and the store's directory for its build
// ("<GUID><age>" or "<signature><age>", as the DbgHelp road looks it up).
struct Recorded {
  std::string path;
  std::string build;
};

bool read_record(const std::vector<uint8_t>& record, Recorded& out) {
  const uint8_t* r = record.data();
  size_t at = 0;
  char key[64];
  // The path starts at byte 24, so at least one byte must follow the fixed part.
  if (std::memcmp(r, "RSDS", 4) == 0 && record.size() > 24) {
    at = 24;
    const uint8_t* g = r + 4;
    // The first three GUID fields are stored little-endian and are printed reversed: bytes 78 56
    // 34 12 become 12345678. The last eight bytes keep their order, and the age follows in hex
    // without padding, so age 10 adds "A".
    std::snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15],
                  read32(r + 20));
  } else if (std::memcmp(r, "NB10", 4) == 0) {
    at = 16;
    std::snprintf(key, sizeof key, "%08X%X", read32(r + 8), read32(r + 12));
  } else {
    return false;
  }
  const auto* begin = reinterpret_cast<const char*>(r) + at;
  // The length is capped at the record's end in case no terminator is there. A 16-byte NB10 record
  // gives an empty path and is rejected below.
  out.path.assign(begin, strnlen(begin, record.size() - at));
  out.build = key;
  return !out.path.empty();
}

std::vector<Recorded> recorded_paths(const std::string& input) {
  std::vector<Recorded> paths;
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "$ PE header", 0, 0);
  if (node == NO_NODE) return paths;
  const auto* header = reinterpret_cast<const uint8_t*>(host_node_value_string(node));
  if (!header || host_node_value_size(node) < kDebugDirectoryOffset + 8) return paths;
  // The count must exceed the index: a header with 6 directories ends at index 5.
  if (read32(header + kRvaCountOffset) <= kDebugDirectoryIndex) return paths;
  const uint32_t image_base = host_node_altval(node, kImageBaseIndex, 'A');
  const uint32_t directory = read32(header + kDebugDirectoryOffset);
  // The division drops a partial entry: 60 bytes hold 2 entries of 28.
  const uint32_t entries = std::min<uint32_t>(read32(header + kDebugDirectoryOffset + 4) / kDebugEntrySize, kMaxDebugEntries);
  if (directory == 0) return paths;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[kDebugEntrySize];
    // An unreadable entry ends the table, whereas an entry of another type or with a bad record is
    // only skipped.
    if (host_get_bytes(image_base + directory + i * kDebugEntrySize, entry, sizeof entry) != sizeof entry) break;
    std::vector<uint8_t> record;
    if (read32(entry + 12) != kCodeView || !codeview_record(input, image_base, entry, record)) continue;
    Recorded recorded;
    if (read_record(record, recorded)) paths.push_back(recorded);
  }
  return paths;
}

// The local symbol store the DbgHelp road searches: $ZELK_SYMBOL_STORE, else the folder
// "zelk" in the private temporary directory.
std::string symbol_store() {
  const char* configured = std::getenv("ZELK_SYMBOL_STORE");
  if (configured && *configured) return configured;
  char temp[4096] = {};
  const DWORD length = GetTempPathA(sizeof temp, temp);
  // A result as large as the buffer means the path did not fit. "zelk" is added without a
  // separator because GetTempPathA ends its path with one. An empty result makes pdb_places leave
  // the store out.
  return length > 0 && length < sizeof temp ? std::string(temp) + "zelk" : std::string();
}

// The entry of dir named name, matched without case as the store's lookup matches it when
// there is no exact one; name itself when there is neither.
std::string entry_of(const std::string& dir, const std::string& name) {
  const std::string exact = dir + "/" + name;
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as the exact entry.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (d)
    while (dirent* e = readdir(d.get()))
      if (strcasecmp(e->d_name, name.c_str()) == 0) return dir + "/" + e->d_name;
  return exact;
}

}  // namespace

std::vector<Place> pdb_places(const std::string& input) {
  std::vector<Place> places{{own_name(input), false}};
  const size_t slash = input.find_last_of('/');
  // Keeps the trailing slash, so a bare file name leaves dir empty and dir + name stays relative
  // to the working directory.
  const std::string dir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
  const std::string store = symbol_store();
  for (const Recorded& recorded : recorded_paths(input)) {
    // Both separators count, as recorded paths are often Windows ones: "C:\b\app.pdb" gives
    // "app.pdb". A path ending in a separator has no name, and only the path itself is listed.
    const size_t name_at = recorded.path.find_last_of("/\\");
    const std::string name = name_at == std::string::npos ? recorded.path : recorded.path.substr(name_at + 1);
    if (!name.empty()) places.push_back({dir + name, false});
    places.push_back({recorded.path, false});
    // Resolved from the inside out, since each level's real spelling is needed to search the next:
    // the name's folder, the build's folder, then the file.
    if (!name.empty() && !store.empty())
      places.push_back({entry_of(entry_of(entry_of(store, name), recorded.build), name), true});
  }
  return places;
}

bool same_place(const std::string& out, const Place& place) {
  struct stat a {}, b {};
  // When both exist, identity settles it and the names no longer matter.
  if (stat(out.c_str(), &a) == 0 && stat(place.path.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  std::error_code error;
  // At least one file is missing here. weakly_canonical resolves links in the part that exists and
  // normalizes the rest, so "d/../x.pdb" and "x.pdb" can meet.
  const auto x = std::filesystem::weakly_canonical(out, error);
  if (error) return false;
  const auto y = std::filesystem::weakly_canonical(place.path, error);
  if (error) return false;
  return place.without_case ? strcasecmp(x.c_str(), y.c_str()) == 0 : x == y;
}

}  // namespace zelk::app
