/*
 * Turns a base type code and its length into host type bytes: one atom for the simple kinds, two
 * bytes for a single bit, and a reference by name for the rest. Where the size matters, the extra
 * bits come from float_kind, bool_kind or the host's integer lookup. BSTR, HRESULT, DATE and
 * CURRENCY are first stored in the database if missing, so that the name has something to refer
 * to.
 */
#include "dbwrite/base_type_bytes.h"

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/com_base_types.h"
#include "dbwrite/type_bytes.h"
#include "zelk/host_records.h"
#include "zelk/host_typelib.h"

namespace {

using namespace type_byte;

void put_ref(type_string_base_t& out, const char* name) { out.append(type_ref_string_t(name)); }

// The fixed sizes are tested before the processor's own long double size, so where tbyte_size is 8
// an 8-byte float still gets float_8. A 4-byte float and an unmatched size both add no bits to the
// floating atom.
uint8_t float_kind(uint64_t length) {
  if (length == 2) return float_2;
  if (length == 4) return 0x00;
  if (length == 8) return float_8;
  if (length == host_processor.tbyte_size) return float_long_double;
  return 0x00;
}

uint8_t bool_kind(uint64_t length) {
  switch (length) {
  case 1: return bool_1;
  case 2: return bool_2;
  case 4: return bool_4;
  default: return 0x00;
  }
}

} // namespace

bool append_base_type(type_string_base_t& out, uint32_t base_type, uint64_t length, uint8_t modifiers) {
  using namespace codeview;
  // The host sizes integers by the low 32 bits; the other sizes are compared whole.
  const uint32_t length32 = static_cast<uint32_t>(length);
  switch (base_type) {
  case btVoid: put_type_byte(out, void_type | modifiers); return true;
  case btChar: put_type_byte(out, char_type | modifiers); return true;
  case btWChar: put_type_byte(out, int16 | modifiers); return true;
  case btInt: put_type_byte(out, host_int_type_for_size(length32) | modifiers); return true;
  case btUInt: put_type_byte(out, unsigned_kind | host_int_type_for_size(length32) | modifiers); return true;
  case btFloat: put_type_byte(out, floating | float_kind(length) | modifiers); return true;
  case btBCD: put_ref(out, "BCD"); return true;
  case btBool: put_type_byte(out, boolean | bool_kind(length) | modifiers); return true;
  // The length plays no part for the long types: they take the 32-bit atom whatever length was
  // passed.
  case btLong: put_type_byte(out, int32 | modifiers); return true;
  case btULong: put_type_byte(out, unsigned_int32 | modifiers); return true;
  // The ensure call's result is not used: the reference holds only the name and is written either
  // way.
  case btCurrency: ensure_currency_type(); put_ref(out, "CURRENCY"); return true;
  case btDate: ensure_date_type(); put_ref(out, "DATE"); return true;
  case btVariant: put_ref(out, "VARIANT"); return true;
  case btComplex: put_ref(out, "_complex"); return true;
  case btBit: put_type_byte(out, bit_field | modifiers); put_type_byte(out, single_bit); return true;
  case btBSTR: ensure_bstr_type(); put_ref(out, "BSTR"); return true;
  case btHresult: ensure_hresult_type(); put_ref(out, "HRESULT"); return true;
  default: return false;
  }
}
