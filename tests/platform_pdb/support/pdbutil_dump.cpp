#include "pdbutil_dump.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

// The text is read by plain scanning over views of its lines: a regular expression per line
// cost seconds a run under the sanitizers. Each matcher below reads what one pattern of the
// dump's layout would, with the same anchors, optional parts and greediness (a `.*` before a
// literal ends at the literal's last occurrence), and no match where that pattern has none.
namespace zelk::test {
namespace {

using Text = std::string_view;
constexpr size_t none = Text::npos;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  constexpr size_t chunk = 1 << 20;
  size_t used = 0;
  for (;;) {
    out.resize(used + chunk);
    const size_t n = fread(out.data() + used, 1, chunk, p);
    used += n;
    if (n == 0) break;
  }
  out.resize(used);
  pclose(p);
  return out;
}

// the classes of the C locale
constexpr Text blanks = " \t\n\v\f\r";
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'A' && c <= 'F'); }
bool word(char c) { return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// what a `.` does not cross
bool line_break(char c) { return c == '\n' || c == '\r'; }

template <class Class>
size_t skip(Text s, size_t at, Class in_class) {
  while (at < s.size() && in_class(s[at])) ++at;
  return at;
}
bool starts(Text s, size_t at, Text literal) { return at <= s.size() && s.substr(at).starts_with(literal); }
// the place after `literal` at `at`, or none (which every scan below takes as a failure)
size_t past(Text s, size_t at, Text literal) { return starts(s, at, literal) ? at + literal.size() : none; }
bool all_space(Text s, size_t at) { return skip(s, at, space) >= s.size(); }
bool no_line_break(Text s) { return std::none_of(s.begin(), s.end(), line_break); }
// the end of exactly n characters of a class at `at`, or none
template <class Class>
size_t exactly(Text s, size_t at, size_t n, Class in_class) {
  if (at > s.size()) return none;
  return skip(s.substr(0, std::min(s.size(), at + n)), at, in_class) == at + n ? at + n : none;
}
// where a greedy `.*` from `at` may end: before the first line break
size_t dot_limit(Text s, size_t at) {
  const auto b = std::find_if(s.begin() + std::min(at, s.size()), s.end(), line_break);
  return static_cast<size_t>(b - s.begin());
}
// the run of a class right after the first `literal` that is followed by one, or an empty view
template <class Class>
Text after(Text s, Text literal, Class in_class) {
  for (size_t p = s.find(literal); p != none; p = s.find(literal, p + 1)) {
    const size_t a = p + literal.size(), b = skip(s, a, in_class);
    if (b > a) return s.substr(a, b - a);
  }
  return {};
}

// std::stoul, std::stoull and std::stoll read from a view: the same values (a minus sign wraps an
// unsigned number, as strtoull does) and the same exceptions, without a string for each number.
uint64_t to_unsigned(Text digits, int base = 10, const char* what = "stoul") {
  const bool minus = !digits.empty() && digits[0] == '-';
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data() + minus, digits.data() + digits.size(), value, base);
  if (error == std::errc::invalid_argument) throw std::invalid_argument(what);
  if (error == std::errc::result_out_of_range) throw std::out_of_range(what);
  return minus ? 0 - value : value;
}
int64_t to_signed(Text digits) {
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::invalid_argument) throw std::invalid_argument("stoll");
  if (error == std::errc::result_out_of_range) throw std::out_of_range("stoll");
  return value;
}

PdbutilView::Address address(Text section, Text offset) {
  // llvm-pdbutil prints both parts in decimal
  return {static_cast<uint16_t>(to_unsigned(section)), static_cast<uint32_t>(to_unsigned(offset))};
}

// `          Name` above a rule: ten blanks or more, the name without its trailing blanks
bool heading(Text s, Text& name) {
  const size_t first = skip(s, 0, space), last = s.find_last_not_of(blanks);
  if (first < 10 || first >= s.size() || last == first || !no_line_break(s.substr(first + 1, last - first - 1)))
    return false;
  name = s.substr(first, last - first + 1);
  return true;
}

