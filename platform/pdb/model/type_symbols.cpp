// Types as symbols: TPI records, simple types, the members of field lists and the arguments
// of function types. Records are read with the model's own bounded reader, which also knows
// the newer class records (LF_CLASS2, LF_STRUCTURE2) that LLVM 14 does not.
#include <algorithm>

#include "model/byte_reader.h"
#include "model/model_impl.h"
#include "model/record_kinds.h"

namespace zelk::pdb {
namespace {

constexpr uint16_t lf_modifier = 0x1001;
constexpr uint16_t lf_pointer = 0x1002;
constexpr uint16_t lf_procedure = 0x1008;
constexpr uint16_t lf_mfunction = 0x1009;
constexpr uint16_t lf_vtshape = 0x000a;
constexpr uint16_t lf_arglist = 0x1201;
constexpr uint16_t lf_fieldlist = 0x1203;
constexpr uint16_t lf_methodlist = 0x1206;
constexpr uint16_t lf_bitfield = 0x1205;
constexpr uint16_t lf_array = 0x1503;
constexpr uint16_t lf_class = 0x1504;
constexpr uint16_t lf_structure = 0x1505;
constexpr uint16_t lf_union = 0x1506;
constexpr uint16_t lf_enum = 0x1507;
constexpr uint16_t lf_interface = 0x1519;
// The four leaves from here on are handled like their older counterparts except in read_udt, since
// their fields lie in another order.
constexpr uint16_t lf_class2 = 0x1608;
constexpr uint16_t lf_structure2 = 0x1609;
constexpr uint16_t lf_union2 = 0x160a;
constexpr uint16_t lf_interface2 = 0x160b;

// Enums count as UDTs here, so that read_udt serves them too; callers tell them apart by is_enum.
bool is_udt_leaf(uint16_t k) {
  switch (k) {
    case lf_class: case lf_structure: case lf_union: case lf_interface: case lf_enum:
    case lf_class2: case lf_structure2: case lf_union2: case lf_interface2:
      return true;
    default:
      return false;
  }
}

// The default covers both structure leaves. An enum would come out as a struct as well, so this is
// asked only once is_enum is known to be false.
uint8_t udt_kind_of(uint16_t leaf) {
  switch (leaf) {
    case lf_class: case lf_class2: return udt_class;
    case lf_union: case lf_union2: return udt_union;
    case lf_interface: case lf_interface2: return udt_interface;
    default: return udt_struct;
  }
}

// Each option is written whether it is on or off, so that a type without it answers no rather than
// nothing.
void set_udt_flags(uint16_t options, Symbol& s) {
  s.set_flag(Prop::packed, has_class_option(options, llvm::codeview::ClassOptions::Packed));
  s.set_flag(Prop::constructor, has_class_option(options, llvm::codeview::ClassOptions::HasConstructorOrDestructor));
  s.set_flag(Prop::overloadedOperator, has_class_option(options, llvm::codeview::ClassOptions::HasOverloadedOperator));
  s.set_flag(Prop::nested, has_class_option(options, llvm::codeview::ClassOptions::Nested));
  s.set_flag(Prop::hasNestedTypes, has_class_option(options, llvm::codeview::ClassOptions::ContainsNestedClass));
  s.set_flag(Prop::hasAssignmentOperator, has_class_option(options, llvm::codeview::ClassOptions::HasOverloadedAssignmentOperator));
  s.set_flag(Prop::hasCastOperator, has_class_option(options, llvm::codeview::ClassOptions::HasConversionOperator));
  s.set_flag(Prop::scoped, has_class_option(options, llvm::codeview::ClassOptions::Scoped));
}

// Clears the three qualifiers, so the order matters: called after a modifier or a pointer's
// attributes were applied, it would wipe them out.
void set_unmodified(Symbol& s) {
  s.set_flag(Prop::constType, false);
  s.set_flag(Prop::volatileType, false);
  s.set_flag(Prop::unalignedType, false);
}

// A value read for one width and signedness, re-expressed for another.
Constant convert_constant(Constant c, uint8_t bytes, bool is_signed) {
  // Keeps the low bytes and fills the rest with the sign if there is one. The bits 0xFF as one
  // signed byte become 0xFFFFFFFFFFFFFFFF, which is -1; as one unsigned byte they stay 255.
  uint64_t v = c.bits;
  // Eight bytes are left alone because a shift by 64 is undefined. A width of 0 would make the
  // sign shift negative, and constant_for_type passes only 1, 2, 4 or 8.
  if (bytes < 8) {
    uint64_t mask = (uint64_t{1} << (bytes * 8)) - 1;
    v &= mask;
    if (is_signed && (v >> (bytes * 8 - 1)) & 1) v |= ~mask;
  }
  return {v, bytes, is_signed};
}

}  // namespace

// Whether a type index is a simple type, through modifiers (read as they lie: a modifier is
// never a forward reference).
bool PdbModel::Impl::integral_underlying(uint32_t index) const {
  // The bound on the depth ends a chain of modifiers that leads back to itself, which then counts
  // as not integral.
  for (int depth = 0; depth < max_type_depth; ++depth) {
    if (index < first_type_index) return true;
    ByteReader r(tpi.content(index));
    // The read goes straight into index, so the next round looks at the type under the modifier.
    if (tpi.kind(index) != lf_modifier || !r.u32(index)) return false;
  }
  return false;
}

// Brings the old and new layouts of classes, unions and enums into one shape. False means another
// leaf or a record cut short, and out may then be half filled. A bad reference does not fail the
// record: it is set to 0 and marked, so that the type survives and the checks below can count the
// damage.
bool PdbModel::Impl::read_udt(uint32_t index, UdtRecord& out) const {
  uint16_t leaf = tpi.kind(index);
  if (!is_udt_leaf(leaf)) return false;
  ByteReader r(tpi.content(index));
  out = UdtRecord();
  out.leaf = leaf;
  // The member count and the derivation list are read just to reach the fields behind them.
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
      // The options kept here are the low 16 bits of the property word; the upper half is dropped.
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
  // A negative size is taken as 0, since as an unsigned number -1 would be an enormous length.
  out.size = size.is_signed && static_cast<int64_t>(size.bits) < 0 ? 0 : size.bits;
  // An enum's underlying type is a simple one (perhaps modified), a vtable shape an
  // LF_VTSHAPE: anything else is damage, which could lead a walk back round to the type.
  if (out.is_enum && !integral_underlying(out.underlying)) {
    out.underlying = 0;
    out.damaged = true;
  }
  if (out.vshape != 0 && tpi.kind(out.vshape) != lf_vtshape) {
    out.vshape = 0;
    out.damaged = true;
  }
  // A field list that is not one (the record itself, another UDT) gives no members; the
  // reference is counted as damage where the types are indexed.
  if (!names_right_kind(tpi, out.field_list, Referent::field_list)) {
    out.field_list = 0;
    out.foreign_field_list = true;
  }
  if (!r.cstring(out.name)) return false;
  // The unique name is there only when its option bit is set. Failing to read it does not fail the
  // record, which still has its plain name.
  if (out.options & 0x0200) r.cstring(out.unique_name);
  return true;
}

// Whether the model can read the record at index as its leaf says, every field of it: a record
// that cannot be is dropped wherever it is met, and is counted here so that the loss is said.
bool PdbModel::Impl::type_record_is_readable(uint32_t index) const {
  const uint16_t leaf = tpi.kind(index);
  ByteReader r(tpi.content(index));
  uint32_t a;
  uint16_t h;
  uint8_t c;
  int32_t offset;
  Constant n;
  switch (leaf) {
    // The variables are overwritten freely in these reads, as only their success matters.
    case lf_modifier: return r.u32(a) && r.u16(h);
    case lf_pointer: return r.u32(a) && r.u32(a);
    case lf_array: return r.u32(a) && r.u32(a) && r.numeric(n);
    case lf_procedure: return r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(a);
    case lf_mfunction:
      return r.u32(a) && r.u32(a) && r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(a) && r.i32(offset);
    case lf_vtshape: return r.u16(h);
    case lf_bitfield: return r.u32(a) && r.u8(c) && r.u8(c);
    // The count must fit in the bytes that follow, four to an index: a count of 3 needs 12 bytes.
    case lf_arglist: return r.u32(a) && a <= r.remaining() / 4;
    case lf_fieldlist: return field_list_record_is_whole(tpi.content(index));
    case lf_methodlist: return method_list_record_is_whole(tpi.content(index));
    default: {
      // A leaf the model does not read itself passes as long as it is a known one.
      if (!is_udt_leaf(leaf)) return is_known_type_leaf(leaf);
      UdtRecord u;
      // read_udt still returns a damaged type, so the mark has to be asked for separately.
      return read_udt(index, u) && !u.damaged;
    }
  }
}

// Whether every type reference of the record at index names a record of a kind it may (the
// members of a field list included); the readers drop a reference that does not.
bool PdbModel::Impl::references_name_right_kinds(uint32_t index) const {
  // A record too short to hold a reference answers true here, because its shortness is for
  // type_record_is_readable to report.
  ByteReader r(tpi.content(index));
  uint32_t a, b, c;
  uint16_t h;
  uint8_t u8;
  auto named = [&](uint32_t t, Referent wanted) { return names_right_kind(tpi, t, wanted); };
  switch (tpi.kind(index)) {
    case lf_modifier: case lf_pointer: case lf_bitfield:
      return !r.u32(a) || named(a, Referent::type);
    case lf_array:
      return !r.u32(a) || !r.u32(b) || (named(a, Referent::type) && named(b, Referent::type));
    case lf_procedure:
      if (!r.u32(a) || !r.u8(u8) || !r.u8(u8) || !r.u16(h) || !r.u32(b)) return true;
      return named(a, Referent::type) && named(b, Referent::arg_list);
    case lf_mfunction:
      if (!r.u32(a) || !r.u32(b) || !r.u32(c)) return true;
      // The class of a member function has to be a UDT, while its return and object pointer types
      // may be types of other kinds.
      if (!named(a, Referent::type) || !named(b, Referent::udt) || !named(c, Referent::type)) return false;
      return !r.u8(u8) || !r.u8(u8) || !r.u16(h) || !r.u32(a) || named(a, Referent::arg_list);
    case lf_arglist: {
      uint32_t count;
      if (!r.u32(count)) return true;
      for (uint32_t i = 0; i < count && r.u32(a); ++i)
        if (!named(a, Referent::type)) return false;
      return true;
    }
    case lf_fieldlist: return field_list_record_names_right_kinds(tpi, tpi.content(index));
    case lf_methodlist: return method_list_record_names_right_kinds(tpi, tpi.content(index));
    default: {
      // a UDT: its field list (read_udt drops one that is not)
      UdtRecord u;
      return !read_udt(index, u) || !u.foreign_field_list;
    }
  }
}

// Goes over the TPI three times, in an order that matters. The first pass sorts out damage and
// collects the definitions, the second points forward references at them, and the third lays out
// the id ranges of members and arguments, for which resolve() must already work. The other methods
// rely on these tables, so this has to run before them.
bool PdbModel::Impl::index_types() {
  const uint32_t n = static_cast<uint32_t>(tpi.size());
  canonical.assign(n, 0);
  UdtRecord u;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    // Each type stands for itself at first; the second pass changes only forward references whose
    // definition is found.
    canonical[i] = index;
    // The chain of conditions puts a record into one of the sets at most, by the first one that
    // applies.
    if (is_id_leaf(tpi.kind(index)))
      id_records_in_types.insert(index);
    else if (!type_record_is_readable(index))
      undecodable_types.insert(index);
    else if (!references_name_right_kinds(index))
      wrong_kind_references.insert(index);
    if (!read_udt(index, u) || u.is_forward()) continue;
    // The unique name is the better key, since different types can share a plain name. A type
    // without one goes by its plain name, here and in the lookup of the second pass alike.
    std::string_view key = !u.unique_name.empty() ? u.unique_name : u.name;
    definition_by_unique_name.add(key, index);
    definition_by_name.add(u.name, index);
  }
  // Both maps are sealed between the last add and the first find.
  definition_by_unique_name.seal();
  definition_by_name.seal();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    if (!read_udt(index, u) || !u.is_forward()) continue;
    std::string_view key = !u.unique_name.empty() ? u.unique_name : u.name;
    auto definition = definition_by_unique_name.find(key);
    if (!definition) continue;
    UdtRecord d;
    // A forward class must not turn into an enum of the same name. The target is itself no forward
    // reference, so resolve() needs a single step and never follows a chain.
    if (read_udt(*definition, d) && d.is_enum == u.is_enum) canonical[i] = *definition;
  }
  std::vector<uint32_t> method_list_entries(n, 0);
  // Running totals that become the start of each range. If the first type has 3 members and the
  // next has 2, their ranges start at 0 and 3, and the second type's first member gets the id
  // member_base + 3.
  uint64_t members = 0, args = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    uint16_t leaf = tpi.kind(index);
    if (read_udt(index, u)) {
      // A forward reference gets no range; its members are those of the definition.
      if (u.is_forward() || u.field_list == 0) continue;
      size_t count = count_field_list(tpi, u.field_list, method_list_entries);
      if (count == 0) continue;
      if (members + count > 0x40000000u) continue;  // an absurd total: the rest get no members
      // The owners are appended in rising order of index, which the binary searches over both
      // range lists depend on.
      member_owners.push_back({index, static_cast<uint32_t>(members), static_cast<uint32_t>(count)});
      members += count;
      if (!u.is_enum && has_class_option(u.options, llvm::codeview::ClassOptions::ContainsNestedClass)) {
        // CodeView writes a member alias as a nested type too, so the names must agree before a
        // type is given a parent. In A, the entry B that leads to A::B makes A its parent; an
        // entry T that leads to C::B does not. The first owner found is kept.
        for (const Member& m : read_field_list(tpi, u.field_list)) {
          if (m.kind != MemberKind::nested_type) continue;
          uint32_t target = resolve(m.type);
          UdtRecord t;
          if (target == index || !read_udt(target, t) || !t.is_nested() || t.is_forward()) continue;
          if (qualifier_of(t.name) == u.name && unqualified_name(t.name) == m.name)
            nested_parent.emplace(target, index);
        }
      }
    } else if (leaf == lf_procedure || leaf == lf_mfunction) {
      // Counts the arguments that can really be read, not the number the function record states,
      // so that each id in the range has an argument behind it.
      size_t count = argument_types(index).size();
      if (count == 0 || args + count > 0x40000000u) continue;
      arg_owners.push_back({index, static_cast<uint32_t>(args), static_cast<uint32_t>(count)});
      args += count;
    }
  }
  return true;
}

