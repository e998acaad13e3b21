/*
 * Translates CodeView calling conventions into the host's distance bits and convention nibble by
 * switch; the one outside input is the database's compiler model, read for the generic convention.
 */
#include "dbwrite/call_conv.h"

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/type_bytes.h"
#include "zelk/host_records.h"

using namespace codeview;

// The far codes are listed because their numbers follow no single rule: they are odd up to 5 but
// even from 8 on.
bool is_far_call_conv(uint32_t call_conv) {
  switch (call_conv) {
    case CV_CALL_FAR_C:
    case CV_CALL_FAR_PASCAL:
    case CV_CALL_FAR_FAST:
    case CV_CALL_FAR_STD:
    case CV_CALL_FAR_SYS:
      return true;
    default:
      return false;
  }
}

host_call_conv_t host_call_conv(uint32_t call_conv) {
  using namespace type_byte;
  switch (call_conv) {
  case CV_CALL_NEAR_C: return {near_function, cc_cdecl};
  case CV_CALL_FAR_C: return {far_function, cc_cdecl};
  case CV_CALL_NEAR_PASCAL: return {near_function, cc_pascal};
  case CV_CALL_FAR_PASCAL: return {far_function, cc_pascal};
  case CV_CALL_NEAR_FAST: return {near_function, cc_fastcall};
  case CV_CALL_FAR_FAST: return {far_function, cc_fastcall};
  // The host form has no separate sys convention, so sys is written as stdcall.
  case CV_CALL_NEAR_STD: case CV_CALL_NEAR_SYS: return {near_function, cc_stdcall};
  case CV_CALL_FAR_STD: case CV_CALL_FAR_SYS: return {far_function, cc_stdcall};
  case CV_CALL_THISCALL: return {0x00, cc_thiscall};
  // The mask yields an int, and without the cast the braced return would be a narrowing error.
  case CV_CALL_GENERIC: return {0x00, static_cast<uint8_t>(host_database_info.compiler_model & cc_mask)};
  default: return {0x00, cc_unknown};  // skipped, MIPS and the rest
  }
}
