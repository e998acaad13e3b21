/*
 * Answers a symbol's numeric and text properties by their Prop. For numbers, a table built once at
 * start-up joins the tag masks and value kinds of property_table.cpp with the place and width of
 * each field in SymbolValues. Symbol::number then tests whether the symbol has the property,
 * whether its tag may answer it, and copies the field out by width. Flags come from a separate set
 * indexed by position, and the symbol's id and tag bypass the table. Text goes through a plain
 * switch that returns pointers into the symbol.
 */
#include "model/base/symbol.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace zelk::pdb {

namespace {

// Where each numeric property's value lies in the symbol and which tags answer it: the DIA face
// asks every record for some ninety properties, and a switch and two calls per ask showed.
constexpr uint8_t read_none = 0, read_flag = 16, read_zero = 17;  // else the field's width

// A default slot has no tags and read_none, so a position that is never filled answers nothing.
struct NumberSlot {
  uint64_t tags = 0;
  // Counted from the start of SymbolValues, not of Symbol; 16 bits require each field to begin
  // below 65536.
  uint16_t offset = 0;
  // Holds a width of 1, 2, 4 or 8, or one of the read_ codes. Those codes must differ from these
  // widths, since number switches on them together.
  uint8_t read = read_none;
};

// Text, guid and constant properties get no put, so they keep read_none and number returns false
// for them. A put whose field is not 1, 2, 4 or 8 bytes wide would not be read as a number either.
std::array<NumberSlot, prop_limit> make_slots() {
  std::array<NumberSlot, prop_limit> t{};
  auto put = [&](Prop p, size_t offset, size_t width) {
    t[static_cast<unsigned>(p)].offset = static_cast<uint16_t>(offset);
    t[static_cast<unsigned>(p)].read = static_cast<uint8_t>(width);
  };
  // Each value widens to 64 bits unsigned; the signed fields are reported as their 32 bits.
  put(Prop::locationType, offsetof(SymbolValues, location_type), sizeof(SymbolValues::location_type));
  put(Prop::length, offsetof(SymbolValues, length), sizeof(SymbolValues::length));
  put(Prop::addressSection, offsetof(SymbolValues, address_section), sizeof(SymbolValues::address_section));
  put(Prop::addressOffset, offsetof(SymbolValues, address_offset), sizeof(SymbolValues::address_offset));
  put(Prop::relativeVirtualAddress, offsetof(SymbolValues, rva), sizeof(SymbolValues::rva));
  // Shares the rva field with the line above. number adds no base address, so what it gives here
  // is the stored rva.
  put(Prop::virtualAddress, offsetof(SymbolValues, rva), sizeof(SymbolValues::rva));
  put(Prop::offset, offsetof(SymbolValues, offset), sizeof(SymbolValues::offset));
  put(Prop::dataKind, offsetof(SymbolValues, data_kind), sizeof(SymbolValues::data_kind));
  put(Prop::baseType, offsetof(SymbolValues, base_type), sizeof(SymbolValues::base_type));
  put(Prop::count, offsetof(SymbolValues, count), sizeof(SymbolValues::count));
  put(Prop::registerId, offsetof(SymbolValues, register_id), sizeof(SymbolValues::register_id));
  put(Prop::bitPosition, offsetof(SymbolValues, bit_position), sizeof(SymbolValues::bit_position));
  put(Prop::typeId, offsetof(SymbolValues, type_id), sizeof(SymbolValues::type_id));
  // A symbol-valued property reads the same field as its Id twin: number gives the id, and finding
  // the symbol is left to the caller.
  put(Prop::type, offsetof(SymbolValues, type_id), sizeof(SymbolValues::type_id));
  put(Prop::udtKind, offsetof(SymbolValues, udt_kind), sizeof(SymbolValues::udt_kind));
  put(Prop::lexicalParent, offsetof(SymbolValues, lexical_parent_id), sizeof(SymbolValues::lexical_parent_id));
  put(Prop::lexicalParentId, offsetof(SymbolValues, lexical_parent_id), sizeof(SymbolValues::lexical_parent_id));
  put(Prop::classParent, offsetof(SymbolValues, class_parent_id), sizeof(SymbolValues::class_parent_id));
  put(Prop::classParentId, offsetof(SymbolValues, class_parent_id), sizeof(SymbolValues::class_parent_id));
  put(Prop::slot, offsetof(SymbolValues, slot), sizeof(SymbolValues::slot));
  put(Prop::access, offsetof(SymbolValues, access), sizeof(SymbolValues::access));
  put(Prop::platform, offsetof(SymbolValues, platform), sizeof(SymbolValues::platform));
  put(Prop::language, offsetof(SymbolValues, language), sizeof(SymbolValues::language));
  put(Prop::frontEndMajor, offsetof(SymbolValues, front_end[0]), sizeof(SymbolValues::front_end[0]));
  // offsetof picks the element; element 0 serves for the size because array elements are equally
  // wide.
  put(Prop::frontEndMinor, offsetof(SymbolValues, front_end[1]), sizeof(SymbolValues::front_end[0]));
  put(Prop::frontEndBuild, offsetof(SymbolValues, front_end[2]), sizeof(SymbolValues::front_end[0]));
  put(Prop::backEndMajor, offsetof(SymbolValues, back_end[0]), sizeof(SymbolValues::back_end[0]));
  put(Prop::backEndMinor, offsetof(SymbolValues, back_end[1]), sizeof(SymbolValues::back_end[0]));
  put(Prop::backEndBuild, offsetof(SymbolValues, back_end[2]), sizeof(SymbolValues::back_end[0]));
  put(Prop::thunkOrdinal, offsetof(SymbolValues, thunk_ordinal), sizeof(SymbolValues::thunk_ordinal));
  put(Prop::thisAdjust, offsetof(SymbolValues, this_adjust), sizeof(SymbolValues::this_adjust));
  put(Prop::callingConvention, offsetof(SymbolValues, calling_convention), sizeof(SymbolValues::calling_convention));
  put(Prop::token, offsetof(SymbolValues, token), sizeof(SymbolValues::token));
  put(Prop::timeStamp, offsetof(SymbolValues, time_stamp), sizeof(SymbolValues::time_stamp));
  put(Prop::arrayIndexType, offsetof(SymbolValues, array_index_type_id), sizeof(SymbolValues::array_index_type_id));
  put(Prop::arrayIndexTypeId, offsetof(SymbolValues, array_index_type_id), sizeof(SymbolValues::array_index_type_id));
  put(Prop::virtualTableShape, offsetof(SymbolValues, vtable_shape_id), sizeof(SymbolValues::vtable_shape_id));
  put(Prop::virtualTableShapeId, offsetof(SymbolValues, vtable_shape_id), sizeof(SymbolValues::vtable_shape_id));
  put(Prop::virtualBasePointerOffset, offsetof(SymbolValues, vbptr_offset), sizeof(SymbolValues::vbptr_offset));
  put(Prop::virtualBaseOffset, offsetof(SymbolValues, virtual_base_offset), sizeof(SymbolValues::virtual_base_offset));
  put(Prop::virtualBaseDispIndex, offsetof(SymbolValues, vbase_disp_index), sizeof(SymbolValues::vbase_disp_index));
  put(Prop::age, offsetof(SymbolValues, age), sizeof(SymbolValues::age));
  put(Prop::signature, offsetof(SymbolValues, signature), sizeof(SymbolValues::signature));
  // No field backs rank: a symbol that has it, with a tag that may answer it, reports 0.
  t[static_cast<unsigned>(Prop::rank)].read = read_zero;
  put(Prop::lowerBound, offsetof(SymbolValues, lower_bound_id), sizeof(SymbolValues::lower_bound_id));
  put(Prop::lowerBoundId, offsetof(SymbolValues, lower_bound_id), sizeof(SymbolValues::lower_bound_id));
  put(Prop::upperBound, offsetof(SymbolValues, upper_bound_id), sizeof(SymbolValues::upper_bound_id));
  put(Prop::upperBoundId, offsetof(SymbolValues, upper_bound_id), sizeof(SymbolValues::upper_bound_id));
  put(Prop::targetSection, offsetof(SymbolValues, target_section), sizeof(SymbolValues::target_section));
  put(Prop::targetOffset, offsetof(SymbolValues, target_offset), sizeof(SymbolValues::target_offset));
  put(Prop::targetRelativeVirtualAddress, offsetof(SymbolValues, target_rva), sizeof(SymbolValues::target_rva));
  put(Prop::targetVirtualAddress, offsetof(SymbolValues, target_rva), sizeof(SymbolValues::target_rva));
  put(Prop::machineType, offsetof(SymbolValues, machine_type), sizeof(SymbolValues::machine_type));
  put(Prop::oemId, offsetof(SymbolValues, oem_id), sizeof(SymbolValues::oem_id));
  put(Prop::oemSymbolId, offsetof(SymbolValues, oem_symbol_id), sizeof(SymbolValues::oem_symbol_id));
  put(Prop::objectPointerType, offsetof(SymbolValues, object_pointer_type_id), sizeof(SymbolValues::object_pointer_type_id));
  put(Prop::unmodifiedTypeId, offsetof(SymbolValues, unmodified_type_id), sizeof(SymbolValues::unmodified_type_id));
  // Runs over unused positions too; their masks are 0, so they stay unanswerable.
  for (unsigned i = 0; i < prop_limit; ++i) {
    const Prop p = static_cast<Prop>(i);
    t[i].tags = tags_answering(p);
    // Flags need no put, as their values are found by position in flags and the offset is not
    // used.
    if (value_kind(p) == ValueKind::flag) t[i].read = read_flag;
  }
  return t;
}

// Filled when this file's statics are initialised. Before that the slots are zero, so number would
// return false for properties that go through the table.
const std::array<NumberSlot, prop_limit> number_slots = make_slots();

}  // namespace