// An index outside the TPI, be it simple or dangling, comes back unchanged, so callers still have
// to check what they got.
uint32_t PdbModel::Impl::resolve(uint32_t index) const {
  return tpi.contains(index) ? canonical[index - first_type_index] : index;
}

// Whether a type index leads to a type the model can decode: a reference to anything else
// (a dangling index, a modifier of itself, a record too short) answers no type at all, so that
// typeId and type agree.
bool PdbModel::Impl::decodable_type(uint32_t index) const {
  if (!tpi.contains(index)) return index < first_type_index;
  // every reference to a type asks again, and the answer never changes
  if (decodable_state.size() != tpi.size()) decodable_state.assign(tpi.size(), 0);
  // The answer is kept per type: 0 is not asked yet, 1 is yes and 2 is no.
  uint8_t& known = decodable_state[index - first_type_index];
  if (known == 0) known = decodable_record(index) ? 1 : 2;
  return known == 1;
}

// Follows modifiers down to the type beneath and tries the reads decode_type would make of it. The
// two must be kept in step, or a symbol could refer to a type that then fails to decode.
bool PdbModel::Impl::decodable_record(uint32_t index) const {
  for (int depth = 0; depth < max_type_depth; ++depth) {
    if (index < first_type_index) return true;
    if (!tpi.contains(index)) return false;
    ByteReader r(tpi.content(index));
    uint32_t a, b;
    uint16_t h;
    uint8_t c;
    Constant n;
    switch (tpi.kind(index)) {
      case lf_modifier: {
        if (!r.u32(a) || !r.u16(h)) return false;
        // A modifier of index 0 is a modifier of no type, which the next round accepts as a simple
        // index.
        uint32_t next = a == 0 ? 0 : resolve(a);
        // This catches a modifier that leads straight back to itself; a longer ring runs into the
        // depth bound and fails there.
        if (next == index) {
          looping_types.insert(index);  // a modifier of itself: damage to be said
          return false;
        }
        index = next;
        continue;
      }
      case lf_pointer: return r.u32(a) && r.u32(b);
      case lf_array: return r.u32(a) && r.u32(b) && r.numeric(n);
      case lf_procedure: return r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(b);
      case lf_mfunction:
        // The last read stands for the adjustment of the this pointer, of which only the presence
        // matters here.
        return r.u32(a) && r.u32(a) && r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(b) && r.u32(b);
      case lf_vtshape: return r.u16(h);
      // Bit fields, field lists and argument lists end up here and fail, since they are not
      // symbols in their own right.
      default: {
        UdtRecord u;
        return read_udt(index, u);
      }
    }
  }
  return false;
}

