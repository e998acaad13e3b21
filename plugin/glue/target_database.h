// What the database says of the program it holds: the PE machine type of its processor and
// the type library its kind of program wants.
#pragma once

#include <cstdint>

// The PE machine types of the programs the importer is tried on.
constexpr uint32_t machine_type_i386 = 0x14C;
constexpr uint32_t machine_type_ia64 = 0x200;

// The PE machine type of the host's processor, 0 when it has none.
uint32_t target_machine_type();
// Loads the host type library "vc6win" for an x86 database that is not a native image.
void load_default_type_library();
