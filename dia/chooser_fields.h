// The fields of a DIA::DiaSymbol that the types chooser reads.
#pragma once

#include <cstdint>

#include "chooser/types_chooser.h"
#include "dia/dia_symbol.h"

namespace DIA {

inline uint32_t type_tag(const DiaSymbol& record) { return record.symTag; }
inline uint32_t udt_kind_of(const DiaSymbol& record) { return record.udtKind; }
inline bool is_nested(const DiaSymbol& record) { return record.nested != 0; }

} // namespace DIA

template <>
struct listed_tags<DIA::DiaSymbol> {
  static constexpr uint32_t udt = SymTagUDT, enumeration = SymTagEnum, type_alias = SymTagTypedef;
};
