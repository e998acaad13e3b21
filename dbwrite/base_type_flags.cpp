/*
 * Picks data flags by the kind of base type, mostly the host's flags for the size with bits for
 * the kind added; the recognised float sizes return a complete constant instead.
 */
#include "dbwrite/base_type_flags.h"

#include "dbwrite/codeview_numbers.h"
#include "dbwrite/data_flags.h"
#include "zelk/host_bytes.h"
#include "zelk/host_records.h"

item_flags_t base_type_flags(uint32_t base_type, uint64_t length) {
  using namespace codeview;
  switch (base_type) {
  case btNoType: case btVoid:
    return 0;
  case btChar: case btWChar:
    return data_flags_for_size(length) | 0x03300000u;
  case btInt: case btUInt: case btLong: case btULong: case btBit:
    return data_flags_for_size(length) | host_number_flags();
  case btFloat:
    if (length == 4) return 0x8CC00400u;
    if (length == 8) return 0x9CC00400u;
    // Reached only when the length is neither 4 nor 8, so a tbyte_size of 8 takes the 8-byte
    // flags.
    if (length == host_processor.tbyte_size) return 0x4CC00400u;
    return data_flags_for_size(length) | 0x0CC00000u;
  default:
    return data_flags_for_size(length);
  }
}
