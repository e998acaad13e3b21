/*
 * Renders a parsed type as a one-line C declaration. print_declaration parses the type and
 * field-name bytes, and declaration then hands the tree to a Printer, which works from the
 * outermost type inward, wrapping the text so far in stars, brackets and argument lists until it
 * reaches a type word to put in front. The Printer carries state, namely the field names and a
 * tag, and the first body or function to need them uses them up. The C entry point copies the line
 * into a caller's buffer.
 */
#include "types/type_printer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/guarded.h"
#include "zelk/host_typelib.h"

namespace zelk::types {

namespace {

// The position is the register number in an argument location, so the order must not change: 0 is
// eax, 8 is r8 and 16 is al.
constexpr std::array<const char*, 35> kRegisters = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "r8", "r9", "r10", "r11",
    "r12", "r13", "r14", "r15", "al", "cl", "dl", "bl", "ah", "ch", "dh", "bh",
    "spl", "bpl", "sil", "dil", "ip", "es", "cs", "ss", "ds", "fs", "gs"};

// Integers by base code 2..7 and sub-kind (default, signed, unsigned, 0x30).
constexpr const char* kIntegers[6][4] = {
    {"signed char", "signed char", "unsigned char", "char"},
    {"short", "short", "unsigned short", "short"},
    {"long", "long", "unsigned long", "long"},
    {"__int64", "__int64", "unsigned __int64", "__int64"},
    {"__int128", "__int128", "unsigned __int128", "__int128"},
    {"int", "int", "unsigned int", "int"},
};

const char* basic_name(const TypeNode& t) {
  // Bits 4 and 5 select the variant and the low four bits the base type: atom 0x22 has base 2 and
  // variant 2, so it reads unsigned char. An integer node must have a base of 2 to 7, or the table
  // is indexed out of bounds.
  unsigned sub = (t.atom >> 4) & 3;
  switch (t.kind) {
    case Kind::void_: return "void";
    case Kind::integer: return kIntegers[(t.atom & 0x0F) - 2][sub];
    case Kind::boolean: {
      constexpr const char* names[4] = {"_BOOL", "bool", "_BOOL2", "_BOOL4"};
      return names[sub];
    }
    case Kind::floating: {
      constexpr const char* names[4] = {"float", "double", "long double", "_Float16"};
      return names[sub];
    }
    default: return "_UNKNOWN";
  }
}

// Gives the words that go before the function's name. 0x40 shares __cdecl with 0x30; what sets it
// apart, the trailing ellipsis, is added by Printer::function. A value without a word here prints
// its number, such as __cc90.
std::string convention_word(const TypeNode& f) {
  std::string out = (f.atom & 0x30) == 0x20 ? "__far " : "";
  switch (f.cc_nibble()) {
    case 0x30: case 0x40: out += "__cdecl"; break;
    case 0x50: out += "__stdcall"; break;
    case 0x60: out += "__pascal"; break;
    case 0x70: out += "__fastcall"; break;
    case 0x80: out += "__thiscall"; break;
    case 0xF0: out += "__usercall"; break;
    case 0x00: case 0x10: case 0x20: break;
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "__cc%02X", f.cc_nibble());
      out += buf;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string location_text(const ArgLocation& loc) {
  if (loc.reg1 < 0) return {};
  std::string r = register_name(loc.reg1);
  // With two registers the second goes first: reg1 0 and reg2 2 give @<edx:eax>.
  if (loc.reg2 >= 0) r = register_name(loc.reg2) + ":" + r;
  return "@<" + r + ">";
}

// Below 10 the decimal and hex forms look alike, so the prefix is dropped: 9 stays 9, and 10
// becomes 0xA.
std::string number_text(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, v < 10 ? "%u" : "0x%X", v);
  return buf;
}

// Adds the space only between two non-empty parts, so unnamed members and parameters leave no
// stray blanks.
std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + " " + std::string(b);
}

// One object prints one declaration: its names and tag are spent on the way, so it must not be
// reused for a second.
class Printer {
 public:
  // tag: the name a structure, union or enum body at the top takes.
  explicit Printer(std::span<const std::string> fields, std::string tag = {})
      : fields_(fields), tag_(std::move(tag)) {}

