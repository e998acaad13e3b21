#include "dbwrite/pdb_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_api.h"

namespace {

// Offsets in the IMAGE_NT_HEADERS32 the host stores: NumberOfRvaAndSizes, then the debug
// entry of the data directories.
constexpr size_t rva_count_offset = 0x74;
constexpr size_t debug_directory_offset = 0xA8;
constexpr uint32_t debug_directory_index = 6;
constexpr size_t debug_entry_size = 28;
constexpr uint32_t debug_type_codeview = 2;
// More would be a damaged directory: no linker writes that many entries.
constexpr uint32_t max_debug_entries = 64;

uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool database_bytes(uint32_t address, void* out, size_t size) {
  return host_get_bytes(address, out, size) == size;
}

bool file_bytes(uint32_t offset, void* out, size_t size) {
  char path[1024] = {};
  if (copy_input_file_path(path, sizeof path) <= 0) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(offset)) return false;
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

bool parse_codeview(const uint8_t* record, size_t size, pdb_identity_t& out) {
  if (size >= 24 && std::memcmp(record, "RSDS", 4) == 0) {
    out.has_guid = true;
    std::memcpy(&out.guid, record + 4, sizeof out.guid);
    out.age = read32(record + 20);
    out.known = true;
  } else if (size >= 16 && std::memcmp(record, "NB10", 4) == 0) {
    out.signature = read32(record + 8);
    out.age = read32(record + 12);
    out.known = true;
  }
  return out.known;
}

// One answer per PDB file, whichever back-end asks and whatever identity its engine reads
// there: the same file under another spelling of its path is the same PDB.
std::string file_key(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return "path:" + path;
  return "file:" + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}
struct answer {
  bool apply = false;
  std::string why;  // of a refusal
};
std::map<std::string, answer>& answers() {
  static std::map<std::string, answer> given;
  return given;
}

// Why the PDB cannot be taken for the executable's own: another build, or nothing to
// compare with.
std::string doubt(const std::string& name, const pdb_identity_t& pdb, const pdb_identity_t& expected) {
  if (expected.known && pdb.known)
    return name + " was built for another executable (" + pdb.text() + ", the executable expects " + expected.text() +
           ")";
  return name + " cannot be shown to belong to the executable (" +
         (pdb.known ? pdb.text() : std::string("the PDB states no identity")) + ", " +
         (expected.known ? "the executable expects " + expected.text()
                         : std::string("the executable records no PDB identity")) +
         ")";
}

bool describes_executable() {
  const node_t node = open_node("$ PE header", 0, false);
  if (node.id == NO_NODE || node_read_value(node, 0xFFFFFFFEu, 'A') == 0) return false;
  return host_node_value_string(node.id) && host_node_value_size(node.id) >= debug_directory_offset + 8;
}

} // namespace

std::string pdb_identity_t::text() const {
  char buf[96];
  if (has_guid) {
    const GUID& g = guid;
    std::snprintf(buf, sizeof buf, "GUID {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} age %u",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], static_cast<unsigned>(age));
  } else {
    std::snprintf(buf, sizeof buf, "signature %08X age %u", static_cast<unsigned>(signature),
                  static_cast<unsigned>(age));
  }
  return buf;
}

bool pdb_identity_t::same_build(const pdb_identity_t& other) const {
  if (age != other.age) return false;
  if (has_guid) return other.has_guid && std::memcmp(&guid, &other.guid, sizeof guid) == 0;
  return signature == other.signature;
}

pdb_identity_t ExecutablePdbIdentity() {
  pdb_identity_t identity;
  const node_t node = open_node("$ PE header", 0, false);
  if (node.id == NO_NODE) return identity;
  const uint32_t image_base = node_read_value(node, 0xFFFFFFFEu, 'A');
  const uint8_t* header = reinterpret_cast<const uint8_t*>(host_node_value_string(node.id));
  if (!header || host_node_value_size(node.id) < debug_directory_offset + 8) return identity;
  if (read32(header + rva_count_offset) <= debug_directory_index) return identity;
  const uint32_t directory = read32(header + debug_directory_offset);
  const uint32_t directory_size = read32(header + debug_directory_offset + 4);
  if (directory == 0) return identity;
  const uint32_t entries = std::min<uint32_t>(directory_size / debug_entry_size, max_debug_entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[debug_entry_size];
    if (!database_bytes(image_base + directory + i * debug_entry_size, entry, sizeof entry)) break;
    if (read32(entry + 12) != debug_type_codeview) continue;
    const uint32_t size = read32(entry + 16), rva = read32(entry + 20), offset = read32(entry + 24);
    if (size < 16 || size > 0x10000) continue;
    std::vector<uint8_t> record(size);
    const bool read = (rva != 0 && database_bytes(image_base + rva, record.data(), size)) ||
                      (offset != 0 && file_bytes(offset, record.data(), size));
    if (read && parse_codeview(record.data(), size, identity)) break;
  }
  return identity;
}

bool AcceptPdbIdentity(const char* path, const pdb_identity_t& pdb, bool automatic) {
  const std::string name = path ? path : "";
  const std::string key = file_key(name);
  auto given = answers().find(key);
  if (given != answers().end()) return given->second.apply;
  const pdb_identity_t expected = ExecutablePdbIdentity();
  if (expected.known && pdb.known && expected.same_build(pdb)) return answers()[key].apply = true;
  // A database that describes no PE file (no stored header, or no base to read its debug
  // directory at) has no executable to compare with at all: only a PE file without a record
  // is one whose PDB cannot be shown to belong.
  if (!expected.known && !describes_executable()) return answers()[key].apply = true;
  // An engine that cannot say what it loaded (an old DbgHelp) is taken at its word, as the
  // PDB it found by the executable's own record.
  if (expected.known && !pdb.known) return answers()[key].apply = true;
  const std::string why = doubt(name, pdb, expected);
  bool apply = false;
  if (!automatic) apply = prompt_yes_no(0, "AUTOHIDE REGISTRY\nHIDECANCEL\n%s.\nApply it anyway?", why.c_str()) > 0;
  answers()[key] = {apply, apply ? std::string() : why};
  if (!apply) warn_user("%s%s: it is not applied", "[PDB] ", why.c_str());
  return apply;
}

std::string PdbRefusal(const char* path) {
  const std::string name = path ? path : "";
  auto given = answers().find(file_key(name));
  if (given != answers().end() && !given->second.why.empty()) return given->second.why;
  return name + " is not applied";
}

void ForgetPdbAnswers() { answers().clear(); }
