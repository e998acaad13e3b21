// The host type each CodeView base type of a given length becomes: one table for the type
// builders of both back-ends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex_text.h"
#include "zelk/host_api.h"

namespace test_support {

// CodeView's basic types, as the records of both interfaces carry them.
enum basic_type : uint32_t {
  bt_no_type = 0, bt_void = 1, bt_char = 2, bt_wchar = 3, bt_int = 6, bt_uint = 7, bt_float = 8, bt_bcd = 9,
  bt_bool = 10, bt_long = 13, bt_ulong = 14, bt_currency = 25, bt_date = 26, bt_variant = 27, bt_complex = 28,
  bt_bit = 29, bt_bstr = 30, bt_hresult = 31, bt_char16 = 32,
};

struct base_type_case {
  uint32_t base_type;
  uint64_t length;
  std::string bytes; // hexadecimal pairs; empty when no host type results
};

// Integers take the sizes of the database's compiler model.
inline std::vector<base_type_case> base_type_cases() {
  return {
      {bt_void, 0, "01"},
      {bt_char, 1, "32"},
      {bt_wchar, 2, "03"},
      {bt_long, 4, "04"},
      {bt_ulong, 4, "24"},
      {bt_float, 2, "39"},
      {bt_float, 4, "09"},
      {bt_float, 8, "19"},
      {bt_float, 10, "29"}, // the processor's long double
      {bt_float, 16, "09"},
      {bt_bool, 1, "18"},
      {bt_bool, 2, "28"},
      {bt_bool, 3, "08"},
      {bt_bool, 4, "38"},
      {bt_bool, 8, "08"},
      {bt_bit, 1, "0E 02"},
      {bt_bcd, 10, named_type_ref("BCD")},
      {bt_variant, 16, named_type_ref("VARIANT")},
      {bt_complex, 16, named_type_ref("_complex")},
      {bt_int, 2, hex_byte(host_int_type_for_size(2))},
      {bt_uint, 8, hex_byte(host_int_type_for_size(8) | 0x20)},
      {bt_no_type, 0, ""},
      {bt_char16, 2, ""},
      {4, 4, ""},
      {40, 4, ""},
  };
}

// The COM base types, each a reference to the named type it stores first.
inline const std::vector<std::pair<uint32_t, std::string>> com_base_types = {
    {bt_bstr, "BSTR"}, {bt_hresult, "HRESULT"}, {bt_date, "DATE"}, {bt_currency, "CURRENCY"}};

} // namespace test_support
