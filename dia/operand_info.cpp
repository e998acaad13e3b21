// The host operand information of an item of a DIA type.
#include "dia/type_import.h"
#include "dia/type_queries.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_records.h"

namespace DIA {

namespace {

// Only the reference type varies; target and delta stay zero and base all ones. Returning out lets
// callers hand the result straight back.
host_operand_info_t* offset_form(host_operand_info_t* out, uint8_t reference_type) {
  out->ri.reference_type = reference_type;
  out->ri.target = 0;
  out->ri.base = 0xFFFFFFFFu;
  out->ri.target_delta = 0;
  out->ri.flags = 0;
  return out;
}

// The id of a structure or enumeration, imported by reference; -1 in the first word and
// null when it cannot be.
host_operand_info_t* type_id_form(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
                                  host_operand_info_t* out) {
  const int32_t id = ImportType(symbol, record, true);
  if (id == -1) {
    out->tid = 0xFFFFFFFFu;
    return nullptr;
  }
  // An id of 0 still returns out, but with the all-ones tid, so a non-null result alone does not
  // prove a usable id.
  out->tid = id == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(id);
  return out;
}

} // namespace

host_operand_info_t* TypeOperandInfo(const com_ptr_holder_t<IDiaSymbol>& symbol, host_operand_info_t* out,
                                     uint32_t address) {
  if (!symbol) return nullptr;
  DiaSymbol record;
  LoadItemType(record, symbol);
  return TypeOperandInfo(symbol, record, out, address);
}

// Works by recursion with the overload above, which loads each inner type's record: a typedef of a
// pointer takes one step to the pointer and ends in the offset form.
host_operand_info_t* TypeOperandInfo(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
                                     host_operand_info_t* out, uint32_t address) {
  // Tested before the symbol, so here the address decides alone: in a segment of type 1 even a
  // structure or a null symbol gets the offset form.
  if (host_address_in_program(address) && host_segment_type_at(address) == 1)
    return offset_form(out, host_default_reference_type(address));
  if (!symbol) return nullptr;
  switch (record.symTag) {
  case SymTagData: case SymTagFunctionType: case SymTagTypedef: case SymTagBaseClass: case SymTagFriend:
  case SymTagFunctionArgType: case SymTagVTable: case SymTagCustom:
    if (!record.type) return nullptr;
    return TypeOperandInfo(record.type, out, address);
  case SymTagUDT:
    return type_id_form(symbol, record, out);
  case SymTagEnum: {
    host_operand_info_t* result = type_id_form(symbol, record, out);
    // Written even when the import failed and result is null, so out must always point to real
    // storage.
    out->ec.serial = 0;
    return result;
  }
  case SymTagPointerType:
    // An all-ones address stands for no particular place, so the lowest database address is used
    // to pick the reference type.
    return offset_form(out, host_default_reference_type(address == 0xFFFFFFFFu ? host_database_info.min_address : address));
  case SymTagArrayType: {
    DiaSymbol element;
    LoadItemType(element, record.type);
    // Only a direct char or wchar_t element makes a string: char[16] sets string_type_c, while
    // int[4] recurses to the default case and gives null.
    if (element.symTag == SymTagBaseType && element.baseType == btChar) {
      out->string_type = string_type_c;
      return out;
    }
    if (element.symTag == SymTagBaseType && element.baseType == btWChar) {
      out->string_type = string_type_unicode;
      return out;
    }
    if (!record.type) return nullptr;
    return TypeOperandInfo(record.type, out, address);
  }
  default:
    return nullptr;
  }
}

} // namespace DIA