  // d is the declarator built so far, starting as the name. For a pointer to an array of three
  // ints, p becomes *p, then (*p), then (*p)[3], and last int goes in front. inherited carries an
  // array's qualifiers down to its elements; parens tells a function that it is reached through a
  // pointer.
  std::string decl(const TypeNode& t, std::string d, uint8_t inherited, bool parens = false) {
    uint8_t mods = t.mods | inherited;
    switch (t.kind) {
      case Kind::pointer: return pointer(t, std::move(d), mods);
      case Kind::array: return array(t, std::move(d), mods);
      case Kind::function: return function(t, std::move(d), mods, parens);
      default: break;
    }
    std::string base = qualifiers(mods);
    base = joined(base, leaf(t));
    // The width follows the name, as in unsigned int f : 3; an unnamed bit field keeps just the
    // type and the width.
    if (t.kind == Kind::bitfield) return joined(base, d) + " : " + std::to_string(t.width);
    return joined(base, d);
  }

 private:
  static std::string qualifiers(uint8_t mods) {
    std::string q = modifier_words(mods);
    // modifier_words puts a space before each word; the first is dropped here because the text
    // starts with it.
    return q.empty() ? q : q.substr(1);
  }

  // The type word(s) of a type that is not a pointer, array or function.
  std::string leaf(const TypeNode& t) {
    switch (t.kind) {
      case Kind::struct_ref: return "struct " + t.name;
      case Kind::union_ref: return "union " + t.name;
      case Kind::enum_ref: return "enum " + t.name;
      case Kind::typedef_ref: return t.name;
      case Kind::struct_body: case Kind::union_body: return body(t);
      case Kind::enum_body: return enum_body(t);
      case Kind::bitfield: {
        constexpr const char* units[4] = {"int", "char", "short", "long"};
        std::string u = units[(t.atom >> 4) & 3];
        return t.is_unsigned ? "unsigned " + u : u;
      }
      default: return basic_name(t);
    }
  }

  // Hands out the names once and leaves none behind. They belong to the first body or function
  // reached, so a struct nested in it prints its members unnamed instead of repeating the outer
  // names.
  std::span<const std::string> take_fields() {
    auto f = fields_;
    fields_ = {};
    return f;
  }

  static std::string field(std::span<const std::string> names, size_t i) {
    // Fewer names than members is allowed; the rest print without one.
    return i < names.size() ? names[i] : std::string();
  }

  std::string body(const TypeNode& t) {
    auto names = take_fields();
    std::string out = t.kind == Kind::union_body ? "union" : "struct";
    // The exchange clears the tag, so a body nested inside this one does not take the same name.
    if (!tag_.empty()) out += " " + std::exchange(tag_, {});
    out += " {";
    for (size_t i = 0; i < t.children.size(); ++i)
      out += " " + decl(t.children[i], field(names, i), 0) + ";";
    return out + " }";
  }

  std::string enum_body(const TypeNode& t) {
    auto names = take_fields();
    std::string out = "enum";
    if (!tag_.empty()) out += " " + std::exchange(tag_, {});
    if (t.size_code) {
      // Indexed by the size code, so 3 gives the suffix : __int32. Code 0 is handled above and
      // prints no suffix.
      constexpr const char* by_code[8] = {"", "__int8", "__int16", "__int32", "__int64",
                                          "__int128", "__int256", "__int512"};
      out += std::string(" : ") + by_code[t.size_code];
    }
    out += " {";
    for (size_t i = 0; i < t.values.size(); ++i)
      out += std::string(i ? ", " : " ") + field(names, i) + " = " + number_text(t.values[i]);
    return out + " }";
  }

  std::string pointer(const TypeNode& t, std::string d, uint8_t mods) {
    std::string nd = "*" + qualifiers(mods);
    // A qualified pointer needs a space before its name, as in *const p, while stars of nested
    // pointers stay together, as in **p.
    if (!d.empty()) nd += (mods ? " " : "") + d;
    if (t.children.empty()) return std::string("_UNKNOWN ") + nd;
    const TypeNode& target = t.children[0];
    // Brackets bind tighter than the star: without parentheses, *p[3] would be an array of
    // pointers. For a function target the parentheses are left to function(), because the calling
    // convention has to go inside them.
    if (target.kind == Kind::array) nd = "(" + nd + ")";
    return decl(target, nd, 0, target.kind == Kind::function);
  }

