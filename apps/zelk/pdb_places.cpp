#include "pdb_places.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "zelk/host_bytes.h"
#include "zelk/host_nodes.h"

namespace zelk::app {
namespace {

// The IMAGE_NT_HEADERS32 the loader stores: NumberOfRvaAndSizes, then the debug entry of the
// data directories; the image base under index -2.
constexpr size_t kRvaCountOffset = 0x74, kDebugDirectoryOffset = 0xA8;
constexpr uint32_t kDebugDirectoryIndex = 6, kImageBaseIndex = 0xFFFFFFFEu;
constexpr size_t kDebugEntrySize = 28;
constexpr uint32_t kCodeView = 2;
constexpr uint32_t kMaxDebugEntries = 64, kMaxRecord = 0x10000;

uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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
  if (size < 16 || size > kMaxRecord) return false;
  out.resize(size);
  if (offset == 0) return rva != 0 && host_get_bytes(image_base + rva, out.data(), size) == size;
  std::ifstream in(input, std::ios::binary);
  if (!in.seekg(offset)) return false;
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<size_t>(in.gcount()) == size;
}

std::string recorded_path(const std::vector<uint8_t>& record) {
  size_t at = 0;
  if (std::memcmp(record.data(), "RSDS", 4) == 0 && record.size() > 24) at = 24;
  else if (std::memcmp(record.data(), "NB10", 4) == 0) at = 16;
  else return {};
  const auto* begin = reinterpret_cast<const char*>(record.data()) + at;
  return std::string(begin, strnlen(begin, record.size() - at));
}

std::vector<std::string> recorded_paths(const std::string& input) {
  std::vector<std::string> paths;
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "$ PE header", 0, 0);
  if (node == NO_NODE) return paths;
  const auto* header = reinterpret_cast<const uint8_t*>(host_node_value_string(node));
  if (!header || host_node_value_size(node) < kDebugDirectoryOffset + 8) return paths;
  if (read32(header + kRvaCountOffset) <= kDebugDirectoryIndex) return paths;
  const uint32_t image_base = host_node_altval(node, kImageBaseIndex, 'A');
  const uint32_t directory = read32(header + kDebugDirectoryOffset);
  const uint32_t entries = std::min<uint32_t>(read32(header + kDebugDirectoryOffset + 4) / kDebugEntrySize, kMaxDebugEntries);
  if (directory == 0) return paths;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[kDebugEntrySize];
    if (host_get_bytes(image_base + directory + i * kDebugEntrySize, entry, sizeof entry) != sizeof entry) break;
    std::vector<uint8_t> record;
    if (read32(entry + 12) != kCodeView || !codeview_record(input, image_base, entry, record)) continue;
    const std::string path = recorded_path(record);
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

}  // namespace

std::vector<std::string> pdb_places(const std::string& input) {
  std::vector<std::string> places{own_name(input)};
  const size_t slash = input.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
  for (const std::string& recorded : recorded_paths(input)) {
    const size_t name_at = recorded.find_last_of("/\\");
    const std::string name = name_at == std::string::npos ? recorded : recorded.substr(name_at + 1);
    if (!name.empty()) places.push_back(dir + name);
    places.push_back(recorded);
  }
  return places;
}

bool same_place(const std::string& out, const std::string& path) {
  struct stat a {}, b {};
  if (stat(out.c_str(), &a) == 0 && stat(path.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  std::error_code error;
  const auto x = std::filesystem::weakly_canonical(out, error);
  if (error) return false;
  const auto y = std::filesystem::weakly_canonical(path, error);
  return !error && x == y;
}

}  // namespace zelk::app
