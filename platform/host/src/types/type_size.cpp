/*
 * Measures decoded type strings in bytes. type_size starts size_of at depth 0, which answers the
 * plain kinds itself and passes names to named_size; that asks the structure and enumeration
 * tables first, then parses the string in the local type library and returns to size_of one level
 * deeper. ends_in_structure follows typedefs under the same depth limit. An array element or body
 * member of unknown size makes the whole answer nullopt. Of the C entry points, three look only at
 * the first byte and one goes through the parser.
 */
#include "types/type_size.h"

#include "core/guarded.h"
#include "database/database.h"
#include "types/enums.h"
#include "types/structures.h"
#include "types/type_library.h"

namespace zelk::types {

namespace {

// Typedef chains may loop; deeper than this counts as unknown.
constexpr int kMaxResolve = 32;

std::optional<uint64_t> size_of(const TypeNode& t, int depth);

// In the size computation depth grows only here, by one for each library entry followed, so a
// typedef leading back to itself ends as nullopt once depth passes kMaxResolve.
std::optional<uint64_t> named_size(std::string_view name, Kind kind, int depth) {
  if (depth > kMaxResolve) return std::nullopt;
  if (kind == Kind::struct_ref || kind == Kind::union_ref) {
    // A name the structure table lacks is not yet unknown: it falls through to the local type
    // library.
    if (const Structure* s = structs().get(structs().by_name(name))) return structs().size(*s);
  } else if (kind == Kind::enum_ref) {
    if (const Enumeration* e = enums().get(enums().by_name(name))) {
      uint32_t w = enums().width(*e);
      // A width of 0 ends the search as unknown; the library is not tried for an enumeration the
      // table has.
      if (w) return w;
      return std::nullopt;
    }
  }
  const NamedType* nt = local_types().find(name, kNamedTypeName);
  if (!nt) return std::nullopt;
  auto t = parse_type({reinterpret_cast<const uint8_t*>(nt->type.data()), nt->type.size()});
  if (!t) return std::nullopt;
  return size_of(*t, depth + 1);
}

std::optional<uint64_t> size_of(const TypeNode& t, int depth) {
  switch (t.kind) {
    case Kind::void_: return 0;
    case Kind::integer: {
      constexpr uint64_t sizes[] = {1, 2, 4, 8, 16};
      unsigned code = t.atom & 0x0F;
      // Code 7 is int, whose size the database sets, with 4 when it holds none. Codes 2 to 6 index
      // the table: code 5 reads sizes[3], 8 bytes.
      if (code == 7) return db().info().int_size ? db().info().int_size : 4;
      return sizes[code - 2];
    }
    case Kind::boolean: {
      constexpr std::optional<uint64_t> sizes[] = {std::nullopt, 1, 2, 4};
      // The sub-kind is the index: 0x28 gives 2 and so 2 bytes, plain 0x08 gives 0 and no fixed
      // size.
      return sizes[(t.atom >> 4) & 3];
    }
    case Kind::floating: {
      switch (t.atom & 0x30) {
        case 0x00: return 4;
        case 0x10: return 8;
        case 0x20: return db().processor().tbyte_size;
        default: return 2;
      }
    }
    // The target is not looked at, so a pointer to an unknown type, or one without a target, still
    // has a size.
    case Kind::pointer: return kPointerSize;
    case Kind::array: {
      auto e = size_of(t.children[0], depth);
      if (!e) return std::nullopt;
      return *e * t.count;
    }
    case Kind::struct_ref: case Kind::union_ref: case Kind::enum_ref: case Kind::typedef_ref:
      return named_size(t.name, t.kind, depth);
    case Kind::struct_body: case Kind::union_body: {
      uint64_t total = 0;
      for (const TypeNode& m : t.children) {
        auto s = size_of(m, depth);
        if (!s) return std::nullopt;
        // Members of 4 and 8 bytes give 12 for a structure and 8 for a union.
        total = t.kind == Kind::union_body ? std::max(total, *s) : total + *s;
      }
      return total;
    }
    case Kind::enum_body:
      if (!t.size_code) return std::nullopt;
      // Code 1 means 1 byte and code 3 means 4; code 0 carries no width.
      return uint64_t(1) << (t.size_code - 1);
    case Kind::bitfield: {
      switch (t.atom & 0x30) {
        case 0x00: return db().info().int_size ? db().info().int_size : 4;
        case 0x10: return 1;
        case 0x20: return 2;
        default: return 4;
      }
    }
    case Kind::function: case Kind::unknown: return std::nullopt;
  }
  return std::nullopt;
}

bool structure_like(const TypeNode& t, int depth) {
  switch (t.kind) {
    case Kind::struct_ref: case Kind::union_ref: case Kind::struct_body: case Kind::union_body:
      return true;
    case Kind::array: return structure_like(t.children[0], depth);
    case Kind::typedef_ref: {
      if (depth > kMaxResolve) return false;
      // Being in the structure table settles it; only other names need their definition parsed.
      if (structs().by_name(t.name) != NO_NODE) return true;
      const NamedType* nt = local_types().find(t.name, kNamedTypeName);
      if (!nt) return false;
      auto r = parse_type({reinterpret_cast<const uint8_t*>(nt->type.data()), nt->type.size()});
      return r && structure_like(*r, depth + 1);
    }
    default: return false;
  }
}

}  // namespace

std::optional<uint64_t> type_size(const TypeNode& type) { return size_of(type, 0); }

bool ends_in_structure(const TypeNode& type) { return structure_like(type, 0); }

bool is_data_type(const TypeNode& type) {
  return type.kind != Kind::void_ && type.kind != Kind::function && type.kind != Kind::unknown;
}

}  // namespace zelk::types

extern "C" {

// The mask drops const and volatile, so 0x6D still counts as an enum. A typedef (0x3D) answers
// false whatever it names.
ZELK_HOST_API bool host_type_is_enum(const uint8_t* type) {
  return type && (type[0] & 0x3F) == 0x2D;
}

ZELK_HOST_API bool host_type_is_struct(const uint8_t* type) {
  return type && (type[0] & 0x3F) == 0x0D;
}

ZELK_HOST_API bool host_type_is_union(const uint8_t* type) {
  return type && (type[0] & 0x3F) == 0x1D;
}

// Under a user-defined convention every value needs a location the host can size; one it
// cannot size (an unknown named type, a malformed string) is written as a placeholder.
ZELK_HOST_API bool host_type_needs_placeholder(const uint8_t* type) {
  using namespace zelk::types;
  using zelk::guarded;
  // A null or empty string does not parse and so needs a placeholder, as does a function, which
  // has no size. void needs none.
  return guarded(true, [&] {
    auto t = parse_type(c_bytes(type));
    if (!t) return true;
    if (t->kind == Kind::void_) return false;
    return !type_size(*t).has_value();
  });
}

}
