/*
 * Turns an encoded type string into a tree of TypeNode by recursive descent. Parser::type reads
 * the first byte, splits off modifiers and sub-kind, and hands arrays, functions and named kinds
 * to their own readers, which call type again for the parts inside. They share one cursor that
 * only moves forward, so parts must be read in exactly the encoded order. A failure at any level
 * returns nullopt up to parse_type, and no partial tree gets out.
 */
#include "types/type_string.h"

#include <cstring>

#include "types/type_codes.h"

namespace zelk::types {

namespace {

// Deeper nesting than this is taken as a malformed string rather than risking the stack.
constexpr int kMaxDepth = 200;

class Parser {
 public:
  explicit Parser(std::span<const uint8_t> bytes) : in_(bytes) {}

  // Bytes left after a complete type are an error: 0x32 alone is a char, 0x32 0x32 is refused.
  std::optional<TypeNode> whole() {
    auto t = type(0);
    if (!t || !in_.at_end()) return std::nullopt;
    return t;
  }

 private:
  // Reads one type and leaves the cursor just behind it. Each nested call passes depth + 1, which
  // is what keeps kMaxDepth effective.
  std::optional<TypeNode> type(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto first = in_.next();
    if (!first) return std::nullopt;
    TypeNode t;
    t.mods = *first & kModifiers;
    // With the modifiers gone, later tests can compare atom directly; 0x72 becomes atom 0x32 with
    // kConst in mods.
    t.atom = *first & ~kModifiers;
    uint8_t base = t.atom & 0x0F, sub = t.atom & 0x30;
    switch (base) {
      case 0x00: t.kind = Kind::unknown; return t;
      case 0x01: t.kind = Kind::void_; return t;
      case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
        t.kind = Kind::integer;
        return t;
      case 0x08: t.kind = Kind::boolean; return t;
      case 0x09: t.kind = Kind::floating; return t;
      case 0x0A:
        t.kind = Kind::pointer;
        // A target can be missing only where the string ends; anywhere else the next byte is taken
        // as its start.
        if (!in_.at_end()) {
          auto target = type(depth + 1);
          if (!target) return std::nullopt;
          t.children.push_back(std::move(*target));
        }
        return t;
      case 0x0B: return array(std::move(t), sub, depth);
      case 0x0C: return function(std::move(t), sub, depth);
      case 0x0D: return named(std::move(t), sub, depth);
      case 0x0E: {
        t.kind = Kind::bitfield;
        auto v = in_.dt();
        if (!v) return std::nullopt;
        // A value of 7 is a width of 3, unsigned; 6 is the same width, signed.
        t.width = *v >> 1;
        t.is_unsigned = *v & 1;
        return t;
      }
      default: return std::nullopt;
    }
  }

  std::optional<TypeNode> array(TypeNode t, uint8_t sub, int depth) {
    t.kind = Kind::array;
    if (sub == 0x10) {
      auto n = in_.dt();
      if (!n) return std::nullopt;
      t.count = *n;
    } else if (sub == 0x00) {
      // This form carries a base besides the count. long_dimension records which form was read,
      // since the count alone does not tell.
      auto dim = in_.array_dimension();
      if (!dim) return std::nullopt;
      t.count = dim->first;
      t.array_base = dim->second;
      t.long_dimension = true;
    } else {
      return std::nullopt;
    }
    auto element = type(depth + 1);
    if (!element) return std::nullopt;
    t.children.push_back(std::move(*element));
    return t;
  }

  // Reads one or two bytes. 0x03 is register 2 alone; 0x83 0x01 is a pair with register 2 as the
  // high half and register 0 as the low one. The second byte of a pair must be below 0x80.
  std::optional<ArgLocation> location() {
    auto b = in_.next();
    if (!b) return std::nullopt;
    ArgLocation loc;
    if (*b == 0x80) return loc;
    if (*b < 0x80) {
      loc.reg1 = *b - 1;
      return loc;
    }
    auto low = in_.next();
    if (!low || *low >= 0x80) return std::nullopt;
    loc.reg2 = *b - 0x81;
    loc.reg1 = *low - 1;
    return loc;
  }

