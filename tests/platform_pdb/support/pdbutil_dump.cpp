#include "pdbutil_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace zelk::test {
namespace {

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

PdbutilView::Address address(const std::smatch& m, int first) {
  // llvm-pdbutil prints both parts in decimal
  return {static_cast<uint16_t>(std::stoul(m[first].str())), static_cast<uint32_t>(std::stoul(m[first + 1].str()))};
}

}  // namespace

PdbutilView read_with_pdbutil(const std::string& pdb) {
  PdbutilView v;
  const char* tool = std::getenv("ZELK_LLVM_PDBUTIL");
  std::string text = run(std::string(tool && *tool ? tool : ZELK_LLVM_PDBUTIL_PATH) +
                         " dump -section-headers -symbols -globals -publics -types -l '" + pdb + "' 2>/dev/null");
  if (text.empty()) return v;
  v.ok = true;
  std::istringstream in(text);
  std::string line, section;
  const std::regex heading(R"(^\s{10,}(\S.*\S)\s*$)");
  const std::regex record(R"(^\s+(\d+) \| (S_\w+) \[size = \d+\] ?(.*)$)");
  const std::regex proc_addr(R"(end = (\d+), addr = ([0-9A-F]{4}):([0-9]+), code size = (\d+))");
  const std::regex scope_end(R"(end = (\d+))");
  const std::regex at_offset(R"(offset = (-?\d+)(,|\s*$))");
  const std::regex frame_registers(R"(local fp reg = (\w+), param fp reg = (\w+))");
  const std::regex data_type(R"(type = (?:0x[0-9A-F]+ \((.*)\)|<no type>), addr = )");
  const std::regex thunk_addr(R"(size = (\d+), addr = ([0-9]{4}):([0-9]+))");
  const std::regex data_addr(R"(addr = ([0-9A-F]{4}):([0-9]+))");
  const std::regex pub_flags(R"(flags = (.*), addr = ([0-9A-F]{4}):([0-9]+))");
  const std::regex type_record(R"(^\s+0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\](?: `(.*)`)?\s*$)");
  const std::regex field_list(R"(field list: 0x([0-9A-F]+))");
  const std::regex size_of(R"(sizeof (\d+))");
  const std::regex lf_member(R"(- LF_MEMBER \[name = `(.*)`, Type = 0x([0-9A-F]+)[^,]*(?:\([^)]*\))?, offset = (\d+),)");
  const std::regex bit_offset(R"(bit offset = (\d+))");
  const std::regex lf_enumerate(R"(- LF_ENUMERATE \[(.*) = (-?\d+)\])");
  const std::regex va(R"(^\s+([0-9A-F]+) virtual address)");
  const std::regex file_line(R"(^(\S.*) \((MD5|SHA-1|SHA-256|no checksum)[^)]*\)\s*$)");
  const std::regex block(R"(^\s+([0-9A-F]{4}):[0-9A-F]{8}-[0-9A-F]{8}, line/addr entries = \d+)");
  const std::regex entry(R"((\d+|ASI|NSI)\s+([0-9A-F]{8})( !)?)");

  std::string pending_kind, pending_name;
  // the scopes open in a module's symbols, innermost last: kind and the offset of its end
  std::vector<std::pair<std::string, uint32_t>> scopes;
  size_t proc = 0;                  // 1 + the index of the function whose symbols these are
  PdbutilView::Variable* local = nullptr;  // the S_LOCAL the S_DEFRANGE_* records describe
  uint32_t current_type = 0, current_list = 0, current_bit_field = 0;
  std::string current_file;
  uint16_t block_section = 0;
  bool in_block = false;
  std::smatch m;
  std::string previous;
  while (std::getline(in, line)) {
    // a heading is the line above a rule of '='
    if (line.find("=====") != std::string::npos && line.find_first_not_of("= ") == std::string::npos) {
      if (std::regex_match(previous, m, heading)) section = m[1].str();
      pending_kind.clear();
      scopes.clear();
      proc = 0;
      local = nullptr;
      previous.clear();
      continue;
    }
    previous = line;
    if (section == "Section Headers") {
      if (std::regex_search(line, m, va)) v.section_va.push_back(static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16)));
    } else if (section == "Symbols" || section == "Global Symbols" || section == "Public Symbols") {
      if (line.rfind("Mod ", 0) == 0) {
        scopes.clear();
        proc = 0;
        local = nullptr;
        pending_kind.clear();
        continue;
      }
      // (a look for the text first spares the regular expressions most lines)
      if (line.find(" | S_") != std::string::npos && std::regex_match(line, m, record)) {
        const uint32_t at = static_cast<uint32_t>(std::stoul(m[1].str()));
        pending_kind = m[2].str();
        // a name is between backticks; a label has its address after it
        const std::string rest = m[3].str();
        const size_t close = rest.rfind('`');
        pending_name = rest.size() > 1 && rest[0] == '`' && close > 0 ? rest.substr(1, close - 1) : "";
        while (!scopes.empty() && at > scopes.back().second) scopes.pop_back();
        if (scopes.empty()) proc = 0;
        if (pending_kind.rfind("S_DEFRANGE", 0) != 0) local = nullptr;
        if (section != "Symbols" || !proc) continue;
        PdbutilView::Function& f = v.functions[proc - 1];
        auto within = [&](const char* kind) {
          return std::any_of(scopes.begin(), scopes.end(), [&](const auto& s) { return s.first == kind; });
        };
        if (pending_kind == "S_BPREL32" || pending_kind == "S_REGREL32" || pending_kind == "S_REGISTER" ||
            pending_kind == "S_LOCAL") {
          f.variables.push_back({pending_kind, pending_name, false, 0, within("S_INLINESITE"), within("S_BLOCK32"), 0});
          if (pending_kind == "S_LOCAL") local = &f.variables.back();
        } else if (local && pending_kind.rfind("S_DEFRANGE", 0) == 0) {
          // one range from the frame pointer over the whole function: the offset is the place
          const bool frame_pointer = pending_kind.rfind("S_DEFRANGE_FRAMEPOINTER_REL", 0) == 0;
          local->frame_pointer = ++local->ranges == 1 && frame_pointer;
          if (local->frame_pointer && std::regex_search(rest, m, at_offset))
            local->offset = static_cast<int32_t>(std::stoll(m[1].str()));
        }
        continue;
      }
      if (pending_kind.empty()) continue;
      bool proc_record = pending_kind == "S_GPROC32" || pending_kind == "S_LPROC32" || pending_kind == "S_GPROC32_ID" ||
                         pending_kind == "S_LPROC32_ID";
      bool data = pending_kind == "S_GDATA32" || pending_kind == "S_LDATA32" || pending_kind == "S_GTHREAD32" ||
                  pending_kind == "S_LTHREAD32";
      if (section == "Symbols" && (pending_kind == "S_BLOCK32" || pending_kind == "S_INLINESITE" ||
                                   pending_kind == "S_THUNK32" || pending_kind == "S_SEPCODE") &&
          !scopes.empty() && std::regex_search(line, m, scope_end))
        scopes.push_back({pending_kind, static_cast<uint32_t>(std::stoul(m[1].str()))});
      if (proc_record && std::regex_search(line, m, proc_addr)) {
        v.functions.push_back(
            {pending_name, address(m, 2), static_cast<uint32_t>(std::stoul(m[4].str())), {}, {}, {}, {}});
        if (section == "Symbols") {
          scopes = {{pending_kind, static_cast<uint32_t>(std::stoul(m[1].str()))}};
          proc = v.functions.size();
        }
        pending_kind = "proc flags";
      } else if (pending_kind == "proc flags") {
        const size_t flags = line.find("flags = ");
        if (flags != std::string::npos && !v.functions.empty()) v.functions.back().flags = line.substr(flags + 8);
        pending_kind.clear();
      } else if (pending_kind == "S_THUNK32" && std::regex_search(line, m, thunk_addr)) {
        v.thunks.push_back(
            {pending_name, address(m, 2), static_cast<uint32_t>(std::stoul(m[1].str())), {}, {}, {}, {}});
        pending_kind.clear();
      } else if (data && std::regex_search(line, m, data_addr)) {
        const PdbutilView::Address a = address(m, 1);
        const std::string type = std::regex_search(line, m, data_type) ? m[1].str() : "";
        (section == "Symbols" ? v.module_data : v.globals).push_back({pending_kind, pending_name, a, type});
        pending_kind.clear();
      } else if (pending_kind == "S_PUB32" && std::regex_search(line, m, pub_flags)) {
        v.publics.push_back({pending_name, address(m, 2), m[1].str().find("function") != std::string::npos});
        pending_kind.clear();
      } else if (proc && pending_kind == "S_FRAMEPROC" && std::regex_search(line, m, frame_registers)) {
        v.functions[proc - 1].local_frame_register = m[1].str();
        v.functions[proc - 1].parameter_frame_register = m[2].str();
        pending_kind.clear();
      } else if (proc && (pending_kind == "S_BPREL32" || pending_kind == "S_REGREL32") &&
                 std::regex_search(line, m, at_offset)) {
        PdbutilView::Variable& variable = v.functions[proc - 1].variables.back();
        variable.frame_pointer = pending_kind == "S_BPREL32";
        variable.offset = static_cast<int32_t>(std::stoll(m[1].str()));
        pending_kind.clear();
      } else if (local && pending_kind == "S_DEFRANGE_FRAMEPOINTER_REL" && local->frame_pointer &&
                 std::regex_search(line, m, at_offset)) {
        local->offset = static_cast<int32_t>(std::stoll(m[1].str()));
        pending_kind.clear();
      }
    } else if (section == "Types (TPI Stream)") {
      if (line.find(" | LF_") != std::string::npos && std::regex_match(line, m, type_record)) {
        current_type = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
        std::string leaf = m[2].str();
        current_list = leaf == "LF_FIELDLIST" ? current_type : 0;
        current_bit_field = leaf == "LF_BITFIELD" ? current_type : 0;
        if (leaf == "LF_STRUCTURE" || leaf == "LF_CLASS" || leaf == "LF_UNION" || leaf == "LF_ENUM")
          v.types[current_type] = {leaf, m[3].str(), 0, 0, false};
        else
          current_type = 0;
        continue;
      }
      if (current_list) {
        if (line.find("- LF_MEMBER") != std::string::npos && std::regex_search(line, m, lf_member))
          v.members[current_list].push_back(
              {m[1].str(), std::stoull(m[3].str()), static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16))});
        else if (line.find("- LF_ENUMERATE") != std::string::npos && std::regex_search(line, m, lf_enumerate))
          v.enumerators[current_list].push_back({m[1].str(), std::stoull(m[2].str())});
        continue;
      }
      if (current_bit_field && line.find("bit offset = ") != std::string::npos &&
          std::regex_search(line, m, bit_offset))
        v.bit_offsets[current_bit_field] = static_cast<uint32_t>(std::stoul(m[1].str()));
      if (!current_type) continue;
      PdbutilView::Type& t = v.types[current_type];
      if (line.find("field list: ") != std::string::npos && std::regex_search(line, m, field_list))
        t.field_list = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
      if (line.find("forward ref") != std::string::npos) t.forward = true;
      if (line.find("sizeof ") != std::string::npos && std::regex_search(line, m, size_of))
        t.size = std::stoull(m[1].str());
    } else if (section == "Lines") {
      if (line.rfind("Mod ", 0) == 0) {
        in_block = false;
        continue;
      }
      if (!line.empty() && line.back() == ')' && std::regex_match(line, m, file_line)) {
        current_file = m[1].str();
        in_block = false;
        continue;
      }
      if (line.find("line/addr entries") != std::string::npos && std::regex_search(line, m, block)) {
        block_section = static_cast<uint16_t>(std::stoul(m[1].str(), nullptr, 16));
        in_block = true;
        continue;
      }
      if (!in_block) continue;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::smatch& e = *it;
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