// `   <offset> | S_<kind> [size = <n>] <rest>`, the whole line
struct SymbolRecord {
  uint32_t at = 0;
  Text kind, rest;
};
bool symbol_record(Text s, SymbolRecord& r) {
  const size_t k = skip(s, 0, space), d = skip(s, k, digit);
  if (k == 0 || d == k) return false;
  const size_t kind = past(s, d, " | "), w0 = past(s, d, " | S_"), w = skip(s, w0, word);
  if (w == w0) return false;
  const size_t n0 = past(s, w, " [size = "), n = skip(s, n0, digit);
  if (n == n0 || !starts(s, n, "]")) return false;
  const size_t rest = n + 1 + starts(s, n + 1, " ");
  if (!no_line_break(s.substr(rest))) return false;
  r = {static_cast<uint32_t>(to_unsigned(s.substr(k, d - k))), s.substr(kind, w - kind), s.substr(rest)};
  return true;
}

// `end = <n>, addr = <XXXX>:<offset>, code size = <n>`
struct ProcAddress {
  Text end, section, offset, size;
};
bool proc_address(Text s, ProcAddress& r) {
  for (size_t p = s.find("end = "); p != none; p = s.find("end = ", p + 1)) {
    const size_t a = p + 6, b = skip(s, a, digit);
    if (b == a) continue;
    const size_t c = past(s, b, ", addr = "), o0 = past(s, exactly(s, c, 4, hex), ":"), o = skip(s, o0, digit);
    if (o == o0) continue;
    const size_t z0 = past(s, o, ", code size = "), z = skip(s, z0, digit);
    if (z == z0) continue;
    r = {s.substr(a, b - a), s.substr(c, 4), s.substr(o0, o - o0), s.substr(z0, z - z0)};
    return true;
  }
  return false;
}

// `offset = <-n>` ending the line or followed by a comma
Text at_offset(Text s) {
  for (size_t p = s.find("offset = "); p != none; p = s.find("offset = ", p + 1)) {
    const size_t a = p + 9, b0 = a + starts(s, a, "-"), b = skip(s, b0, digit);
    if (b == b0) continue;
    if (starts(s, b, ",") || all_space(s, b)) return s.substr(a, b - a);
  }
  return {};
}

// `<label><word>, <label><word>`
bool word_pair(Text s, Text first_label, Text second_label, Text& first, Text& second) {
  for (size_t p = s.find(first_label); p != none; p = s.find(first_label, p + 1)) {
    const size_t a = p + first_label.size(), b = skip(s, a, word);
    if (b == a) continue;
    const size_t c = past(s, b, second_label), d = skip(s, c, word);
    if (d == c) continue;
    first = s.substr(a, b - a), second = s.substr(c, d - c);
    return true;
  }
  return false;
}

// `type = 0x<n> (<type>), addr = ` or `type = <no type>, addr = `; the type, if any
Text data_type(Text s) {
  for (size_t p = s.find("type = "); p != none; p = s.find("type = ", p + 1)) {
    const size_t a = p + 7, h0 = past(s, a, "0x"), h = skip(s, h0, hex);
    if (const size_t from = past(s, h, " ("); h > h0 && from != none) {
      const size_t j = s.substr(0, dot_limit(s, from)).rfind("), addr = ");
      if (j != none && j >= from) return s.substr(from, j - from);
    }
    if (starts(s, a, "<no type>, addr = ")) return {};
  }
  return {};
}

// `<label><n>, addr = <section>:<offset>`, the section of four characters of a class
template <class Class>
bool sized_address(Text s, Text label, Class section_class, Text& size, Text& section, Text& offset) {
  for (size_t p = s.find(label); p != none; p = s.find(label, p + 1)) {
    const size_t a = p + label.size(), b = skip(s, a, digit);
    if (b == a) continue;
    const size_t c = past(s, b, ", addr = "), o0 = past(s, exactly(s, c, 4, section_class), ":"), o = skip(s, o0, digit);
    if (o == o0) continue;
    size = s.substr(a, b - a), section = s.substr(c, 4), offset = s.substr(o0, o - o0);
    return true;
  }
  return false;
}