// Turns an index as it lies in a record into the id a symbol may answer, or 0 for no type. A
// forward reference becomes its definition, and what is dangling, undecodable or cut becomes 0.
// Index 0 gives no_type_id if the caller wants a type even there, as pointers, array elements and
// arguments do.
uint32_t PdbModel::Impl::type_ref(uint32_t index, bool notype_is_type) const {
  if (index == 0) return notype_is_type ? no_type_id : 0;
  if (index < first_type_index) return index;
  if (!tpi.contains(index)) return 0;
  uint32_t t = canonical[index - first_type_index];
  return decodable_type(t) && !reference_cut(t) ? t : 0;
}

// The types a type refers to without a name between: what a face follows from it to write it
// out (a named type ends the walk, its members being imported under its name; its own
// references, an enum's underlying type and a vtable shape, can lead nowhere else, see
// read_udt).
void PdbModel::Impl::type_references(uint32_t index, std::vector<uint32_t>& out) const {
  // The indexes are gathered as they lie in the record and sorted out at the end. A record cut
  // short gives the references that could be read.
  out.clear();
  ByteReader r(tpi.content(index));
  uint32_t a;
  switch (tpi.kind(index)) {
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
  // Resolving comes first, then whatever the TPI does not hold is dropped. Simple types lead
  // nowhere, and reference_cut uses the remaining indexes as positions in its arrays, so none may
  // lie outside.
  for (uint32_t& t : out) t = resolve(t);
  std::erase_if(out, [&](uint32_t t) { return !tpi.contains(t); });
}

// Whether references to a type are cut: it lies on a loop of unnamed references (a pointer
// whose referent chain comes back to it), which would have every walk over it run without
// end, or what it refers to unfolds into more types than any real one does, which would have
// a walk run for ages. Found by one depth-first walk over the references, shared by every
// question: each loop the walk meets has its back edge's target cut, so no walk that stops
// at cut types can go round a loop.
bool PdbModel::Impl::reference_cut(uint32_t start) const {
  // Counts a type each time it is reached, not once. If each type names the one below it twice,
  // the counts run 1, 3, 7 and so on: the fourteenth type has 16383 and passes, the fifteenth has
  // 32767 and is cut.
  constexpr uint32_t max_unfolded = 1u << 14;
  // The two open states are for types on the current path; fine and cut are final.
  enum : uint8_t { unseen, open, open_on_loop, fine, cut };
  if (!tpi.contains(start)) return false;
  if (reference_state.size() != tpi.size()) {
    reference_state.assign(tpi.size(), unseen);
    reference_size.assign(tpi.size(), 0);
  }
  auto state = [&](uint32_t i) -> uint8_t& { return reference_state[i - first_type_index]; };
  // Only final states are answered from memory. A walk runs until its path is empty and so leaves
  // no type open behind it.
  if (state(start) == fine || state(start) == cut) return state(start) == cut;
  struct Step {
    uint32_t type;
    std::vector<uint32_t> next;
    size_t at = 0;
    uint64_t unfolded = 1;
  };
  // The path is kept in a vector instead of in recursive calls, so a long chain of references in
  // the file cannot use up the call stack.
  std::vector<Step> path;
  auto enter = [&](uint32_t t) {
    // Marked as open before its references are followed, so that a type that refers to itself is
    // seen as a loop.
    state(t) = open;
    path.push_back({t, {}});
    type_references(t, path.back().next);
  };
  enter(start);
  while (!path.empty()) {
    // Fetched anew in each round, because enter() may move the steps to new storage and so end the
    // life of this reference.
    Step& step = path.back();
    if (step.at < step.next.size()) {
      uint32_t t = step.next[step.at++];
      switch (state(t)) {
        case unseen: enter(t); break;
        case open: case open_on_loop:
          // back on the path: the loop runs from t to here
          for (size_t k = path.size(); k-- > 0;) {
            // All the steps from the top of the path down to t are marked, so the whole loop is
            // cut and not t alone. If A leads to B, B to C and C back to B, then B and C are cut,
            // while A goes on without counting them.
            state(path[k].type) = open_on_loop;
            if (path[k].type == t) break;
          }
          break;
        // A type already finished adds its full size again, because a walk that writes the types
        // out would go through it again.
        case fine: step.unfolded += reference_size[t - first_type_index]; break;
        default: break;  // cut: nothing is followed there
      }
      continue;
    }
    // Both values are copied first, since pop_back destroys the step.
    uint32_t t = step.type;
    uint64_t unfolded = step.unfolded;
    path.pop_back();
    if (state(t) == open_on_loop || unfolded > max_unfolded) {
      // A loop is recorded as damage; a type cut for its size alone is not recorded here.
      if (state(t) == open_on_loop) looping_types.insert(t);
      state(t) = cut;
      continue;
    }
    state(t) = fine;
    // The value fits in 32 bits because larger ones were cut just before.
    reference_size[t - first_type_index] = static_cast<uint32_t>(unfolded);
    if (!path.empty()) path.back().unfolded += unfolded;
  }
  return state(start) == cut;
}

// Gives the type beneath the modifiers, as its definition. The modifier bits are added to what
// *modifiers already holds, so the caller has to start it at 0. With a short record or too long a
// chain the result can still be a modifier.
uint32_t PdbModel::Impl::strip_modifiers(uint32_t index, uint16_t* modifiers) const {
  index = resolve(index);
  for (int depth = 0; depth < max_type_depth && tpi.kind(index) == lf_modifier; ++depth) {
    ByteReader r(tpi.content(index));
    uint32_t inner;
    uint16_t mods;
    if (!r.u32(inner) || !r.u16(mods)) break;
    if (modifiers) *modifiers |= mods;
    index = resolve(inner);
  }
  return index;
}

// True for a simple type used directly, not for a pointer to one, which has a mode in bits 8 to
// 11. 0x0074, a 32-bit int, passes; 0x0674, a 64-bit pointer to it, does not.
bool PdbModel::Impl::simple_basic(uint32_t index, uint8_t& basic, uint64_t& length) const {
  if (index >= first_type_index || (index & 0x0F00) != 0) return false;
  simple_type_basic(index & 0xFF, basic, length);
  return true;
}

// The size in bytes, with 0 when it cannot be told. The depth is handed on through modifiers, bit
// fields and enums, so that damaged references that go round come to an end.
uint64_t PdbModel::Impl::type_length(uint32_t index, int depth) const {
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
  ByteReader r(tpi.content(index));
  switch (tpi.kind(index)) {
    case lf_modifier: {
      uint32_t inner;
      return r.u32(inner) ? type_length(inner, depth + 1) : 0;
    }
    case lf_pointer: {
      uint32_t referent, attrs;
      if (!r.u32(referent) || !r.u32(attrs)) return 0;
      // The size of a pointer lies in bits 13 to 18 of its attributes: 0x1000C gives 8. When it is
      // 0, the pointer kind in the low five bits decides.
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
      // The record holds the size of the whole array in bytes, not the number of elements.
      return r.u32(elem) && r.u32(idx) && r.numeric(size) ? size.bits : 0;
    }
    case lf_bitfield: {
      uint32_t inner;
      // This is the size of the type that holds the bits; decode_member gives the member its width
      // in bits.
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

// Gives the argument indexes as they lie in the record, not resolved. The list is empty for a type
// that is no function, for a short record and for a reference that leads to no argument list.
std::vector<uint32_t> PdbModel::Impl::argument_types(uint32_t function_type) const {
  ByteReader r(tpi.content(function_type));
  uint32_t arglist = 0;
  uint16_t kind = tpi.kind(function_type);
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
  if (tpi.kind(arglist) != lf_arglist) return {};
  ByteReader a(tpi.content(arglist));
  uint32_t count;
  if (!a.u32(count)) return {};
  // Cut to what the record holds, so a false count cannot ask for a huge vector, and the reads
  // below do not run out. A count of 1000 with 8 bytes left becomes 2.
  count = std::min<uint32_t>(count, static_cast<uint32_t>(a.remaining() / 4));
  std::vector<uint32_t> out(count);
  for (uint32_t& t : out) a.u32(t);
  return out;
}

// The class a nested type lies in, or 0. What a field list said in index_types goes first; the
// qualifier of the type's name is the fallback for a type no field list claimed.
uint32_t PdbModel::Impl::class_parent_of(uint32_t index, const UdtRecord& udt) {
  if (!udt.is_nested()) return 0;
  auto it = nested_parent.find(index);
  if (it != nested_parent.end()) return it->second;
  std::string_view outer = qualifier_of(udt.name);
  if (outer.empty()) return 0;
  auto def = definition_by_name.find(outer);
  // A namespace has no definition among the types, so a name qualified by one ends here with no
  // parent.
  if (!def || *def == index) return 0;
  UdtRecord p;
  if (!read_udt(*def, p) || p.is_enum) return 0;
  return *def;
}

// Null for a type without members, which includes forward references. The search needs the order
// in which index_types appended the owners.
const OwnerRange* PdbModel::Impl::member_range(uint32_t owner) const {
  auto it = std::lower_bound(member_owners.begin(), member_owners.end(), owner,
                             [](const OwnerRange& r, uint32_t o) { return r.owner < o; });
  return it != member_owners.end() && it->owner == owner ? &*it : nullptr;
}

// Keeps the lists of a few owners, as the members of one type tend to be asked for one after
// another. The shared pointer keeps a list alive for its caller even when its place in the cache
// is given to another owner.
std::shared_ptr<const std::vector<Member>> PdbModel::Impl::members_of(uint32_t owner) {
  for (const auto& [cached, list] : members_cache)
    if (cached == owner) return list;
  UdtRecord u;
  std::vector<Member> list;
  if (read_udt(owner, u) && u.field_list) list = read_field_list(tpi, u.field_list);
  const OwnerRange* range = member_range(owner);
  // Never longer than the owner's range, or the last ordinals would run into the ids of the next
  // owner. Without a range the list is empty.
  list.resize(std::min<size_t>(list.size(), range ? range->count : 0));
  auto shared = std::make_shared<const std::vector<Member>>(std::move(list));
  if (members_cache.size() < members_cache_size) {
    members_cache.emplace_back(owner, shared);
  } else {
    // Once the cache is full, its places are overwritten in turn, the oldest first.
    members_cache[members_cache_next] = {owner, shared};
    members_cache_next = (members_cache_next + 1) % members_cache_size;
  }
  return shared;
}

// Fits a constant to the width and sign of its type, looking through modifiers and an enum's
// underlying type. A type that is not simple, or has another width than 1, 2, 4 or 8 bytes, leaves
// the constant as it was read.
Constant PdbModel::Impl::constant_for_type(uint32_t type, Constant c) const {
  uint32_t t = strip_modifiers(type);
  UdtRecord u;
  if (read_udt(t, u) && u.is_enum) t = strip_modifiers(u.underlying);
  uint8_t basic;
  uint64_t length;
  if (!simple_basic(t, basic, length) || (length != 1 && length != 2 && length != 4 && length != 8))
    return c;
  // A plain char counts as signed, so its 0xFF becomes -1.
  bool is_signed = basic == bt_int || basic == bt_long || basic == bt_char;
  return convert_constant(c, static_cast<uint8_t>(length), is_signed);
}

bool PdbModel::Impl::decode_simple(uint32_t index, Symbol& s) const {
  if (index == no_type_id) index = 0;
  if (index >= first_type_index) return false;
  // The id goes back to no_type_id for index 0, because 0 would mean no symbol.
  s.id = index == 0 ? no_type_id : index;
  uint32_t mode = (index >> 8) & 0xF;
  uint32_t kind = index & 0xFF;
  // A mode makes it a pointer to the simple type in the low byte: 0x0674 has mode 6 and refers to
  // 0x74.
  if (mode) {
    s.tag = tag_pointer_type;
    s.length = simple_pointer_size(mode);
    s.set(Prop::length);
    s.set_type(kind == 0 ? no_type_id : kind);
    s.set_flag(Prop::reference, false);
  } else {
    s.tag = tag_base_type;
    simple_type_basic(kind, s.base_type, s.length);
    s.set(Prop::baseType);
    s.set(Prop::length);
  }
  set_unmodified(s);
  s.set_lexical_parent(ids.exe);
  return true;
}

// Fills the symbol from a type record, calling itself for two cases: a modifier takes over all of
// its target and then adds to it, and a forward reference is answered by its definition. On false
// the symbol may be partly filled.
bool PdbModel::Impl::decode_type(uint32_t index, Symbol& s, int depth) {
  if (depth > max_type_depth) return false;
  if (index < first_type_index || index == no_type_id) return decode_simple(index, s);
  if (!tpi.contains(index)) return false;
  uint16_t kind = tpi.kind(index);
  ByteReader r(tpi.content(index));
  if (kind == lf_modifier) {
    uint32_t inner;
    uint16_t mods;
    if (!r.u32(inner) || !r.u16(mods)) return false;
    uint32_t target = inner == 0 ? no_type_id : resolve(inner);
    if (target == index || !decode_type(target, s, depth + 1)) return false;
    // At this point the id is still that of the type just decoded, so it has to be saved before
    // the modifier's own id replaces it.
    s.unmodified_type_id = s.id;
    s.set(Prop::unmodifiedTypeId);
    s.id = index;
    // Bits are only switched on, never off, so that a const modifier over a volatile one gives a
    // type that is both.
    if (mods & 1) s.set_flag(Prop::constType, true);
    if (mods & 2) s.set_flag(Prop::volatileType, true);
    if (mods & 4) s.set_flag(Prop::unalignedType, true);
    return true;
  }
  UdtRecord u;
  if (read_udt(index, u)) {
    uint32_t def = resolve(index);
    // The symbol then carries the id of the definition, not the one that was asked for.
    if (def != index) return decode_type(def, s, depth + 1);
    s.id = index;
    s.tag = u.is_enum ? tag_enum : tag_udt;
    s.name.assign(normalized_type_name(u.name));
    s.set(Prop::name);
    set_udt_flags(u.options, s);
    set_unmodified(s);
    s.set_lexical_parent(ids.exe);
    s.set_class_parent(class_parent_of(index, u));
    if (u.is_enum) {
      s.set_type(type_ref(u.underlying));
      uint8_t basic;
      uint64_t length;
      if (simple_basic(strip_modifiers(u.underlying), basic, length)) {
        s.base_type = basic;
        s.set(Prop::baseType);
      }
      s.length = type_length(u.underlying, depth + 1);
      s.set(Prop::length);
    } else {
      s.length = u.size;
      s.set(Prop::length);
      s.udt_kind = udt_kind_of(u.leaf);
      s.set(Prop::udtKind);
      if (uint32_t shape = type_ref(u.vshape)) {
        s.vtable_shape_id = shape;
        s.set(Prop::virtualTableShape);
        s.set(Prop::virtualTableShapeId);
      }
    }
    return true;
  }
  s.id = index;
  set_unmodified(s);
  s.set_lexical_parent(ids.exe);
  switch (kind) {
    case lf_pointer: {
      uint32_t referent, attrs;
      if (!r.u32(referent) || !r.u32(attrs)) return false;
      s.tag = tag_pointer_type;
      s.length = type_length(index);
      s.set(Prop::length);
      // A referent of index 0 still counts as a type here, and is answered as no_type_id.
      s.set_type(type_ref(referent, true));
      uint32_t mode = (attrs >> 5) & 7;
      // Mode 1 is an lvalue reference and mode 4 an rvalue reference.
      s.set_flag(Prop::reference, mode == 1 || mode == 4);
      // These bits qualify the pointer itself, as in int* const. A const referent is a modifier
      // record of its own.
      s.set_flag(Prop::volatileType, attrs & 0x200);
      s.set_flag(Prop::constType, attrs & 0x400);
      s.set_flag(Prop::unalignedType, attrs & 0x800);
      return true;
    }
    case lf_array: {
      uint32_t elem, idx;
      Constant size;
      if (!r.u32(elem) || !r.u32(idx) || !r.numeric(size)) return false;
      s.tag = tag_array_type;
      s.length = size.bits;
      s.set(Prop::length);
      s.set_type(type_ref(elem, true));
      if (uint32_t it = type_ref(idx)) {
        s.array_index_type_id = it;
        s.set(Prop::arrayIndexType);
        s.set(Prop::arrayIndexTypeId);
      }
      uint64_t element = type_length(elem, depth + 1);
      // Divides the whole size by that of one element: int[3][4] has 48 bytes and elements of 16,
      // which gives 3. An element of unknown size gives a count of 0 and is kept out of the
      // division.
      s.count = element ? static_cast<uint32_t>(std::min<uint64_t>(size.bits / element, 0xFFFFFFFFu)) : 0;
      s.set(Prop::count);
      return true;
    }
    case lf_procedure:
    case lf_mfunction: {
      uint32_t rv, cls = 0, self = 0, arglist;
      uint8_t cc, attrs;
      uint16_t n;
      int32_t adjust = 0;
      if (!r.u32(rv)) return false;
      // The fields of a member function lie on both sides of the shared ones: class and object
      // pointer come before the calling convention, the adjustment comes last.
      if (kind == lf_mfunction && (!r.u32(cls) || !r.u32(self))) return false;
      if (!r.u8(cc) || !r.u8(attrs) || !r.u16(n) || !r.u32(arglist)) return false;
      if (kind == lf_mfunction && !r.i32(adjust)) return false;
      s.tag = tag_function_type;
      s.set_type(type_ref(rv));
      s.calling_convention = cc;
      s.set(Prop::callingConvention);
      const OwnerRange* args = nullptr;
      auto it = std::lower_bound(arg_owners.begin(), arg_owners.end(), index,
                                 [](const OwnerRange& o, uint32_t i) { return o.owner < i; });
      if (it != arg_owners.end() && it->owner == index) args = &*it;
      // The count of the range agrees with the children type_children lists. The number in the
      // record is used only when there is no range.
      s.count = args ? args->count : n;
      s.set(Prop::count);
      if (kind == lf_mfunction) {
        if (names_right_kind(tpi, cls, Referent::udt)) s.set_class_parent(type_ref(cls));
        if (uint32_t p = type_ref(self)) {
          s.object_pointer_type_id = p;
          s.set(Prop::objectPointerType);
        }
        s.this_adjust = adjust;
        s.set(Prop::thisAdjust);
      }
      return true;
    }
    case lf_vtshape: {
      uint16_t count;
      if (!r.u16(count)) return false;
      s.tag = tag_vtable_shape;
      s.count = count;
      s.set(Prop::count);
      return true;
    }
    default:
      return false;
  }
}

// Gives a typedef or a base class the properties of the type it names, such as its length, flags,
// kind and vtable shape. Name and type are left to the caller. The qualifiers are those of the
// modifiers passed on the way.
void PdbModel::Impl::forward_alias(uint32_t aliased, Symbol& s, int depth) {
  uint16_t mods = 0;
  uint32_t t = strip_modifiers(aliased, &mods);
  s.length = type_length(aliased);
  s.set(Prop::length);
  UdtRecord u;
  uint8_t basic;
  uint64_t length;
  if (read_udt(t, u)) {
    set_udt_flags(u.options, s);
    if (u.is_enum) {
      if (simple_basic(strip_modifiers(u.underlying), basic, length)) {
        s.base_type = basic;
        s.set(Prop::baseType);
      }
    } else {
      s.udt_kind = udt_kind_of(u.leaf);
      s.set(Prop::udtKind);
      if (uint32_t shape = type_ref(u.vshape)) {
        s.vtable_shape_id = shape;
        s.set(Prop::virtualTableShape);
        s.set(Prop::virtualTableShapeId);
      }
    }
  } else if (simple_basic(t, basic, length)) {
    s.base_type = basic;
    s.set(Prop::baseType);
  } else if (tpi.kind(t) == lf_pointer) {
    ByteReader r(tpi.content(t));
    uint32_t referent, attrs;
    if (r.u32(referent) && r.u32(attrs)) {
      uint32_t mode = (attrs >> 5) & 7;
      s.set_flag(Prop::reference, mode == 1 || mode == 4);
    }
  }
  s.set_flag(Prop::constType, mods & 1);
  s.set_flag(Prop::volatileType, mods & 2);
  s.set_flag(Prop::unalignedType, mods & 4);
  (void)depth;
}

// The kinds are those of CodeView: 1 is virtual, 2 static, 4 introducing virtual, 5 pure virtual
// and 6 both pure and introducing.
void set_method_kind(const Member& m, Symbol& s) {
  uint8_t k = method_kind(m.attributes);
  s.set_flag(Prop::virtual_, k == 1 || k == 4 || k == 5 || k == 6);
  s.set_flag(Prop::intro, k == 4 || k == 6);
  s.set_flag(Prop::pure, k == 5 || k == 6);
  s.set_flag(Prop::isStatic, k == 2);
  // The same field of Member holds the vtable offset of a method here and the displacement index
  // of a virtual base in decode_member.
  if (m.has_vtable_offset) {
    s.virtual_base_offset = m.vtable_index;
    s.set(Prop::virtualBaseOffset);
  }
}

// Whether a type index names no type at all: 0, past the TPI's end, or a simple index of no
// kind CodeView defines.
bool PdbModel::Impl::names_no_type(uint32_t index) const {
  if (index == 0) return true;
  if (index >= first_type_index) return !tpi.contains(index);
  uint8_t basic;
  uint64_t length;
  // The kind is tested whatever the mode, so a pointer to an undefined kind names no type either.
  return ((index >> 8) & 0xF) >= 8 || !simple_type_basic(index & 0xFF, basic, length);
}

// The ordinal counts within the owner's range. What all members share is set first, then each kind
// fills in its own part. Damage found on the way is noted in the model's sets, and the member is
// still given, without the type that could not be followed.
bool PdbModel::Impl::decode_member(const OwnerRange& range, uint32_t ordinal, Symbol& s) {
  // Held until the end of the method, because m refers into this list.
  auto members = members_of(range.owner);
  if (ordinal >= members->size()) return false;
  const Member& m = (*members)[ordinal];
  UdtRecord owner;
  read_udt(range.owner, owner);
  // an enumeration's field list under a structure, or a structure's under an enumeration
  if ((m.kind == MemberKind::enumerator) != owner.is_enum) wrong_kind_references.insert(range.owner);
  // a data member or a base that is the type itself would have it hold itself without end
  const bool holds_itself = resolve(m.type) == range.owner;
  // Set before the switch, since the notes of untyped members below record this id.
  s.id = ids.member_base + range.start + ordinal;
  s.set_class_parent(range.owner);
  s.set_lexical_parent(ids.exe);
  auto set_access = [&] {
    if (uint8_t a = member_access(m.attributes)) {
      s.access = a;
      s.set(Prop::access);
    }
  };
  auto set_name = [&](std::string_view name) {
    s.name.assign(name);
    s.set(Prop::name);
  };
  switch (m.kind) {
    case MemberKind::member: {
      s.tag = tag_data;
      s.data_kind = data_member;
      s.set(Prop::dataKind);
      set_name(m.name);
      set_access();
      set_unmodified(s);
      s.offset = static_cast<int32_t>(m.offset.bits);
      s.set(Prop::offset);
      uint32_t t = resolve(m.type);
      if (holds_itself) {
        looping_types.insert(t);
        s.location_type = loc_this_rel;
      } else if (tpi.kind(t) == lf_bitfield) {
        // A bit field's record stands between the member and its real type, so the member answers
        // the inner type. For unsigned x : 3 at bit 5 the length is 3, in bits, and the position
        // 5.
        ByteReader r(tpi.content(t));
        uint32_t inner;
        uint8_t bits, position;
        if (r.u32(inner) && r.u8(bits) && r.u8(position)) {
          s.location_type = loc_bit_field;
          s.length = bits;
          s.set(Prop::length);
          s.bit_position = position;
          s.set(Prop::bitPosition);
          if (resolve(inner) == t) looping_types.insert(t);  // a bit field of itself
          else if (names_no_type(inner)) untyped_members.insert(s.id);
          s.set_type(type_ref(inner));
        }
      } else {
        if (names_no_type(m.type)) untyped_members.insert(s.id);
        s.location_type = loc_this_rel;
        s.set_type(type_ref(m.type));
      }
      s.set(Prop::locationType);
      return true;
    }
    case MemberKind::static_member: {
      s.tag = tag_data;
      s.data_kind = data_static_member;
      s.set(Prop::dataKind);
      set_name(m.name);
      set_access();
      set_unmodified(s);
      if (names_no_type(m.type)) untyped_members.insert(s.id);
      s.set_type(type_ref(m.type));
      // The member stays without a location unless a global symbol of its qualified name is found
      // below.
      s.location_type = loc_null;
      s.set(Prop::locationType);
      // The symbol records must be loaded before global_data_by_name is searched.
      load_symrecs();
      std::string full = std::string(owner.name) + "::" + std::string(m.name);
      if (auto found = global_data_by_name.find(full)) {
        Symbol global;
        // A thread-local variable has the location loc_tls and is passed over, as it has no static
        // address to take.
        if (decode_data(symrecs[*found].kind, symrec_sym(*found), global) &&
            global.location_type == loc_static) {
          s.location_type = loc_static;
          s.set_address(global.address_section, global.address_offset,
                        global.has[static_cast<unsigned>(Prop::relativeVirtualAddress)]
                            ? std::optional<uint32_t>(global.rva)
                            : std::nullopt);
        }
      }
      return true;
    }
    case MemberKind::base_class:
    case MemberKind::virtual_base:
    case MemberKind::indirect_virtual_base: {
      s.tag = tag_base_class;
      if (holds_itself) looping_types.insert(range.owner);
      if (names_no_type(m.type)) untyped_members.insert(s.id);
      uint32_t base = holds_itself ? 0 : type_ref(m.type);
      s.set_type(base);
      UdtRecord b;
      if (read_udt(strip_modifiers(base), b)) set_name(normalized_type_name(b.name));
      set_access();
      // Both calls write the three qualifier flags and the later one wins, so a base class does
      // not take over qualifiers from its type.
      forward_alias(base, s, 0);
      set_unmodified(s);
      bool is_virtual = m.kind != MemberKind::base_class;
      s.set_flag(Prop::virtualBaseClass, is_virtual);
      s.set_flag(Prop::indirectVirtualBaseClass, m.kind == MemberKind::indirect_virtual_base);
      if (is_virtual) {
        // For a virtual base the offset in the record is that of the virtual base pointer, not of
        // the base, so it is answered under another property. The place of the base itself depends
        // on the displacement index.
        s.vbptr_offset = static_cast<int32_t>(m.offset.bits);
        s.set(Prop::virtualBasePointerOffset);
        s.vbase_disp_index = m.vtable_index;
        s.set(Prop::virtualBaseDispIndex);
      } else {
        s.offset = static_cast<int32_t>(m.offset.bits);
        s.set(Prop::offset);
      }
      return true;
    }
    case MemberKind::vfunctab:
      s.tag = tag_vtable;
      s.set_type(type_ref(m.type));
      set_unmodified(s);
      return true;
    case MemberKind::method: {
      s.tag = tag_function;
      set_name(m.name);
      set_access();
      s.set_type(type_ref(m.type));
      set_unmodified(s);
      set_method_kind(m, s);
      return true;
    }
    case MemberKind::nested_type: {
      s.tag = tag_typedef;
      set_name(m.name);
      uint32_t target = type_ref(m.type);
      s.set_type(target);
      forward_alias(target, s, 0);
      return true;
    }
    case MemberKind::friend_class:
    case MemberKind::friend_function: {
      s.tag = tag_friend;
      // Takes back the lexical parent that was set for all members above.
      s.lexical_parent_id = 0;
      s.clear(Prop::lexicalParent);
      s.clear(Prop::lexicalParentId);
      uint32_t target = type_ref(m.type);
      s.set_type(target);
      UdtRecord f;
      // A friend class is named by its type, a friend function by its own record.
      if (m.kind == MemberKind::friend_class && read_udt(strip_modifiers(target), f))
        set_name(normalized_type_name(f.name));
      else if (!m.name.empty())
        set_name(m.name);
      return true;
    }
    case MemberKind::enumerator: {
      s.tag = tag_data;
      s.data_kind = data_constant;
      s.set(Prop::dataKind);
      s.location_type = loc_constant;
      s.set(Prop::locationType);
      set_name(m.name);
      set_unmodified(s);
      s.set_type(range.owner);
      // The value takes the width and sign of the underlying type: 0xFFFF in an enum over a signed
      // 16-bit type becomes -1. Under an owner that is no enum it stays as read.
      s.value = owner.is_enum ? constant_for_type(owner.underlying, m.offset) : m.offset;
      s.set(Prop::value);
      return true;
    }
  }
  return false;
}

bool PdbModel::Impl::decode_arg(const OwnerRange& range, uint32_t ordinal, Symbol& s) {
  std::vector<uint32_t> args = argument_types(range.owner);
  if (ordinal >= args.size() || ordinal >= range.count) return false;
  s.id = ids.arg_base + range.start + ordinal;
  s.tag = tag_function_arg_type;
  // CodeView writes the ellipsis of a variadic function as an argument of index 0, which so gets
  // no_type_id rather than no type.
  s.set_type(type_ref(args[ordinal], true));
  s.set_class_parent(range.owner);
  s.set_lexical_parent(ids.exe);
  return true;
}

// Looks through modifiers, so that a const class lists the members of the class. The ids are put
// together from base, start and ordinal as decode_member and decode_arg do, and the three must
// stay in step.
std::vector<uint32_t> PdbModel::Impl::type_children(uint32_t index, uint8_t tag) {
  std::vector<uint32_t> out;
  uint32_t t = strip_modifiers(index);
  uint16_t kind = tpi.kind(t);
  if (kind == lf_procedure || kind == lf_mfunction) {
    auto it = std::lower_bound(arg_owners.begin(), arg_owners.end(), t,
                               [](const OwnerRange& o, uint32_t i) { return o.owner < i; });
    if (it == arg_owners.end() || it->owner != t) return out;
    if (tag != tag_null && tag != tag_function_arg_type) return out;
    for (uint32_t i = 0; i < it->count; ++i) out.push_back(ids.arg_base + it->start + i);
    return out;
  }
  const OwnerRange* range = member_range(t);
  if (!range) return out;
  auto members = members_of(t);
  const std::vector<Member>& list = *members;
  for (uint32_t i = 0; i < list.size(); ++i) {
    const Member& m = list[i];
    uint32_t id = ids.member_base + range->start + i;
    // Data members, static members and enumerators keep this tag.
    uint8_t child_tag = tag_data;
    switch (m.kind) {
      case MemberKind::base_class:
      case MemberKind::virtual_base:
      case MemberKind::indirect_virtual_base: child_tag = tag_base_class; break;
      case MemberKind::vfunctab: child_tag = tag_vtable; break;
      case MemberKind::method: child_tag = tag_function; break;
      case MemberKind::friend_class:
      case MemberKind::friend_function: child_tag = tag_friend; break;
      case MemberKind::nested_type: {
        child_tag = tag_typedef;
        uint32_t target = resolve(m.type);
        UdtRecord u;
        // A type that is really nested here is listed by its own id and tag, while an alias stays
        // a typedef among the members. For struct A { struct B {}; using C = int; }; the children
        // are the type A::B and the typedef C.
        if (read_udt(target, u) && !u.is_forward() && class_parent_of(target, u) == t) {
          id = target;
          child_tag = u.is_enum ? tag_enum : tag_udt;
        }
        break;
      }
      default: break;
    }
    if (tag == tag_null || tag == child_tag) out.push_back(id);
  }
  return out;
}

}  // namespace zelk::pdb
