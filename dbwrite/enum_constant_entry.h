// One constant of an enumeration's local-type-library form: its value as a delta from the
// previous constant's into the type string, its name into the field names.
#pragma once

#include <cstdint>
#include <string>

#include "dbwrite/type_string.h"

// Appends the constant and moves previous on to its value. Both entries are made before
// either string takes them, so that the two strings never get out of step.
void append_enum_constant(type_string_t& type, fields_string_t& fields, const std::string& name, uint32_t value,
                          uint32_t& previous);
