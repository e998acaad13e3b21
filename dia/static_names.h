// The names the own-PDB load sets last, by address.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace DIA {

typedef std::unordered_map<uint32_t, std::string> static_names_t;

} // namespace DIA