// `addr = <XXXX>:<offset>` at `at`
bool address_at(Text s, size_t at, Text& section, Text& offset) {
  const size_t c = past(s, at, "addr = "), o0 = past(s, exactly(s, c, 4, hex), ":"), o = skip(s, o0, digit);
  if (o == o0) return false;
  section = s.substr(c, 4), offset = s.substr(o0, o - o0);
  return true;
}
bool data_address(Text s, Text& section, Text& offset) {
  for (size_t p = s.find("addr = "); p != none; p = s.find("addr = ", p + 1))
    if (address_at(s, p, section, offset)) return true;
  return false;
}

// `flags = <flags>, addr = <XXXX>:<offset>`, the flags up to the last such address
bool public_flags(Text s, Text& flags, Text& section, Text& offset) {
  for (size_t p = s.find("flags = "); p != none; p = s.find("flags = ", p + 1)) {
    const size_t from = p + 8;
    const Text reach = s.substr(0, dot_limit(s, from));
    for (size_t j = reach.rfind(", addr = "); j != none && j >= from; j = j ? reach.rfind(", addr = ", j - 1) : none)
      if (address_at(s, j + 2, section, offset)) {
        flags = s.substr(from, j - from);
        return true;
      }
  }
  return false;
}

// `   0x<index> | LF_<leaf> [size = <n>]`, then ` `<name>`` or not, the whole line
struct TypeRecord {
  Text index, leaf, name;
};
bool type_record(Text s, TypeRecord& r) {
  const size_t k = skip(s, 0, space), h0 = past(s, k, "0x"), h = skip(s, h0, hex);
  if (k == 0 || h == h0) return false;
  const size_t leaf = past(s, h, " | "), w0 = past(s, h, " | LF_"), w = skip(s, w0, word);
  if (w == w0) return false;
  const size_t n0 = past(s, w, " [size = "), n = skip(s, n0, digit);
  if (n == n0 || !starts(s, n, "]")) return false;
  r = {s.substr(h0, h - h0), s.substr(leaf, w - leaf), {}};
  // a name is up to the last backtick, which only blanks may follow
  const size_t from = past(s, n + 1, " `"), last = s.find_last_not_of(blanks);
  if (from != none && last >= from && s[last] == '`' && no_line_break(s.substr(from, last - from))) {
    r.name = s.substr(from, last - from);
    return true;
  }
  return all_space(s, n + 1);
}

// `- LF_MEMBER [name = `<name>`, Type = 0x<n><...>(<...>)?, offset = <n>,`
struct MemberFields {
  Text name, type, offset;
};
// the offset after a member's type: at its first comma, or after a parenthesis before it
Text member_offset(Text s, size_t at) {
  auto offset_at = [&](size_t p) -> Text {
    const size_t d0 = past(s, p, ", offset = "), d = skip(s, d0, digit);
    return d > d0 && starts(s, d, ",") ? s.substr(d0, d - d0) : Text{};
  };
  const size_t comma = std::min(s.find(',', at), s.size());
  if (const Text o = offset_at(comma); !o.empty()) return o;
  for (size_t r = comma; r-- > at;)
    if (s[r] == '(') {
      const size_t close = s.find(')', r + 1);
      if (close == none) continue;
      if (const Text o = offset_at(close + 1); !o.empty()) return o;
    }
  return {};
}
bool lf_member(Text s, MemberFields& r) {
  constexpr Text head = "- LF_MEMBER [name = `", type = "`, Type = 0x";
  for (size_t p = s.find(head); p != none; p = s.find(head, p + 1)) {
    const size_t from = p + head.size();
    const Text reach = s.substr(0, dot_limit(s, from));
    for (size_t j = reach.rfind(type); j != none && j >= from; j = j ? reach.rfind(type, j - 1) : none) {
      const size_t h = skip(s, j + type.size(), hex);
      if (h == j + type.size()) continue;
      if (const Text o = member_offset(s, h); !o.empty()) {
        r = {s.substr(from, j - from), s.substr(j + type.size(), h - j - type.size()), o};
        return true;
      }
    }
  }
  return false;
}

