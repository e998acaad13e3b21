// An independent reading of a PDB's type records: llvm-pdbutil-14's dump of the TPI stream,
// parsed into the structures, unions, enumerations and field lists the tests compare the
// database with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_regex.h"

namespace dia_types_test {

// One "- LF_" entry of a field list. What an entry does not state keeps its default: an enumerator
// fills only leaf, name and value.
struct pdb_field {
  std::string leaf;  // LF_MEMBER, LF_BCLASS, LF_VBCLASS, LF_IVBCLASS, LF_VFUNCTAB, LF_ENUMERATE ...
  std::string name;
  uint32_t type = 0;
  int64_t offset = 0;
  uint64_t value = 0;  // LF_ENUMERATE, as the dump prints it
};

// The lines under a record's header are kept as text and searched when a query needs them; only
// field lists are parsed further, into fields.
struct pdb_record {
  uint32_t index = 0;
  std::string leaf;
  std::string name;
  std::vector<std::string> lines;
  std::vector<pdb_field> fields;  // LF_FIELDLIST
};

// Call read() first; the queries then only look things up in records. Missing records and unknown
// sizes come back as null, 0 or an empty optional, not as errors.
class pdb_types_t {
public:
  // Runs "llvm-pdbutil-14 dump -types" on the file; false when it cannot be run.
  bool read(const std::string& pdb) {
    const char* tool = std::getenv("ZELK_PDBUTIL");
    const std::string command = std::string(tool ? tool : "llvm-pdbutil-14") + " dump -types '" + pdb + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) text.append(buf, n);
    parse(text);
    // popen starts a shell, so a missing tool still yields a pipe. The failure shows only here, as
    // output without a single record.
    return !records.empty();
  }

  const pdb_record* at(uint32_t index) const {
    auto it = records.find(index);
    return it == records.end() ? nullptr : &it->second;
  }
  static bool is_udt(const pdb_record& r) {
    return r.leaf == "LF_STRUCTURE" || r.leaf == "LF_CLASS" || r.leaf == "LF_UNION";
  }
  bool is_forward(const pdb_record& r) const { return find_in(r, "forward ref") != std::string::npos; }
  // The definition a forward reference resolves to (the record itself when it is one).
  uint32_t definition(uint32_t index) const {
    // A line such as "forward ref (-> 0x1005)" gives 0x1005. A forward reference printed without a
    // target returns its own index, so a caller that wants definitions only must also ask
    // is_forward().
    const pdb_record* r = at(index);
    if (!r) return index;
    test_support::Match m;
    for (const std::string& line : r->lines)
      if (test_support::Regex(R"(forward ref \(-> 0x([0-9A-F]+)\))").search(line, &m))
        return std::stoul(m[1], nullptr, 16);
    return index;
  }
  // Gives 0 when the record names no list; no record has that index, so at() then returns null.
  uint32_t field_list(const pdb_record& r) const { return hex_after(r, "field list: "); }
  uint32_t underlying(const pdb_record& r) const { return hex_after(r, "underlying type: "); }
  uint64_t sizeof_of(const pdb_record& r) const {
    test_support::Match m;
    for (const std::string& line : r.lines)
      if (test_support::Regex(R"(sizeof (\d+))").search(line, &m)) return std::stoull(m[1]);
    return 0;
  }
  // LF_BITFIELD: the underlying type and the bit position.
  std::optional<std::pair<uint32_t, uint32_t>> bit_field(uint32_t index) const {
    const pdb_record* r = at(index);
    if (!r || r->leaf != "LF_BITFIELD") return std::nullopt;
    test_support::Match m;
    for (const std::string& line : r->lines)
      if (test_support::Regex(R"(type = 0x([0-9A-F]+).*bit offset = (\d+))").search(line, &m))
        return std::make_pair(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                              static_cast<uint32_t>(std::stoul(m[2])));
    return std::nullopt;
  }

  // The size in bytes of a type, 0 when unknown.
  uint64_t size_of(uint32_t index) const {
    // Indexes below 0x1000 are simple types, which have no record in the dump: their size is
    // worked out from the index itself.
    if (index < 0x1000) return simple_size(index);
    // Resolved first, because the size of a structure or enumeration has to come from its
    // definition and not from a forward reference.
    const pdb_record* r = at(definition(index));
    if (!r) return 0;
    if (is_udt(*r)) return sizeof_of(*r);
    if (r->leaf == "LF_ENUM") return size_of(underlying(*r));
    if (r->leaf == "LF_MODIFIER") return size_of(hex_after(*r, "referent = "));
    if (r->leaf == "LF_POINTER") return find_in(*r, "ptr64") != std::string::npos ? 8 : 4;
    if (r->leaf == "LF_BITFIELD") return size_of(bit_field(r->index)->first);
    if (r->leaf == "LF_ARRAY") {
      test_support::Match m;
      // This is the size of the whole array in bytes, so it is not multiplied by an element count.
      for (const std::string& line : r->lines)
        if (test_support::Regex(R"(size: (\d+))").search(line, &m)) return std::stoull(m[1]);
    }
    return 0;
  }
  // Signedness of an enumeration's underlying simple type.
  static bool is_unsigned_simple(uint32_t index) {
    // Only the low byte tells the kind. Whatever is not listed counts as signed.
    switch (index & 0xFF) {
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x73: case 0x75: case 0x77: case 0x69: return true;
    default: return false;
    }
  }