// Returns false, leaving out as it was, when the symbol has no answer.
bool Symbol::number(Prop p, uint64_t& out) const {
  if (p == Prop::symIndexId || p == Prop::symTag) {
    // These two are not looked up in has; an id of 0 means there is no symbol to report.
    if (id == 0) return false;
    out = p == Prop::symIndexId ? id : tag;
    return true;
  }
  const unsigned i = static_cast<unsigned>(p);
  // The position is tested first so that has is not indexed beyond prop_limit, and the tag so that
  // the shift below stays under 64 bits.
  if (i >= prop_limit || !has[i] || tag >= 64) return false;
  const NumberSlot& slot = number_slots[i];
  // For locationType, tag 7 finds its bit set and goes on; tag 11 finds 0 and is refused even when
  // has is set.
  if (!((slot.tags >> tag) & 1)) return false;
  // The cast to SymbolValues comes first because the offsets were measured in that type; its part
  // of a Symbol need not start at the same address.
  const char* at = reinterpret_cast<const char*>(static_cast<const SymbolValues*>(this)) + slot.offset;
  switch (slot.read) {
    // memcpy reads the bytes without assuming the field's type or alignment.
    case 1: { uint8_t v; std::memcpy(&v, at, 1); out = v; return true; }
    case 2: { uint16_t v; std::memcpy(&v, at, 2); out = v; return true; }
    // No sign extension: a stored -8 is 0xFFFFFFF8 and comes out as 4294967288, so a reader of an
    // i32 property must cast back to 32 signed bits.
    case 4: { uint32_t v; std::memcpy(&v, at, 4); out = v; return true; }
    case 8: { uint64_t v; std::memcpy(&v, at, 8); out = v; return true; }
    case read_flag: out = flags[i] ? 1 : 0; return true;
    case read_zero: out = 0; return true;
    default: return false;
  }
}

// The pointer leads into this symbol, so it is good only while the symbol lives. Null means no
// answer, while an answered but empty text is a non-null pointer to an empty string.
const std::string* Symbol::text(Prop p) const {
  if (!answers(p)) return nullptr;
  switch (p) {
    case Prop::name: return &name;
    case Prop::libraryName: return &library_name;
    case Prop::sourceFileName: return &source_file_name;
    case Prop::undecoratedName: return &undecorated_name;
    case Prop::symbolsFileName: return &symbols_file_name;
    case Prop::objectFileName: return &object_file_name;
    // Properties that are not among these texts end here, even if the symbol answers them in
    // another kind.
    default: return nullptr;
  }
}

}  // namespace zelk::pdb
