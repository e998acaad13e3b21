// The size and host data flags of a DIA type.
#include "dia/type_queries.h"

#include "dbwrite/base_type_flags.h"
#include "dbwrite/data_flags.h"
#include "plugin/glue/host_database_helpers.h"

namespace DIA {

namespace {

// After the head: a structure or an enumeration whole (its import reads it all), any other
// type the given properties alone.
void load_type_rest(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type,
                    const DiaSymbol::property_set_t& rest) {
  if (record.symTag == SymTagUDT || record.symTag == SymTagEnum)
    record.load_more(type, DiaSymbol::tail_properties);
  else
    record.load_more(type, rest);
}

void load_type(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type, const DiaSymbol::property_set_t& rest) {
  // The head must come first, because load_type_rest picks its property set by the symTag loaded
  // here. A null type ends the load at this point and leaves the record empty.
  if (!record.load_properties(type, DiaSymbol::head_properties)) return;
  load_type_rest(record, type, rest);
}

const DiaSymbol::property_set_t& item_properties() {
  static const DiaSymbol::property_set_t item =
      DiaSymbol::properties({DiaSymbol::property_length, DiaSymbol::property_baseType, DiaSymbol::property_type});
  return item;
}

// The flags of the symbol's type: 0 without one.
uint32_t flags_of_type(const DiaSymbol& record) {
  if (!record.type) return 0;
  DiaSymbol type;
  // One level of the type chain is loaded here and TypeFlags calls back for the next, so a typedef
  // of a typedef of int recurses twice before the base type's flags come back.
  LoadItemType(type, record.type);
  return TypeFlags(type);
}

} // namespace

uint64_t TypeSize(const com_ptr_holder_t<IDiaSymbol>& symbol) {
  com_ptr_holder_t<IDiaSymbol> current = symbol;
  while (current) {
    ULONGLONG length = 0;
    // A bit field reports its length in bits, which must not pass for a byte size. For unsigned a
    // : 3 the length is 3 and the location is LocIsBitField, so the loop moves on to the type and
    // returns its 4.
    if (current->get_length(&length) == S_OK && length != 0) {
      DWORD location = 0;
      if (current->get_locationType(&location) != S_OK || location != LocIsBitField) return length;
    }
    com_ptr_holder_t<IDiaSymbol> type;
    // Anything but S_OK means there is no further type to follow, so the chain ends with size 0.
    if (current->get_type(&type) != S_OK) return 0;
    current = type;
  }
  return 0;
}

void LoadItemType(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type) {
  load_type(record, type, item_properties());
}

namespace {

const DiaSymbol::property_set_t& converted_properties() {
  static const DiaSymbol::property_set_t converted =
      item_properties() | DiaSymbol::properties({DiaSymbol::property_constType, DiaSymbol::property_volatileType,
                                                 DiaSymbol::property_count, DiaSymbol::property_callingConvention});
  return converted;
}

} // namespace

void LoadConvertedType(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type) {
  load_type(record, type, converted_properties());
}

bool LoadConvertedTypeHead(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type) {
  return record.load_properties(type, DiaSymbol::head_properties) != 0;
}

void LoadConvertedTypeRest(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type) {
  load_type_rest(record, type, converted_properties());
}

uint32_t TypeFlags(const DiaSymbol& record) {
  // An id of 0 marks a record that was never filled, for example after loading a null type.
  if (record.symIndexId == 0) return 0;
  switch (record.symTag) {
  case SymTagFunction: case SymTagThunk:
    return 0x10000600u;
  case SymTagBlock:
    return 0x600u;
  case SymTagData: case SymTagFunctionType: case SymTagTypedef: case SymTagBaseClass: case SymTagFriend:
  case SymTagFunctionArgType: case SymTagVTable: case SymTagCustom:
    return flags_of_type(record);
  case SymTagUDT:
    return 0x60000400u;
  case SymTagEnum:
    return data_flags_for_size(record.length) | 0x08800000u;
  case SymTagPointerType:
    // The size comes from the host's pointer size, not from record.length.
    return data_flags_for_size(ptr_size_for_type(0x400)) | 0x05500000u;
  case SymTagArrayType: {
    DiaSymbol element;
    LoadItemType(element, record.type);
    // Only a direct element of char or wchar_t makes the string form. For char[2][8] the element
    // is itself an array, so the call below recurses, finds char inside char[8] and returns the
    // same string flags. An int[4] takes the flags of int.
    if (element.symIndexId != 0 && element.symTag == SymTagBaseType &&
        (element.baseType == btChar || element.baseType == btWChar))
      return 0x50000400u;
    return record.type ? TypeFlags(element) : 0;
  }
  case SymTagBaseType:
    return base_type_flags(record.baseType, record.length);
  default:
    return 0;
  }
}

} // namespace DIA
