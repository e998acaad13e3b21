// What the host needs to create a typed data item: size, data flags, operand information.
#pragma once

#include <cstdint>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "zelk/host_records.h"

namespace DIA {

// The first non-zero length along symbol, type, type of the type... (a bit field's own
// length skipped); 0 for null or when the chain ends without one.
uint64_t TypeSize(const com_ptr_holder_t<IDiaSymbol>& symbol);
// The host data flags of an item of that type; 0 when it gives no item.
uint32_t TypeFlags(const DiaSymbol& record);
// Loads into record what TypeFlags and TypeOperandInfo read of the type: a structure or an
// enumeration whole (its import reads it all), any other type its id, tag, length, base type
// and type.
void LoadItemType(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type);
// The same with what BuildType reads of one level besides: const and volatile, count and
// calling convention. For a type record that is converted as well as queried.
void LoadConvertedType(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type);
// LoadConvertedType in two steps: the head (id and tag), then the rest by the tag, for a
// caller that looks at the id in between. The first step is false for a null symbol, which
// leaves the record empty and needs no second step.
bool LoadConvertedTypeHead(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type);
void LoadConvertedTypeRest(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& type);
// Fills out in the offset, structure, enumeration or string form and returns it, or null
// when the type needs no operand information. address: the item's, or 0xFFFFFFFF for none.
host_operand_info_t* TypeOperandInfo(const com_ptr_holder_t<IDiaSymbol>& symbol, host_operand_info_t* out,
                                     uint32_t address);
host_operand_info_t* TypeOperandInfo(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record,
                                     host_operand_info_t* out, uint32_t address);

} // namespace DIA
