/*
 * Hands a converted type to the host at an address; for an import it first puts a pointer byte at
 * the front of the caller's own string.
 */
#include "dbwrite/applied_type.h"

#include "dbwrite/type_bytes.h"
#include "zelk/host_bytes.h"
#include "zelk/host_typelib.h"

bool apply_built_type(uint32_t address, type_string_t& type, const fields_string_t& fields) {
  if (host_address_in_program(address) && host_segment_type_at(address) == HOST_SEG_XTRN)
    type.insert(type.begin(), static_cast<char>(type_byte::pointer));
  return host_apply_type(address, type.bytes(), fields.bytes());
}