  std::optional<TypeNode> function(TypeNode t, uint8_t sub, int depth) {
    if (sub == 0x30) return std::nullopt;
    t.kind = Kind::function;
    auto cc = in_.next();
    if (!cc) return std::nullopt;
    t.cc = *cc;
    bool special = t.cc_nibble() == 0xF0;
    auto result = type(depth + 1);
    if (!result) return std::nullopt;
    t.children.push_back(std::move(*result));
    // Each location directly follows its type, so locations[i] belongs to children[i], with the
    // result at index 0.
    if (special) {
      auto loc = location();
      if (!loc) return std::nullopt;
      t.locations.push_back(*loc);
    }
    // This convention has no count byte, so reading one would take bytes of whatever follows. The
    // flag separates it from a function with zero arguments.
    if (t.cc_nibble() == 0x20) {
      t.has_arg_list = false;
      return t;
    }
    auto n = in_.dt();
    if (!n) return std::nullopt;
    for (uint32_t i = 0; i < *n; ++i) {
      auto arg = type(depth + 1);
      if (!arg) return std::nullopt;
      t.children.push_back(std::move(*arg));
      if (special) {
        auto loc = location();
        if (!loc) return std::nullopt;
        t.locations.push_back(*loc);
      }
    }
    return t;
  }

  std::optional<TypeNode> named(TypeNode t, uint8_t sub, int depth) {
    if (sub == 0x30) {
      t.kind = Kind::typedef_ref;
      auto name = in_.name();
      if (!name) return std::nullopt;
      t.name = std::move(*name);
      return t;
    }
    auto n = in_.dt();
    if (!n) return std::nullopt;
    if (sub == 0x20) return enumeration(std::move(t), *n);
    bool is_union = sub == 0x10;
    if (*n == 0) {
      // After dt(0) only the end of the string tells an empty body from a reference, so inside a
      // longer type dt(0) is read as a reference.
      if (in_.at_end()) {  // a body without members
        t.kind = is_union ? Kind::union_body : Kind::struct_body;
        return t;
      }
      auto name = in_.name();
      if (!name) return std::nullopt;
      t.kind = is_union ? Kind::union_ref : Kind::struct_ref;
      t.name = std::move(*name);
      return t;
    }
    t.kind = is_union ? Kind::union_body : Kind::struct_body;
    // The low three bits are the alignment and the rest the member count: 18 is two members with
    // alignment 2.
    t.alignment = *n & 7;
    for (uint32_t i = 0, members = *n >> 3; i < members; ++i) {
      auto m = type(depth + 1);
      if (!m) return std::nullopt;
      t.children.push_back(std::move(*m));
    }
    return t;
  }

  std::optional<TypeNode> enumeration(TypeNode t, uint32_t n) {
    // dt(0) is a reference by name, except for an enum without constants: dt(0) and its
    // size byte as the last byte of the string.
    auto rest = in_.rest();
    // This only looks ahead; the size byte is still read by next() below.
    bool empty_body = n == 0 && rest.size() == 1 && rest[0] >= 0x80 && rest[0] <= 0x87;
    if (n == 0 && !empty_body) {
      auto name = in_.name();
      if (!name) return std::nullopt;
      t.kind = Kind::enum_ref;
      t.name = std::move(*name);
      return t;
    }
    t.kind = Kind::enum_body;
    auto size = in_.next();
    if (!size || (*size & 0xF8) != 0x80) return std::nullopt;
    t.size_code = *size & 7;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
      auto d = in_.delta();
      if (!d) return std::nullopt;
      // Constants are stored as steps from the previous one: 5, 1, 4 become 5, 6, 10. The sum
      // wraps at 32 bits.
      value += *d;
      t.values.push_back(value);
    }
    return t;
  }

  ByteCursor in_;
};

}  // namespace

std::optional<TypeNode> parse_type(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return Parser(bytes).whole();
}

// An empty string is valid and gives an empty list, while one bad name discards them all.
std::optional<std::vector<std::string>> parse_fields(std::span<const uint8_t> bytes) {
  ByteCursor in(bytes);
  std::vector<std::string> names;
  while (!in.at_end()) {
    auto name = in.name();
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

// The result is a view of the caller's text, not a copy, and ends before the first zero byte.
std::span<const uint8_t> c_bytes(const uint8_t* text) {
  if (!text) return {};
  return {text, std::strlen(reinterpret_cast<const char*>(text))};
}

}  // namespace zelk::types
