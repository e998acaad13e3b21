/*
 * Turns a byte size into item flags, trying fixed sizes before the processor's tbyte size.
 */
#include "dbwrite/data_flags.h"

#include "zelk/host_records.h"

item_flags_t data_flags_for_size(uint64_t size) {
  switch (size) {
    case 1: return 0x00000400;
    case 2: return 0x10000400;
    case 4: return 0x20000400;
    case 8: return 0x30000400;
    case 16: return 0x70000400;
    default: break;
  }
  // Without the high-half test, 0x10000000A would be cut to 10.
  if ((size >> 32) == 0 && static_cast<uint32_t>(size) == host_processor.tbyte_size)
    return 0x40000400;
  return 0;
}
