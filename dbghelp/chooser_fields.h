// The fields of an ImageHlp::typeinfoex_t that the types chooser reads.
#pragma once

#include <cstdint>

#include "chooser/types_chooser.h"
#include "dbghelp/typeinfo_record.h"

namespace ImageHlp {

inline uint32_t type_tag(const typeinfoex_t& record) { return record.SymTag; }
inline uint32_t udt_kind_of(const typeinfoex_t& record) { return record.UdtKind; }
inline bool is_nested(const typeinfoex_t& record) { return record.Nested != 0; }

} // namespace ImageHlp

template <>
struct listed_tags<ImageHlp::typeinfoex_t> {
  static constexpr uint32_t udt = SymTagUDT, enumeration = SymTagEnum, type_alias = SymTagTypedef;
};
