// An independent reading of a PDB: llvm-pdbutil-14's dumps, parsed just enough to compare.
#pragma once

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "face_support.h"

namespace face_test {

struct UtilRecord {
  std::string kind, name;
  uint32_t rva = 0;  // from "addr = SSSS:OOOO" and the section headers; 0 without one
  bool top_level = true;
};

struct UtilLine {
  std::string file;
  uint32_t line = 0;
  uint32_t rva = 0;
};

inline std::string pdbutil(const std::string& args) { return run(std::string(LLVM_PDBUTIL) + " " + args + " 2>/dev/null"); }

inline std::vector<uint32_t> section_rvas(const std::string& pdb) {
  std::vector<uint32_t> out;
  std::istringstream in(pdbutil("dump -section-headers " + pdb));
  std::string line;
  std::regex va(R"(^\s*([0-9A-F]+) virtual address)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, va)) out.push_back(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
  return out;
}

// The records of a symbol dump (-publics, -globals, -symbols) with their names and addresses.
inline std::vector<UtilRecord> util_records(const std::string& pdb, const std::string& what) {
  std::vector<uint32_t> sections = section_rvas(pdb);
  std::vector<UtilRecord> out;
  std::istringstream in(pdbutil("dump " + what + " " + pdb));
  std::string line;
  std::regex head(R"(^\s*\d+ \| (S_\w+) \[size = \d+\](?: `(.*)`)?)");
  std::regex addr(R"(addr = (\d{4}):(\d{4,}))");  // decimal, as the tool prints them
  std::smatch m;
  int depth = 0;
  while (std::getline(in, line)) {
    // (cheap tests first: std::regex is slow on the long dumps)
    if (line.find(" | S_") != std::string::npos && std::regex_search(line, m, head)) {
      UtilRecord r;
      r.kind = m[1];
      // The handler's names are ANSI (Windows-1252), the tool's UTF-8.
      r.name = win32::ansi_from_utf16(win32::utf16_from_utf8(m[2].str()));
      r.top_level = depth == 0;
      if (r.kind == "S_GPROC32" || r.kind == "S_LPROC32" || r.kind == "S_BLOCK32" || r.kind == "S_THUNK32" ||
          r.kind == "S_GPROC32_ID" || r.kind == "S_LPROC32_ID")
        ++depth;
      if (r.kind == "S_END" && depth > 0) --depth;
      out.push_back(r);
      continue;
    }
    if (!out.empty() && line.find("addr = ") != std::string::npos && std::regex_search(line, m, addr)) {
      unsigned seg = std::stoul(m[1]);
      uint32_t off = static_cast<uint32_t>(std::stoul(m[2]));
      if (seg >= 1 && seg <= sections.size()) out.back().rva = sections[seg - 1] + off;
    }
  }
  return out;
}

// The line table (-l): file, line and address of every entry.
inline std::vector<UtilLine> util_lines(const std::string& pdb) {
  std::vector<uint32_t> sections = section_rvas(pdb);
  std::vector<UtilLine> out;
  std::istringstream in(pdbutil("dump -l " + pdb));
  std::string line, file;
  std::regex file_head(R"(^(\S.*?) \((?:MD5|SHA1|SHA256|None)[^)]*\)\s*$)");
  std::regex block(R"(^\s+([0-9A-F]{4}):[0-9A-F]{8}-[0-9A-F]{8}, line/addr entries)");
  std::regex entry(R"((\d+) ([0-9A-F]{8}) [! ])");
  std::smatch m;
  uint32_t section_rva = 0;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, file_head) && line.rfind("Mod ", 0) != 0) {
      file = m[1];
      continue;
    }
    if (std::regex_search(line, m, block)) {
      unsigned seg = std::stoul(m[1], nullptr, 16);
      section_rva = seg >= 1 && seg <= sections.size() ? sections[seg - 1] : 0;
      continue;
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it) {
      UtilLine l;
      l.file = file;
      l.line = static_cast<uint32_t>(std::stoul((*it)[1]));
      l.rva = section_rva + static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
      out.push_back(l);
    }
  }
  return out;
}

}  // namespace face_test
