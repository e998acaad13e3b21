/*
 * Answers queries for one property of a decoded symbol, as a number or as a text, from the fields
 * the decoders filled. Both entry points first ask whether the symbol answers the property at all,
 * so that a field left at its default is not taken for a fact. Numbers then part into flags, given
 * as 0 or 1, and plain fields, which one switch widens to 64 bits. Texts are handed out as
 * pointers into the symbol itself.
 */
#include "model/symbol.h"

namespace zelk::pdb {

namespace {

// Reads the field behind a property without asking whether it was ever set; number() has to ask
// that first. False means there is no numeric field for the property, and out is then left as it
// was.
bool value_of(const Symbol& s, Prop p, uint64_t& out) {
  switch (p) {
    case Prop::symIndexId: out = s.id; return true;
    case Prop::symTag: out = s.tag; return true;
    case Prop::locationType: out = s.location_type; return true;
    case Prop::length: out = s.length; return true;
    case Prop::addressSection: out = s.address_section; return true;
    case Prop::addressOffset: out = s.address_offset; return true;
    case Prop::relativeVirtualAddress: out = s.rva; return true;
    // No image base is added: the virtual address is the relative one.
    case Prop::virtualAddress: out = s.rva; return true;
    // The cast to 32 bits keeps a negative offset from spreading its sign over the 64-bit result:
    // -8 comes out as 0xFFFFFFF8.
    case Prop::offset: out = static_cast<uint32_t>(s.offset); return true;
    case Prop::dataKind: out = s.data_kind; return true;
    case Prop::baseType: out = s.base_type; return true;
    case Prop::count: out = s.count; return true;
    case Prop::registerId: out = s.register_id; return true;
    case Prop::bitPosition: out = s.bit_position; return true;
    case Prop::typeId:
    case Prop::type: out = s.type_id; return true;
    case Prop::udtKind: out = s.udt_kind; return true;
    case Prop::lexicalParent:
    case Prop::lexicalParentId: out = s.lexical_parent_id; return true;
    case Prop::classParent:
    case Prop::classParentId: out = s.class_parent_id; return true;
    case Prop::slot: out = s.slot; return true;
    case Prop::access: out = s.access; return true;
    case Prop::platform: out = s.platform; return true;
    case Prop::language: out = s.language; return true;
    case Prop::frontEndMajor: out = s.front_end[0]; return true;
    case Prop::frontEndMinor: out = s.front_end[1]; return true;
    case Prop::frontEndBuild: out = s.front_end[2]; return true;
    case Prop::backEndMajor: out = s.back_end[0]; return true;
    case Prop::backEndMinor: out = s.back_end[1]; return true;
    case Prop::backEndBuild: out = s.back_end[2]; return true;
    case Prop::thunkOrdinal: out = s.thunk_ordinal; return true;
    case Prop::thisAdjust: out = static_cast<uint32_t>(s.this_adjust); return true;
    case Prop::callingConvention: out = s.calling_convention; return true;
    case Prop::token: out = s.token; return true;
    case Prop::timeStamp: out = s.time_stamp; return true;
    case Prop::arrayIndexType:
    case Prop::arrayIndexTypeId: out = s.array_index_type_id; return true;
    case Prop::virtualTableShape:
    case Prop::virtualTableShapeId: out = s.vtable_shape_id; return true;
    case Prop::virtualBasePointerOffset: out = static_cast<uint32_t>(s.vbptr_offset); return true;
    case Prop::virtualBaseOffset: out = s.virtual_base_offset; return true;
    case Prop::virtualBaseDispIndex: out = s.vbase_disp_index; return true;
    case Prop::age: out = s.age; return true;
    case Prop::signature: out = s.signature; return true;
    case Prop::rank: out = 0; return true;
    case Prop::lowerBound:
    case Prop::lowerBoundId: out = s.lower_bound_id; return true;
    case Prop::upperBound:
    case Prop::upperBoundId: out = s.upper_bound_id; return true;
    case Prop::targetSection: out = s.target_section; return true;
    case Prop::targetOffset: out = s.target_offset; return true;
    case Prop::targetRelativeVirtualAddress:
    case Prop::targetVirtualAddress: out = s.target_rva; return true;
    case Prop::machineType: out = s.machine_type; return true;
    case Prop::oemId: out = s.oem_id; return true;
    case Prop::oemSymbolId: out = s.oem_symbol_id; return true;
    case Prop::objectPointerType: out = s.object_pointer_type_id; return true;
    case Prop::unmodifiedTypeId: out = s.unmodified_type_id; return true;
    default: return false;
  }
}

}  // namespace

bool Symbol::number(Prop p, uint64_t& out) const {
  if (!answers(p)) return false;
  // Flags are taken before value_of, which has no case for the likes of constType and would answer
  // false.
  if (value_kind(p) == ValueKind::flag) {
    out = flag(p) ? 1 : 0;
    return true;
  }
  return value_of(*this, p, out);
}

// The pointer leads into this symbol, so decoding another id into the same object changes the text
// behind it. Null means the property is not answered or is no text; a name that was set but is
// empty gives a pointer to an empty string.
const std::string* Symbol::text(Prop p) const {
  if (!answers(p)) return nullptr;
  switch (p) {
    case Prop::name: return &name;
    case Prop::libraryName: return &library_name;
    case Prop::sourceFileName: return &source_file_name;
    case Prop::undecoratedName: return &undecorated_name;
    case Prop::symbolsFileName: return &symbols_file_name;
    case Prop::objectFileName: return &object_file_name;
    default: return nullptr;
  }
}

}  // namespace zelk::pdb