  std::string array(const TypeNode& t, std::string d, uint8_t mods) {
    // Appending before descending puts the outer dimension first: an array of 2 arrays of 3 ints
    // gives a[2][3].
    d += "[" + std::to_string(t.count) + "]";
    // Qualifiers of an array are those of its elements.
    return decl(t.children[0], d, mods);
  }

  std::string function(const TypeNode& t, std::string d, uint8_t mods, bool parens) {
    // Taken before the return type is printed, so a returned function pointer cannot use up this
    // function's parameter names.
    auto names = take_fields();
    bool special = t.cc_nibble() == 0xF0;
    std::string core = joined(convention_word(t), d);
    // Location 0 belongs to the return value and goes right after the name, inside any
    // parentheses: __usercall f@<eax>(int a@<ecx>).
    if (special && !t.locations.empty()) core += location_text(t.locations[0]);
    if (parens) core = "(" + core + ")";
    std::string args = "(";
    // Empty parentheses mean the arguments are unknown; a known but empty list prints void further
    // down.
    if (!t.has_arg_list) {
      args += ")";
    } else {
      for (size_t i = 1; i < t.children.size(); ++i) {
        if (i > 1) args += ", ";
        // Child 0 is the return type, so child i takes name i - 1 but location i. A fresh Printer
        // keeps names and tag out of the argument's own type.
        std::string arg = Printer({}).decl(t.children[i], field(names, i - 1), 0);
        if (special && i < t.locations.size()) arg += location_text(t.locations[i]);
        args += arg;
      }
      if (t.cc_nibble() == 0x40) args += t.children.size() > 1 ? ", ..." : "...";
      else if (t.children.size() == 1) args += "void";
      args += ")";
    }
    // A qualified function type is a qualified member function.
    args += modifier_words(mods);
    // The finished text is now the declarator of the return type, so a function returning a
    // pointer gets its star in front of the name.
    return decl(t.children[0], core + args, 0);
  }

  std::span<const std::string> fields_;
  std::string tag_;
};

}  // namespace

std::string register_name(int reg) {
  if (reg >= 0 && static_cast<size_t>(reg) < kRegisters.size()) return kRegisters[reg];
  // A number past the table still prints, for example 35 as r35.
  return "r" + std::to_string(reg);
}

std::string modifier_words(uint8_t mods) {
  std::string out;
  if (mods & kConst) out += " const";
  if (mods & kVolatile) out += " volatile";
  return out;
}

std::string declaration(const TypeNode& type, std::string_view name,
                        std::span<const std::string> fields) {
  // For a body the name becomes the tag and the declarator stays empty, giving struct s { int x; }
  // rather than struct { int x; } s.
  if (type.is_body()) return Printer(fields, std::string(name)).decl(type, {}, 0);
  return Printer(fields).decl(type, std::string(name), 0);
}

// Fails if either the type or the field names do not parse, so a caller never gets a line with the
// names silently dropped.
std::optional<std::string> print_declaration(std::span<const uint8_t> type, std::string_view name,
                                             std::span<const uint8_t> fields) {
  auto t = parse_type(type);
  if (!t) return std::nullopt;
  auto names = parse_fields(fields);
  if (!names) return std::nullopt;
  return declaration(*t, name, *names);
}

}  // namespace zelk::types

extern "C" {

// 0 when buf holds the whole line; -1 for a malformed type or field names (buf empty), -2
// when the line is longer than buf (buf holds its start).
ZELK_HOST_API int host_print_type_line(char* buf, size_t size, host_type_library_t* type_library,
                                       const uint8_t* type, const char* name, const char* cmt,
                                       const uint8_t* fields, const uint8_t* fieldcmts) {
  using namespace zelk::types;
  using zelk::guarded;
  if (!buf || size == 0) return -1;
  buf[0] = 0;
  return guarded(-1, [&] {
    auto line = print_declaration(c_bytes(type), name ? name : "", c_bytes(fields));
    if (!line) return -1;
    // The comment is added before the length is measured, so it can be what makes the line too
    // long and the result -2.
    if (cmt && *cmt) *line += std::string("  // ") + cmt;
    // One byte is kept for the NUL: with size 8, a line of 7 characters fits and returns 0, while
    // one of 8 is cut to 7 and returns -2.
    size_t n = std::min(line->size(), size - 1);
    std::memcpy(buf, line->data(), n);
    buf[n] = 0;
    return n == line->size() ? 0 : -2;
  });
}

}
