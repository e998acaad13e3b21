/*
 * Runs llvm-pdbutil over a PDB and turns its text dump into the lists and maps of a PdbutilView.
 * The whole output is captured first, then read once, line by line: the heading last seen selects
 * which patterns apply, and a few variables carry a record's identity to the detail lines below
 * it. Types and their field lists are stored apart, joined by type index. Without output the view
 * comes back before ok is set, so callers need to look at ok before they trust empty lists.
 */
#include "pdbutil_dump.h"

#include "dia_access.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace zelk::test {
namespace {

// Reads until fread returns 0, so output of any length is gathered in pieces of up to 64 KiB. A
// pipe that cannot be opened gives the same empty string as a command that prints nothing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// `first` is the capture group of the section, and the group after it holds the offset:
// "0001:4096" becomes {1, 4096}. The Lines section does not come through here, because its offsets
// are hexadecimal.
PdbutilView::Address address(const std::smatch& m, int first) {
  // llvm-pdbutil prints both parts in decimal
  return {static_cast<uint16_t>(std::stoul(m[first].str())), static_cast<uint32_t>(std::stoul(m[first + 1].str()))};
}

}  // namespace

PdbutilView read_with_pdbutil(const std::string& pdb) {
  PdbutilView v;
  std::string tool = env("ZELK_LLVM_PDBUTIL");
  std::string text = run((tool.empty() ? std::string("llvm-pdbutil-14") : tool) +
                         " dump -section-headers -symbols -globals -publics -types -l '" + pdb + "' 2>/dev/null");
  // Standard error is discarded, so a tool that cannot be started leaves no text and ends here.
  if (text.empty()) return v;
  v.ok = true;
  std::istringstream in(text);
  std::string line, section;
  const std::regex heading(R"(^\s{10,}(\S.*\S)\s*$)");
  // The greedy name runs to the last backtick of the line, which keeps names that contain
  // backticks whole.
  const std::regex record(R"(^\s+\d+ \| (S_\w+) \[size = \d+\] `(.*)`\s*$)");
  const std::regex proc_addr(R"(addr = ([0-9A-F]{4}):([0-9]+), code size = (\d+))");
  // Here the size comes before the address, so the address starts at group 2, not at group 1 as
  // for procedures.
  const std::regex thunk_addr(R"(size = (\d+), addr = ([0-9]{4}):([0-9]+))");
  const std::regex data_addr(R"(addr = ([0-9A-F]{4}):([0-9]+))");
  const std::regex pub_flags(R"(flags = (.*), addr = ([0-9A-F]{4}):([0-9]+))");
  const std::regex type_record(R"(^\s+0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\](?: `(.*)`)?\s*$)");
  const std::regex field_list(R"(field list: 0x([0-9A-F]+))");
  const std::regex size_of(R"(sizeof (\d+))");
  // The optional parenthesised part lets a type name contain commas: in "Type = 0x1003 (map<int,
  // char>), offset = 8," the offset is still found.
  const std::regex lf_member(R"(- LF_MEMBER \[name = `(.*)`, Type = [^,]*(?:\([^)]*\))?, offset = (\d+),)");
  const std::regex lf_enumerate(R"(- LF_ENUMERATE \[(.*) = (\d+)\])");
  const std::regex va(R"(^\s+([0-9A-F]+) virtual address)");
  const std::regex file_line(R"(^(\S.*) \((MD5|SHA-1|SHA-256|no checksum)[^)]*\)\s*$)");
  const std::regex block(R"(^\s+([0-9A-F]{4}):[0-9A-F]{8}-[0-9A-F]{8}, line/addr entries = \d+)");
  const std::regex entry(R"((\d+|ASI|NSI)\s+([0-9A-F]{8})( !)?)");

  // State carried between lines: an empty pending_kind means no symbol awaits its address, and a
  // zero current_type or current_list means the detail lines belong to nothing that is kept.
  std::string pending_kind, pending_name;
  uint32_t current_type = 0, current_list = 0;
  std::string current_file;
  uint16_t block_section = 0;
  bool in_block = false;
  std::smatch m;
  std::string previous;
  while (std::getline(in, line)) {
    // a heading is the line above a rule of '='
    if (line.find("=====") != std::string::npos && line.find_first_not_of("= ") == std::string::npos) {
      if (std::regex_match(previous, m, heading)) section = m[1].str();
      // A symbol still without an address must not claim one from the next section.
      pending_kind.clear();
      previous.clear();
      continue;
    }
    previous = line;
    if (section == "Section Headers") {
      if (std::regex_search(line, m, va)) v.section_va.push_back(static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16)));
    } else if (section == "Symbols" || section == "Global Symbols" || section == "Public Symbols") {
      // A symbol takes two steps: this line gives kind and name, a later one the address. Clearing
      // pending_kind after a match keeps one record from being stored twice.
      if (std::regex_match(line, m, record)) {
        pending_kind = m[1].str();
        pending_name = m[2].str();
        continue;
      }
      if (pending_kind.empty()) continue;
      bool proc = pending_kind == "S_GPROC32" || pending_kind == "S_LPROC32" || pending_kind == "S_GPROC32_ID" ||
                  pending_kind == "S_LPROC32_ID";
      bool data = pending_kind == "S_GDATA32" || pending_kind == "S_LDATA32" || pending_kind == "S_GTHREAD32" ||
                  pending_kind == "S_LTHREAD32";
      if (proc && std::regex_search(line, m, proc_addr)) {
        v.functions.push_back({pending_name, address(m, 1), static_cast<uint32_t>(std::stoul(m[3].str()))});
        pending_kind.clear();
      } else if (pending_kind == "S_THUNK32" && std::regex_search(line, m, thunk_addr)) {
        v.thunks.push_back({pending_name, address(m, 2), static_cast<uint32_t>(std::stoul(m[1].str()))});
        pending_kind.clear();
      } else if (data && std::regex_search(line, m, data_addr)) {
        (section == "Symbols" ? v.module_data : v.globals).push_back({pending_kind, pending_name, address(m, 1)});
        pending_kind.clear();
      } else if (pending_kind == "S_PUB32" && std::regex_search(line, m, pub_flags)) {
        v.publics.push_back({pending_name, address(m, 2), m[1].str().find("function") != std::string::npos});
        pending_kind.clear();
      }
    } else if (section == "Types (TPI Stream)") {
      if (std::regex_match(line, m, type_record)) {
        current_type = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
        std::string leaf = m[2].str();
        // At most one of current_list and current_type is nonzero after a record line. For 0x1005
        // | LF_FIELDLIST, members and enumerators go under key 0x1005, and the class that prints
        // "field list: 0x1005" gets the same number in field_list, which links the two.
        current_list = leaf == "LF_FIELDLIST" ? current_type : 0;
        if (leaf == "LF_STRUCTURE" || leaf == "LF_CLASS" || leaf == "LF_UNION" || leaf == "LF_ENUM")
          v.types[current_type] = {leaf, m[3].str(), 0, 0, false};
        else
          current_type = 0;
        continue;
      }
      if (current_list) {
        if (std::regex_search(line, m, lf_member))
          v.members[current_list].push_back({m[1].str(), std::stoull(m[2].str())});
        else if (std::regex_search(line, m, lf_enumerate))
          v.enumerators[current_list].push_back({m[1].str(), std::stoull(m[2].str())});
        continue;
      }
      if (!current_type) continue;
      PdbutilView::Type& t = v.types[current_type];
      if (std::regex_search(line, m, field_list)) t.field_list = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
      if (line.find("forward ref") != std::string::npos) t.forward = true;
      if (std::regex_search(line, m, size_of)) t.size = std::stoull(m[1].str());
    } else if (section == "Lines") {
      if (line.rfind("Mod ", 0) == 0) {
        in_block = false;
        continue;
      }
      // A new file ends the block, so digits in paths or checksums are not read as line entries.
      if (std::regex_match(line, m, file_line)) {
        current_file = m[1].str();
        in_block = false;
        continue;
      }
      if (std::regex_search(line, m, block)) {
        block_section = static_cast<uint16_t>(std::stoul(m[1].str(), nullptr, 16));
        in_block = true;
        continue;
      }
      if (!in_block) continue;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::smatch& e = *it;
        // These markers stand in place of a line number, and stoul would throw on them.
        if (e[1].str() == "ASI" || e[1].str() == "NSI") continue;
        v.lines.push_back({static_cast<uint32_t>(std::stoul(e[1].str())),
                           {block_section, static_cast<uint32_t>(std::stoul(e[2].str(), nullptr, 16))},
                           current_file});
      }
    }
  }
  return v;
}

}  // namespace zelk::test
