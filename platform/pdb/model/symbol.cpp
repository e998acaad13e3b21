#include "model/symbol.h"

namespace zelk::pdb {

std::optional<uint64_t> Symbol::number(Prop p) const {
  if (!answers(p)) return std::nullopt;
  if (value_kind(p) == ValueKind::flag) return flag(p) ? 1 : 0;
  switch (p) {
    case Prop::symIndexId: return id;
    case Prop::symTag: return tag;
    case Prop::locationType: return location_type;
    case Prop::length: return length;
    case Prop::addressSection: return address_section;
    case Prop::addressOffset: return address_offset;
    case Prop::relativeVirtualAddress: return rva;
    case Prop::virtualAddress: return rva;
    case Prop::offset: return static_cast<uint32_t>(offset);
    case Prop::dataKind: return data_kind;
    case Prop::baseType: return base_type;
    case Prop::count: return count;
    case Prop::registerId: return register_id;
    case Prop::bitPosition: return bit_position;
    case Prop::typeId:
    case Prop::type: return type_id;
    case Prop::udtKind: return udt_kind;
    case Prop::lexicalParent:
    case Prop::lexicalParentId: return lexical_parent_id;
    case Prop::classParent:
    case Prop::classParentId: return class_parent_id;
    case Prop::slot: return slot;
    case Prop::access: return access;
    case Prop::platform: return platform;
    case Prop::language: return language;
    case Prop::frontEndMajor: return front_end[0];
    case Prop::frontEndMinor: return front_end[1];
    case Prop::frontEndBuild: return front_end[2];
    case Prop::backEndMajor: return back_end[0];
    case Prop::backEndMinor: return back_end[1];
    case Prop::backEndBuild: return back_end[2];
    case Prop::thunkOrdinal: return thunk_ordinal;
    case Prop::thisAdjust: return static_cast<uint32_t>(this_adjust);
    case Prop::callingConvention: return calling_convention;
    case Prop::token: return token;
    case Prop::timeStamp: return time_stamp;
    case Prop::arrayIndexType:
    case Prop::arrayIndexTypeId: return array_index_type_id;
    case Prop::virtualTableShape:
    case Prop::virtualTableShapeId: return vtable_shape_id;
    case Prop::virtualBasePointerOffset: return static_cast<uint32_t>(vbptr_offset);
    case Prop::virtualBaseOffset: return virtual_base_offset;
    case Prop::virtualBaseDispIndex: return vbase_disp_index;
    case Prop::age: return age;
    case Prop::signature: return signature;
    case Prop::rank: return 0;
    case Prop::lowerBound:
    case Prop::lowerBoundId: return lower_bound_id;
    case Prop::upperBound:
    case Prop::upperBoundId: return upper_bound_id;
    case Prop::targetSection: return target_section;
    case Prop::targetOffset: return target_offset;
    case Prop::targetRelativeVirtualAddress:
    case Prop::targetVirtualAddress: return target_rva;
    case Prop::machineType: return machine_type;
    case Prop::oemId: return oem_id;
    case Prop::oemSymbolId: return oem_symbol_id;
    case Prop::objectPointerType: return object_pointer_type_id;
    case Prop::unmodifiedTypeId: return unmodified_type_id;
    default: return std::nullopt;
  }
}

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
