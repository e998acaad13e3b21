// What the model reads of a type record: a UDT's facts, the references a type makes, its
// length, and whether a reference leads to a type at all.
#include "model/types/type_streams.h"

#include <algorithm>

#include "model/base/byte_reader.h"
#include "model/base/simple_types.h"
#include "model/types/leaf_kinds.h"
#include "model/types/record_kinds.h"

namespace zelk::pdb {

// Whether a type index is a simple type, through modifiers (read as they lie: a modifier is
// never a forward reference).
bool TypeStreams::integral_underlying(uint32_t index) const {
  for (int depth = 0; depth < max_type_depth; ++depth) {
    if (index < first_type_index) return true;
    ByteReader r(tpi_.content(index));
    if (tpi_.kind(index) != lf_modifier || !r.u32(index)) return false;
  }
  return false;
}

bool TypeStreams::read_udt(uint32_t index, UdtRecord& out) const {
  uint16_t leaf = tpi_.kind(index);
  if (!is_udt_leaf(leaf)) return false;
  ByteReader r(tpi_.content(index));
  out = UdtRecord();
  out.leaf = leaf;
  uint16_t count;
  uint32_t derived;
  Constant size;
  switch (leaf) {
    case lf_class: case lf_structure: case lf_interface:
      if (!r.u16(count) || !r.u16(out.options) || !r.u32(out.field_list) || !r.u32(derived) ||
          !r.u32(out.vshape) || !r.numeric(size))
        return false;
      break;
    case lf_union:
      if (!r.u16(count) || !r.u16(out.options) || !r.u32(out.field_list) || !r.numeric(size))
        return false;
      break;
    case lf_enum:
      out.is_enum = true;
      if (!r.u16(count) || !r.u16(out.options) || !r.u32(out.underlying) || !r.u32(out.field_list))
        return false;
      break;
    case lf_class2: case lf_structure2: case lf_interface2: {
      // The same facts as LF_CLASS with a 32-bit property word; the member count follows
      // the type indexes.
      uint32_t options;
      if (!r.u32(options) || !r.u32(out.field_list) || !r.u32(derived) || !r.u32(out.vshape) ||
          !r.u16(count) || !r.numeric(size))
        return false;
      out.options = static_cast<uint16_t>(options);
      break;
    }
    case lf_union2: {
      uint32_t options;
      if (!r.u32(options) || !r.u32(out.field_list) || !r.u16(count) || !r.numeric(size))
        return false;
      out.options = static_cast<uint16_t>(options);
      break;
    }
  }
  out.size = size.is_signed && static_cast<int64_t>(size.bits) < 0 ? 0 : size.bits;
  // An enum's underlying type is a simple one (perhaps modified), a vtable shape an
  // LF_VTSHAPE: anything else is damage, which could lead a walk back round to the type.
  if (out.is_enum && !integral_underlying(out.underlying)) {
    out.underlying = 0;
    out.damaged = true;
  }
  if (out.vshape != 0 && tpi_.kind(out.vshape) != lf_vtshape) {
    out.vshape = 0;
    out.damaged = true;
  }
  // A field list that is not one (the record itself, another UDT) gives no members; the
  // reference is counted as damage where the types are indexed.
  if (!names_right_kind(tpi_, out.field_list, Referent::field_list)) {
    out.field_list = 0;
    out.foreign_field_list = true;
  }
  if (!r.cstring(out.name)) return false;
  if (out.options & 0x0200) r.cstring(out.unique_name);
  return true;
}

uint32_t TypeStreams::resolve(uint32_t index) const {
  return tpi_.contains(index) ? canonical_[index - first_type_index] : index;
}

// Whether a type index leads to a type the model can decode: a reference to anything else
// (a dangling index, a modifier of itself, a record too short) answers no type at all, so that
// typeId and type agree.
bool TypeStreams::decodable_type(uint32_t index) const {
  if (!tpi_.contains(index)) return index < first_type_index;
  // every reference to a type asks again, and the answer never changes
  if (decodable_state_.size() != tpi_.size()) decodable_state_.assign(tpi_.size(), 0);
  uint8_t& known = decodable_state_[index - first_type_index];
  if (known == 0) known = decodable_record(index) ? 1 : 2;
  return known == 1;
}

bool TypeStreams::decodable_record(uint32_t index) const {
  for (int depth = 0; depth < max_type_depth; ++depth) {
    if (index < first_type_index) return true;
    if (!tpi_.contains(index)) return false;
    ByteReader r(tpi_.content(index));
    uint32_t a, b;
    uint16_t h;
    uint8_t c;
    Constant n;
    switch (tpi_.kind(index)) {
      case lf_modifier: {
        if (!r.u32(a) || !r.u16(h)) return false;
        uint32_t next = a == 0 ? 0 : resolve(a);
        if (next == index) {
          looping_types_.insert(index);  // a modifier of itself: damage to be said
          return false;
        }
        index = next;
        continue;
      }
      case lf_pointer: return r.u32(a) && r.u32(b);
      case lf_array: return r.u32(a) && r.u32(b) && r.numeric(n);
      case lf_procedure: return r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(b);
      case lf_mfunction:
        return r.u32(a) && r.u32(a) && r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(b) && r.u32(b);
      case lf_vtshape: return r.u16(h);
      default: {
        UdtRecord u;
        return read_udt(index, u);
      }
    }
  }
  return false;
}

uint32_t TypeStreams::type_ref(uint32_t index, bool notype_is_type) const {
  if (index == 0) return notype_is_type ? no_type_id : 0;
  if (index < first_type_index) return index;
  if (!tpi_.contains(index)) return 0;
  uint32_t t = canonical_[index - first_type_index];
  return decodable_type(t) && !reference_cut(t) ? t : 0;
}

// The types a type refers to without a name between: what a face follows from it to write it
// out (a named type ends the walk, its members being imported under its name; its own
// references, an enum's underlying type and a vtable shape, can lead nowhere else, see
// read_udt).
void TypeStreams::type_references(uint32_t index, std::vector<uint32_t>& out) const {
  out.clear();
  ByteReader r(tpi_.content(index));
  uint32_t a;
  switch (tpi_.kind(index)) {
    case lf_modifier: case lf_pointer: case lf_bitfield:
      if (r.u32(a)) out.push_back(a);
      break;
    case lf_array:  // element and index types
      for (int i = 0; i < 2 && r.u32(a); ++i) out.push_back(a);
      break;
    case lf_procedure:
      if (r.u32(a)) out.push_back(a);
      for (uint32_t arg : argument_types(index)) out.push_back(arg);
      break;
    case lf_mfunction:  // return, class and object pointer types
      for (int i = 0; i < 3 && r.u32(a); ++i) out.push_back(a);
      for (uint32_t arg : argument_types(index)) out.push_back(arg);
      break;
    default:
      break;
  }
  for (uint32_t& t : out) t = resolve(t);
  std::erase_if(out, [&](uint32_t t) { return !tpi_.contains(t); });
}

// Whether references to a type are cut: it lies on a loop of unnamed references (a pointer
// whose referent chain comes back to it), which would have every walk over it run without
// end, or what it refers to unfolds into more types than any real one does, which would have
// a walk run for ages. Found by one depth-first walk over the references, shared by every
// question: each loop the walk meets has its back edge's target cut, so no walk that stops
// at cut types can go round a loop.
bool TypeStreams::reference_cut(uint32_t start) const {
  constexpr uint32_t max_unfolded = 1u << 14;
  enum : uint8_t { unseen, open, open_on_loop, fine, cut };
  if (!tpi_.contains(start)) return false;
  if (reference_state_.size() != tpi_.size()) {
    reference_state_.assign(tpi_.size(), unseen);
    reference_size_.assign(tpi_.size(), 0);
  }
  auto state = [&](uint32_t i) -> uint8_t& { return reference_state_[i - first_type_index]; };
  if (state(start) == fine || state(start) == cut) return state(start) == cut;
  struct Step {
    uint32_t type;
    std::vector<uint32_t> next;
    size_t at = 0;
    uint64_t unfolded = 1;
  };
  std::vector<Step> path;
  auto enter = [&](uint32_t t) {
    state(t) = open;
    path.push_back({t, {}});
    type_references(t, path.back().next);
  };
  enter(start);
  while (!path.empty()) {
    Step& step = path.back();
    if (step.at < step.next.size()) {
      uint32_t t = step.next[step.at++];
      switch (state(t)) {
        case unseen: enter(t); break;
        case open: case open_on_loop:
          // back on the path: the loop runs from t to here
          for (size_t k = path.size(); k-- > 0;) {
            state(path[k].type) = open_on_loop;
            if (path[k].type == t) break;
          }
          break;
        case fine: step.unfolded += reference_size_[t - first_type_index]; break;
        default: break;  // cut: nothing is followed there
      }
      continue;
    }
    uint32_t t = step.type;
    uint64_t unfolded = step.unfolded;
    path.pop_back();
    if (state(t) == open_on_loop || unfolded > max_unfolded) {
      if (state(t) == open_on_loop) looping_types_.insert(t);
      state(t) = cut;
      continue;
    }
    state(t) = fine;
    reference_size_[t - first_type_index] = static_cast<uint32_t>(unfolded);
    if (!path.empty()) path.back().unfolded += unfolded;
  }
  return state(start) == cut;
}

uint32_t TypeStreams::strip_modifiers(uint32_t index, uint16_t* modifiers) const {
  index = resolve(index);
  for (int depth = 0; depth < max_type_depth && tpi_.kind(index) == lf_modifier; ++depth) {
    ByteReader r(tpi_.content(index));
    uint32_t inner;
    uint16_t mods;
    if (!r.u32(inner) || !r.u16(mods)) break;
    if (modifiers) *modifiers |= mods;
    index = resolve(inner);
  }
  return index;
}

bool TypeStreams::simple_basic(uint32_t index, uint8_t& basic, uint64_t& length) const {
  if (index >= first_type_index || (index & 0x0F00) != 0) return false;
  simple_type_basic(index & 0xFF, basic, length);
  return true;
}

uint64_t TypeStreams::type_length(uint32_t index, int depth) const {
  if (depth > max_type_depth) return 0;
  if (index < first_type_index) {
    uint32_t mode = (index >> 8) & 0xF;
    if (mode) return simple_pointer_size(mode);
    uint8_t basic;
    uint64_t length;
    simple_type_basic(index & 0xFF, basic, length);
    return length;
  }
  index = resolve(index);
  ByteReader r(tpi_.content(index));
  switch (tpi_.kind(index)) {
    case lf_modifier: {
      uint32_t inner;
      return r.u32(inner) ? type_length(inner, depth + 1) : 0;
    }
    case lf_pointer: {
      uint32_t referent, attrs;
      if (!r.u32(referent) || !r.u32(attrs)) return 0;
      uint64_t size = (attrs >> 13) & 0x3F;
      if (size) return size;
      switch (attrs & 0x1F) {
        case 0x0a: return 4;  // near 32
        case 0x0b: return 6;  // far 16:32
        case 0x0c: return 8;  // 64
        case 0x00: return 2;
        default: return 4;
      }
    }
    case lf_array: {
      uint32_t elem, idx;
      Constant size;
      return r.u32(elem) && r.u32(idx) && r.numeric(size) ? size.bits : 0;
    }
    case lf_bitfield: {
      uint32_t inner;
      return r.u32(inner) ? type_length(inner, depth + 1) : 0;
    }
    default: {
      UdtRecord u;
      if (!read_udt(index, u)) return 0;
      if (u.is_enum) return type_length(u.underlying, depth + 1);
      return u.size;
    }
  }
}

std::vector<uint32_t> TypeStreams::argument_types(uint32_t function_type) const {
  ByteReader r(tpi_.content(function_type));
  uint32_t arglist = 0;
  uint16_t kind = tpi_.kind(function_type);
  if (kind == lf_procedure) {
    uint32_t rv;
    uint8_t cc, attrs;
    uint16_t n;
    if (!r.u32(rv) || !r.u8(cc) || !r.u8(attrs) || !r.u16(n) || !r.u32(arglist)) return {};
  } else if (kind == lf_mfunction) {
    uint32_t rv, cls, self;
    uint8_t cc, attrs;
    uint16_t n;
    if (!r.u32(rv) || !r.u32(cls) || !r.u32(self) || !r.u8(cc) || !r.u8(attrs) || !r.u16(n) ||
        !r.u32(arglist))
      return {};
  } else {
    return {};
  }
  if (tpi_.kind(arglist) != lf_arglist) return {};
  ByteReader a(tpi_.content(arglist));
  uint32_t count;
  if (!a.u32(count)) return {};
  count = std::min<uint32_t>(count, static_cast<uint32_t>(a.remaining() / 4));
  std::vector<uint32_t> out(count);
  for (uint32_t& t : out) a.u32(t);
  return out;
}

// Whether a type index names no type at all: 0, past the TPI's end, or a simple index of no
// kind CodeView defines.
bool TypeStreams::names_no_type(uint32_t index) const {
  if (index == 0) return true;
  if (index >= first_type_index) return !tpi_.contains(index);
  uint8_t basic;
  uint64_t length;
  return ((index >> 8) & 0xF) >= 8 || !simple_type_basic(index & 0xFF, basic, length);
}

}  // namespace zelk::pdb
