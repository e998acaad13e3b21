/*
 * Encodes a constant's step from the previous one, then extends both strings.
 */
#include "dbwrite/enum_constant_entry.h"

#include "zelk/host_typelib.h"

void append_enum_constant(type_string_t& type, fields_string_t& fields, const std::string& name, uint32_t value,
                          uint32_t& previous) {
  uint8_t delta[6] = {};
  // Unsigned wrap covers falling values: 5 to 3 gives 0xFFFFFFFE.
  host_encode_delta(delta, value - previous);
  fields_string_t entry;
  entry.append_name(name);
  type.std::string::append(reinterpret_cast<const char*>(delta));
  fields.append(entry);
  previous = value;
}
