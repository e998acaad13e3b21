// The names the symbols pass collects during its two enumerations and sets after them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ImageHlp {

// Database address -> name; the first non-public name of an address, replaced by any public
// symbol's name that comes later.
typedef std::unordered_map<uint32_t, std::string> symbol_names_t;

} // namespace ImageHlp
