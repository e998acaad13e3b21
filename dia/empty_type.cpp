/*
 * Judges emptiness by the record's tag: child count for a UDT or enumeration, the target's tag for
 * a typedef.
 */
#include "dia/empty_type.h"

#include "dia/children.h"
#include "dia/symbol_lookups.h"

namespace DIA {

bool IsEmptyType(const DiaSymbol& record) {
  switch (record.symTag) {
  case SymTagUDT:
  case SymTagEnum: {
    const children_t children(SymbolById(record.symIndexId), SymTagNull);
    return children.child_count <= 0;
  }
  case SymTagTypedef: {
    if (!record.typeId) return true;
    const DiaSymbol type(SymbolById(record.typeId));
    // A null symbol leaves the record empty, and its symTag of 0 is SymTagNull.
    return type.symTag == SymTagNull;
  }
  default:
    return false;
  }
}

} // namespace DIA
