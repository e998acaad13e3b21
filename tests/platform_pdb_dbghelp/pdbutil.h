// An independent reading of a PDB: llvm-pdbutil-14's dumps, parsed just enough to compare.
// One run of the tool per PDB, kept for the whole test program.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "face_support.h"
#include "tests/support/test_regex.h"

namespace face_test {

// Runs llvm-pdbutil and turns its text into symbol records and line entries that tests can compare
// with the handler's answers. util_dump reads the output in one pass, carrying the current
// section, file, segment and nesting depth from line to line, and works out RVAs at the end, once
// the section headers are known. The parsed result stays in a static map under the PDB's path, and
// util_records and util_lines hand out references into it.
struct UtilRecord {
  std::string kind, name;
  uint32_t rva = 0;  // from "addr = SSSS:OOOO" and the section headers; 0 without one
  bool top_level = true;
  unsigned segment = 0;
  uint32_t offset = 0;
};

struct UtilLine {
  std::string file;
  uint32_t line = 0;
  uint32_t rva = 0;
  unsigned segment = 0;
  uint32_t offset = 0;
};

struct UtilDump {
  std::map<std::string, std::vector<UtilRecord>> records;  // by dump: "Symbols", "Global Symbols", "Public Symbols"
  std::vector<UtilLine> lines;
};

inline const UtilDump& util_dump(const std::string& pdb) {
  static std::map<std::string, UtilDump> cache;
  auto found = cache.find(pdb);
  if (found != cache.end()) return found->second;
  // Adding later entries to a std::map does not move this one, so references returned earlier stay
  // valid.
  UtilDump& d = cache[pdb];
  std::istringstream in(run(std::string(LLVM_PDBUTIL) + " dump -symbols -globals -publics -l -section-headers " + pdb +
                            " 2>/dev/null"));
  test_support::Regex head(R"(^\s*\d+ \| (S_\w+) \[size = \d+\](?: `(.*)`)?)");
  test_support::Regex addr(R"(addr = (\d{4}):(\d{4,}))");  // decimal, as the tool prints them
  test_support::Regex va(R"(^\s*([0-9A-F]+) virtual address)");
  test_support::Regex file_head(R"(^(\S.*?) \((?:MD5|SHA1|SHA256|None)[^)]*\)\s*$)");
  test_support::Regex block(R"(^\s+([0-9A-F]{4}):[0-9A-F]{8}-[0-9A-F]{8}, line/addr entries)");
  test_support::Regex entry(R"((\d+) ([0-9A-F]{8}) [! ])");
  std::vector<uint32_t> sections;
  std::string line, section, file;
  unsigned line_segment = 0;
  int depth = 0;
  test_support::Match m;
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(' ');
    size_t last = line.find_last_not_of(' ');
    std::string trimmed = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    // Titles are compared as whole trimmed lines, so a symbol that merely contains such a word
    // does not switch sections.
    if (trimmed == "Symbols" || trimmed == "Global Symbols" || trimmed == "Public Symbols" || trimmed == "Lines" ||
        trimmed == "Section Headers") {
      section = trimmed;
      depth = 0;
      continue;
    }
    // (cheap tests first: std::regex is slow on the long dumps)
    if (section == "Section Headers") {
      // Pushed in the order printed, so section 1 is at index 0.
      if (line.find("virtual address") != std::string::npos && va.search(line, &m))
        sections.push_back(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
      continue;
    }
    if (section == "Lines") {
      if (line.rfind("Mod ", 0) == 0) continue;
      if (line.find(" (") != std::string::npos && file_head.search(line, &m)) {
        // Holds for all entries that follow, until the next file heading.
        file = m[1];
        continue;
      }
      if (line.find("line/addr entries") != std::string::npos && block.search(line, &m)) {
        // Segments are hex in this part of the dump but decimal in the symbol records.
        line_segment = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        continue;
      }
      if (trimmed.empty() || !std::isdigit(static_cast<unsigned char>(trimmed[0]))) continue;
      for (const test_support::Match& e : entry.search_all(line)) {
        UtilLine l;
        l.file = file;
        l.line = static_cast<uint32_t>(std::stoul(e[1]));
        l.segment = line_segment;
        l.offset = static_cast<uint32_t>(std::stoul(e[2], nullptr, 16));
        d.lines.push_back(l);
      }
      continue;
    }
    if (section.empty()) continue;
    std::vector<UtilRecord>& out = d.records[section];
    if (line.find(" | S_") != std::string::npos && head.search(line, &m)) {
      UtilRecord r;
      r.kind = m[1];
      // The handler's names are ANSI (Windows-1252), the tool's UTF-8.
      r.name = win32::ansi_from_utf16(win32::utf16_from_utf8(m[2].str()));
      // Taken before the depth goes up, so a procedure at depth 0 counts as top level and its
      // contents do not. A procedure with one block goes 0, 1, 2 and returns to 0 after two S_END
      // records.
      r.top_level = depth == 0;
      if (r.kind == "S_GPROC32" || r.kind == "S_LPROC32" || r.kind == "S_BLOCK32" || r.kind == "S_THUNK32" ||
          r.kind == "S_GPROC32_ID" || r.kind == "S_LPROC32_ID")
        ++depth;
      // The check keeps an unmatched S_END from driving the depth below zero.
      if (r.kind == "S_END" && depth > 0) --depth;
      out.push_back(r);
      continue;
    }
    if (line.find("| `") != std::string::npos) depth = 0;  // "Mod NNNN | `name`": a new module
    // The address is printed on a line after the record's heading, so it belongs to the record
    // pushed last.
    if (!out.empty() && line.find("addr = ") != std::string::npos && addr.search(line, &m)) {
      out.back().segment = static_cast<unsigned>(std::stoul(m[1]));
      out.back().offset = static_cast<uint32_t>(std::stoul(m[2]));
    }
  }
  // Segments count from 1: with section 1 at 0x1000, address 0001:32 becomes 0x1020. Segment 0 or
  // one past the table gives 0.
  auto rva = [&](unsigned seg, uint32_t off) -> uint32_t {
    return seg >= 1 && seg <= sections.size() ? sections[seg - 1] + off : 0;
  };
  for (auto& [name, list] : d.records)
    for (UtilRecord& r : list) r.rva = rva(r.segment, r.offset);
  for (UtilLine& l : d.lines) l.rva = rva(l.segment, l.offset);
  return d;
}

inline const std::vector<UtilRecord>& util_records(const std::string& pdb, const std::string& dump) {
  // Gives a missing dump something lasting to refer to, so callers need no null check.
  static const std::vector<UtilRecord> none;
  const UtilDump& d = util_dump(pdb);
  auto it = d.records.find(dump);
  return it == d.records.end() ? none : it->second;
}

inline const std::vector<UtilLine>& util_lines(const std::string& pdb) { return util_dump(pdb).lines; }

// One dump by itself (the summary).
inline std::string pdbutil(const std::string& args) { return run(std::string(LLVM_PDBUTIL) + " " + args + " 2>/dev/null"); }

}  // namespace face_test
