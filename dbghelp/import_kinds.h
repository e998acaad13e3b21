// The DataKind and BasicType values of DbgHelp records that the named-type import reads.
#pragma once

#include <cstdint>

namespace ImageHlp {

constexpr uint32_t kind_global = 6, kind_member = 7, kind_static_member = 8, kind_constant = 9;
constexpr uint32_t bt_char = 2, bt_wchar = 3, bt_int = 6, bt_uint = 7, bt_long = 13, bt_ulong = 14;
constexpr uint32_t udt_kind_union = 2;

// The mark of a structure or enumeration that lacks some of its members.
inline constexpr const char incomplete_comment[] = "incomplete";

} // namespace ImageHlp