// `- LF_ENUMERATE [<name> = <-n>]`, the name up to the last ` = ` that such a value follows
bool lf_enumerate(Text s, Text& name, Text& value) {
  constexpr Text head = "- LF_ENUMERATE [";
  for (size_t p = s.find(head); p != none; p = s.find(head, p + 1)) {
    const size_t from = p + head.size();
    const Text reach = s.substr(0, dot_limit(s, from));
    for (size_t j = reach.rfind(" = "); j != none && j >= from; j = j ? reach.rfind(" = ", j - 1) : none) {
      const size_t a = j + 3, b0 = a + starts(s, a, "-"), b = skip(s, b0, digit);
      if (b > b0 && starts(s, b, "]")) {
        name = s.substr(from, j - from), value = s.substr(a, b - a);
        return true;
      }
    }
  }
  return false;
}

// `   <hex> virtual address`
Text virtual_address(Text s) {
  const size_t k = skip(s, 0, space), h = skip(s, k, hex);
  return k > 0 && h > k && starts(s, h, " virtual address") ? s.substr(k, h - k) : Text{};
}

// `<file> (<checksum kind>...)`, the whole line; the file is up to the last such parenthesis
bool file_line(Text s, Text& file) {
  if (s.empty() || space(s[0]) || s.back() != ')') return false;
  for (size_t j = s.rfind(" ("); j != none && j >= 1; j = s.rfind(" (", j - 1)) {
    const Text kind = s.substr(j + 2);
    const bool known = kind.starts_with("MD5") || kind.starts_with("SHA-1") || kind.starts_with("SHA-256") ||
                       kind.starts_with("no checksum");
    if (known && s.substr(j + 2, s.size() - 1 - (j + 2)).find(')') == none && no_line_break(s.substr(1, j - 1))) {
      file = s.substr(0, j);
      return true;
    }
  }
  return false;
}

// `   <XXXX>:<8 hex>-<8 hex>, line/addr entries = <n>`, the section
Text line_block(Text s) {
  const size_t k = skip(s, 0, space), a = past(s, exactly(s, k, 4, hex), ":"), b = past(s, exactly(s, a, 8, hex), "-"),
               count = past(s, exactly(s, b, 8, hex), ", line/addr entries = ");
  return k > 0 && count < s.size() && digit(s[count]) ? s.substr(k, 4) : Text{};
}

// The entries `<line> <8 hex>` of a line, each optionally marked ` !`, and `ASI`/`NSI` ones,
// found from left to right, each search going on where the last entry ended.
template <class Visit>
void line_entries(Text s, Visit visit) {
  size_t p = 0;
  while (p < s.size()) {
    size_t key_end = p;
    if (digit(s[p]))
      key_end = skip(s, p, digit);
    else if (starts(s, p, "ASI") || starts(s, p, "NSI"))
      key_end = p + 3;
    const size_t w = skip(s, key_end, space), h = key_end > p && w > key_end ? exactly(s, w, 8, hex) : none;
    if (h == none) {
      // a digit run that fails fails from any of its digits
      p = digit(s[p]) ? key_end : p + 1;
      continue;
    }
    visit(s.substr(p, key_end - p), s.substr(w, 8));
    p = starts(s, h, " !") ? h + 2 : h;
  }
}

