// The simple (built-in) type indexes: the basic type and size each kind reports, one line per
// kind. A kind not listed reports btNoType and size 0.
#include "model/base/simple_types.h"

#include "model/base/symbol.h"

namespace zelk::pdb {
namespace {

struct SimpleKind {
  uint8_t kind;
  uint8_t basic;
  uint8_t length;
};

constexpr SimpleKind simple_kinds[] = {
    {0x00, bt_no_type, 0},  // T_NOTYPE
    {0x03, bt_void, 0},     // T_VOID
    {0x07, bt_no_type, 0},  // T_NOTTRANS
    {0x08, bt_hresult, 4},  // T_HRESULT
    {0x10, bt_char, 1},     // T_CHAR (signed char)
    {0x20, bt_uint, 1},     // T_UCHAR
    {0x70, bt_char, 1},     // T_RCHAR (char)
    {0x71, bt_wchar, 2},    // T_WCHAR
    {0x7a, bt_char16, 2},   // T_CHAR16
    {0x7b, bt_char32, 4},   // T_CHAR32
    {0x7c, bt_char8, 1},    // T_CHAR8
    {0x68, bt_int, 1},      // T_INT1
    {0x69, bt_uint, 1},     // T_UINT1
    {0x11, bt_int, 2},      // T_SHORT
    {0x21, bt_uint, 2},     // T_USHORT
    {0x72, bt_int, 2},      // T_INT2
    {0x73, bt_uint, 2},     // T_UINT2
    {0x12, bt_long, 4},     // T_LONG
    {0x22, bt_ulong, 4},    // T_ULONG
    {0x74, bt_int, 4},      // T_INT4
    {0x75, bt_uint, 4},     // T_UINT4
    {0x13, bt_int, 8},      // T_QUAD
    {0x23, bt_uint, 8},     // T_UQUAD
    {0x76, bt_int, 8},      // T_INT8
    {0x77, bt_uint, 8},     // T_UINT8
    {0x14, bt_int, 16},     // T_OCT
    {0x24, bt_uint, 16},    // T_UOCT
    {0x78, bt_int, 16},     // T_INT16
    {0x79, bt_uint, 16},    // T_UINT16
    {0x46, bt_float, 2},    // T_REAL16
    {0x40, bt_float, 4},    // T_REAL32
    {0x45, bt_float, 4},    // T_REAL32PP
    {0x44, bt_float, 6},    // T_REAL48
    {0x41, bt_float, 8},    // T_REAL64
    {0x42, bt_float, 10},   // T_REAL80
    {0x43, bt_float, 16},   // T_REAL128
    {0x56, bt_complex, 4},  // T_CPLX16
    {0x50, bt_complex, 8},  // T_CPLX32
    {0x55, bt_complex, 8},  // T_CPLX32PP
    {0x54, bt_complex, 12}, // T_CPLX48
    {0x51, bt_complex, 16}, // T_CPLX64
    {0x52, bt_complex, 20}, // T_CPLX80
    {0x53, bt_complex, 32}, // T_CPLX128
    {0x30, bt_bool, 1},     // T_BOOL08
    {0x31, bt_bool, 2},     // T_BOOL16
    {0x32, bt_bool, 4},     // T_BOOL32
    {0x33, bt_bool, 8},     // T_BOOL64
    {0x34, bt_bool, 16},    // T_BOOL128
};

// Pointer modes of a simple index (bits 8-11): the pointer's size in bytes.
constexpr uint8_t pointer_sizes[8] = {0, 2, 4, 4, 4, 6, 8, 16};

}  // namespace

bool simple_type_basic(uint32_t kind, uint8_t& basic, uint64_t& length) {
  for (const SimpleKind& k : simple_kinds) {
    if (k.kind == kind) {
      basic = k.basic;
      length = k.length;
      return true;
    }
  }
  basic = bt_no_type;
  length = 0;
  return false;
}

uint64_t simple_pointer_size(uint32_t mode) { return mode < 8 ? pointer_sizes[mode] : 0; }

}  // namespace zelk::pdb