  // The map also keeps its elements in place while it grows, which parse() relies on when it holds
  // a pointer to the current record.
  std::map<uint32_t, pdb_record> records;

private:
  static uint64_t simple_size(uint32_t index) {
    // Bits 8 to 10 are the pointer mode, and when set they decide the size whatever the low byte
    // says: 0x0674 has mode 6 and takes 8 bytes, 0x0474 takes 4, while 0x0074 has mode 0 and goes
    // on to the switch, which also gives 4.
    if ((index >> 8) & 0x7) return ((index >> 8) & 0x7) == 6 ? 8 : 4;
    switch (index & 0xFF) {
    case 0x10: case 0x20: case 0x68: case 0x69: case 0x70: case 0x30: case 0x7C: return 1;
    case 0x11: case 0x21: case 0x31: case 0x71: case 0x72: case 0x73: case 0x7A: return 2;
    case 0x12: case 0x22: case 0x32: case 0x40: case 0x74: case 0x75: case 0x7B: return 4;
    case 0x13: case 0x23: case 0x33: case 0x41: case 0x76: case 0x77: return 8;
    case 0x42: return 10;
    default: return 0;
    }
  }
  // Works as a yes or no answer: 0 means some line has the text and is not a position, so compare
  // the result only with npos.
  static size_t find_in(const pdb_record& r, const char* text) {
    for (const std::string& line : r.lines)
      if (line.find(text) != std::string::npos) return 0;
    return std::string::npos;
  }
  static uint32_t hex_after(const pdb_record& r, const std::string& key) {
    for (const std::string& line : r.lines) {
      // The "0x" is part of the search, so a field printed without a number is passed over. The
      // conversion stops at the first character that is not a hex digit, so text after the number
      // does no harm.
      const size_t at = line.find(key + "0x");
      if (at != std::string::npos) return static_cast<uint32_t>(std::stoul(line.substr(at + key.size() + 2), nullptr, 16));
    }
    return 0;
  }

  void parse(const std::string& text) {
    // Has to match the whole line. The name in backquotes is optional, and a record without one
    // gets an empty name.
    static const test_support::Regex header(R"(^\s+0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\](?: `(.*)`)?\s*$)");
    static const test_support::Regex member(
        R"(- LF_(?:MEMBER|STMEMBER) \[name = `(.*)`, Type = 0x([0-9A-F]+).*offset = (\d+))");
    static const test_support::Regex enumerate(R"(- LF_ENUMERATE \[(.*) = (\d+)\])");
    static const test_support::Regex base(R"(type = 0x([0-9A-F]+), offset = (\d+))");
    std::istringstream in(text);
    std::string line;
    pdb_record* current = nullptr;
    test_support::Match m;
    while (std::getline(in, line)) {
      if (header.match(line, &m)) {
        const uint32_t index = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        current = &records[index];
        current->index = index;
        current->leaf = m[2];
        current->name = m[3];
        continue;
      }
      // Text before the first header belongs to no record and is dropped.
      if (!current) continue;
      current->lines.push_back(line);
      if (current->leaf != "LF_FIELDLIST") continue;
      const size_t dash = line.find("- LF_");
      if (dash != std::string::npos) {
        pdb_field f;
        // The leaf name ends at a space or bracket. With neither on the line the length is far too
        // large, and substr cuts it to the rest of the line.
        f.leaf = line.substr(dash + 2, line.find_first_of(" [", dash + 2) - dash - 2);
        if (member.search(line, &m)) {
          f.name = m[1];
          f.type = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
          f.offset = std::stoll(m[3]);
        } else if (enumerate.search(line, &m)) {
          f.name = m[1];
          f.value = std::stoull(m[2]);
        } else if (f.leaf == "LF_VFUNCTAB") {
          f.type = static_cast<uint32_t>(std::stoul(line.substr(line.find("0x") + 2), nullptr, 16));
        }
        // Stored even when no pattern matched, because a base class gives its type and offset on a
        // later line, which completes the last entry.
        current->fields.push_back(f);
      } else if (!current->fields.empty() && current->fields.back().leaf == "LF_BCLASS" &&
                 base.search(line, &m)) {
        current->fields.back().type = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        current->fields.back().offset = std::stoll(m[2]);
      }
    }
  }
};

} // namespace dia_types_test