bool kind_is(Text kind, std::initializer_list<Text> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

PdbutilView parse_dump(Text text) {
  PdbutilView v;
  if (text.empty()) return v;
  v.ok = true;
  Text section, pending_kind, pending_name;
  // the scopes open in a module's symbols, innermost last: kind and the offset of its end
  std::vector<std::pair<Text, uint32_t>> scopes;
  size_t proc = 0;                         // 1 + the index of the function whose symbols these are
  PdbutilView::Variable* local = nullptr;  // the S_LOCAL the S_DEFRANGE_* records describe
  uint32_t current_type = 0, current_list = 0, current_bit_field = 0;
  Text current_file;
  uint16_t block_section = 0;
  bool in_block = false;
  Text previous;
  for (size_t next = 0; next < text.size();) {
    const size_t end = std::min(text.find('\n', next), text.size());
    const Text line = text.substr(next, end - next);
    next = end + 1;
    // a heading is the line above a rule of '='
    if (line.find("=====") != none && line.find_first_not_of("= ") == none) {
      heading(previous, section);
      pending_kind = {};
      scopes.clear();
      proc = 0;
      local = nullptr;
      previous = {};
      continue;
    }
    previous = line;
    if (section == "Section Headers") {
      if (const Text va = virtual_address(line); !va.empty())
        v.section_va.push_back(static_cast<uint32_t>(to_unsigned(va, 16)));
    } else if (section == "Symbols" || section == "Global Symbols" || section == "Public Symbols") {
      if (line.starts_with("Mod ")) {
        scopes.clear();
        proc = 0;
        local = nullptr;
        pending_kind = {};
        continue;
      }
      if (SymbolRecord record; symbol_record(line, record)) {
        pending_kind = record.kind;
        // a name is between backticks; a label has its address after it
        const Text rest = record.rest;
        const size_t close = rest.rfind('`');
        pending_name = rest.size() > 1 && rest[0] == '`' && close > 0 ? rest.substr(1, close - 1) : Text{};
        while (!scopes.empty() && record.at > scopes.back().second) scopes.pop_back();
        if (scopes.empty()) proc = 0;
        if (!pending_kind.starts_with("S_DEFRANGE")) local = nullptr;
        if (section != "Symbols" || !proc) continue;
        PdbutilView::Function& f = v.functions[proc - 1];
        auto within = [&](Text kind) {
          return std::any_of(scopes.begin(), scopes.end(), [&](const auto& s) { return s.first == kind; });
        };
        if (kind_is(pending_kind, {"S_BPREL32", "S_REGREL32", "S_REGISTER", "S_LOCAL"})) {
          f.variables.push_back({std::string(pending_kind), std::string(pending_name), false, 0,
                                 within("S_INLINESITE"), within("S_BLOCK32"), 0});
          if (pending_kind == "S_LOCAL") local = &f.variables.back();
        } else if (local && pending_kind.starts_with("S_DEFRANGE")) {
          // one range from the frame pointer over the whole function: the offset is the place
          const bool frame_pointer = pending_kind.starts_with("S_DEFRANGE_FRAMEPOINTER_REL");
          local->frame_pointer = ++local->ranges == 1 && frame_pointer;
          if (const Text offset = at_offset(rest); local->frame_pointer && !offset.empty())
            local->offset = static_cast<int32_t>(to_signed(offset));
        }
        continue;
      }
      if (pending_kind.empty()) continue;
      const bool proc_record = kind_is(pending_kind, {"S_GPROC32", "S_LPROC32", "S_GPROC32_ID", "S_LPROC32_ID"});
      const bool data = kind_is(pending_kind, {"S_GDATA32", "S_LDATA32", "S_GTHREAD32", "S_LTHREAD32"});
      if (section == "Symbols" && kind_is(pending_kind, {"S_BLOCK32", "S_INLINESITE", "S_THUNK32", "S_SEPCODE"}) &&
          !scopes.empty())
        if (const Text scope_end = after(line, "end = ", digit); !scope_end.empty())
          scopes.push_back({pending_kind, static_cast<uint32_t>(to_unsigned(scope_end))});
      Text size, section_part, offset, flags, local_register, parameter_register;
      if (ProcAddress a; proc_record && proc_address(line, a)) {
        v.functions.push_back({std::string(pending_name), address(a.section, a.offset),
                               static_cast<uint32_t>(to_unsigned(a.size)), {}, {}, {}, {}});
        if (section == "Symbols") {
          scopes = {{pending_kind, static_cast<uint32_t>(to_unsigned(a.end))}};
          proc = v.functions.size();
        }
        pending_kind = "proc flags";
      } else if (pending_kind == "proc flags") {
        const size_t at = line.find("flags = ");
        if (at != none && !v.functions.empty()) v.functions.back().flags = line.substr(at + 8);
        pending_kind = {};
      } else if (pending_kind == "S_THUNK32" && sized_address(line, "size = ", digit, size, section_part, offset)) {
        v.thunks.push_back({std::string(pending_name), address(section_part, offset),
                            static_cast<uint32_t>(to_unsigned(size)), {}, {}, {}, {}});
        pending_kind = {};
      } else if (data && data_address(line, section_part, offset)) {
        const PdbutilView::Address a = address(section_part, offset);
        (section == "Symbols" ? v.module_data : v.globals)
            .push_back({std::string(pending_kind), std::string(pending_name), a, std::string(data_type(line))});
        pending_kind = {};
      } else if (pending_kind == "S_PUB32" && public_flags(line, flags, section_part, offset)) {
        const PdbutilView::Address a = address(section_part, offset);
        v.publics.push_back({std::string(pending_name), a, flags.find("function") != none});
        pending_kind = {};
      } else if (proc && pending_kind == "S_FRAMEPROC" &&
                 word_pair(line, "local fp reg = ", ", param fp reg = ", local_register, parameter_register)) {
        v.functions[proc - 1].local_frame_register = local_register;
        v.functions[proc - 1].parameter_frame_register = parameter_register;
        pending_kind = {};
      } else if (proc && kind_is(pending_kind, {"S_BPREL32", "S_REGREL32"}) && !(offset = at_offset(line)).empty()) {
        PdbutilView::Variable& variable = v.functions[proc - 1].variables.back();
        variable.frame_pointer = pending_kind == "S_BPREL32";
        variable.offset = static_cast<int32_t>(to_signed(offset));
        pending_kind = {};
      } else if (local && pending_kind == "S_DEFRANGE_FRAMEPOINTER_REL" && local->frame_pointer &&
                 !(offset = at_offset(line)).empty()) {
        local->offset = static_cast<int32_t>(to_signed(offset));
        pending_kind = {};
      }
    } else if (section == "Types (TPI Stream)") {
      if (TypeRecord record; type_record(line, record)) {
        current_type = static_cast<uint32_t>(to_unsigned(record.index, 16));
        current_list = record.leaf == "LF_FIELDLIST" ? current_type : 0;
        current_bit_field = record.leaf == "LF_BITFIELD" ? current_type : 0;
        if (kind_is(record.leaf, {"LF_STRUCTURE", "LF_CLASS", "LF_UNION", "LF_ENUM"}))
          v.types[current_type] = {std::string(record.leaf), std::string(record.name), 0, 0, false};
        else
          current_type = 0;
        continue;
      }
      if (current_list) {
        Text name, value;
        if (MemberFields m; lf_member(line, m))
          v.members[current_list].push_back({std::string(m.name), to_unsigned(m.offset, 10, "stoull"),
                                             static_cast<uint32_t>(to_unsigned(m.type, 16))});
        else if (lf_enumerate(line, name, value))
          v.enumerators[current_list].push_back({std::string(name), to_unsigned(value, 10, "stoull")});
        continue;
      }
      if (current_bit_field)
        if (const Text bit = after(line, "bit offset = ", digit); !bit.empty())
          v.bit_offsets[current_bit_field] = static_cast<uint32_t>(to_unsigned(bit));
      if (!current_type) continue;
      PdbutilView::Type& t = v.types[current_type];
      if (const Text list = after(line, "field list: 0x", hex); !list.empty())
        t.field_list = static_cast<uint32_t>(to_unsigned(list, 16));
      if (line.find("forward ref") != none) t.forward = true;
      if (const Text size = after(line, "sizeof ", digit); !size.empty()) t.size = to_unsigned(size, 10, "stoull");
    } else if (section == "Lines") {
      if (line.starts_with("Mod ")) {
        in_block = false;
        continue;
      }
      if (file_line(line, current_file)) {
        in_block = false;
        continue;
      }
      if (const Text block = line_block(line); !block.empty()) {
        block_section = static_cast<uint16_t>(to_unsigned(block, 16));
        in_block = true;
        continue;
      }
      if (!in_block) continue;
      line_entries(line, [&](Text number, Text offset) {
        if (number == "ASI" || number == "NSI") return;
        v.lines.push_back({static_cast<uint32_t>(to_unsigned(number)),
                           {block_section, static_cast<uint32_t>(to_unsigned(offset, 16))},
                           std::string(current_file)});
      });
    }
  }
  return v;
}

}  // namespace

PdbutilView read_with_pdbutil(const std::string& pdb) {
  const char* tool = std::getenv("ZELK_LLVM_PDBUTIL");
  return parse_dump(run(std::string(tool && *tool ? tool : ZELK_LLVM_PDBUTIL_PATH) +
                        " dump -section-headers -symbols -globals -publics -types -l '" + pdb + "' 2>/dev/null"));
}

}  // namespace zelk::test
