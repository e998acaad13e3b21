// C declarations of host types, for the dump, for member comments and for the plug-ins'
// host_print_type_line.
//
//   declaration(type, "f", {"a"}) of 0x1C 0x33 0x07 dt(1) 0x32  ->  "int __cdecl f(char a)"
//
// The field names go to the first function, structure or enumeration body met (the
// arguments, members or constants of that one); fewer names than places is fine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/type_string.h"

namespace zelk::types {

// name empty: the type alone ("int (__cdecl *)(char)"). A structure, union or enum body
// takes the name as its tag ("struct S { int a; }").
ZELK_HOST_API std::string declaration(const TypeNode& type, std::string_view name,
                        std::span<const std::string> fields = {});
// The same from the encoded strings; nullopt when either is malformed.
ZELK_HOST_API std::optional<std::string> print_declaration(std::span<const uint8_t> type, std::string_view name,
                                             std::span<const uint8_t> fields = {});

// The host register number's name ("eax", "dl", ...; "r<n>" for a number without one).
ZELK_HOST_API std::string register_name(int reg);
// " const", " volatile" words of the modifier bits, each preceded by a blank.
ZELK_HOST_API std::string modifier_words(uint8_t mods);

}  // namespace zelk::types
