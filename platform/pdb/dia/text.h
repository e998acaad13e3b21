// Text between the model (UTF-8) and COM (UTF-16 BSTRs).
#pragma once

#include <string>
#include <string_view>

#include "win32/com.h"

namespace zelk::dia {

// A BSTR of the UTF-8 text (ill-formed sequences become U+FFFD); null when out of memory.
BSTR make_bstr(std::string_view utf8);
std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(const char16_t* text);
// File paths of this system, whose bytes need not be UTF-8: both ways byte for byte
// (win32::utf16_from_path).
BSTR make_path_bstr(std::string_view path);
std::string path_from_wide(const char16_t* text);

// Name matching of findChildren and findFile by NameSearchOptions.
bool name_matches(std::string_view name, std::string_view pattern, DWORD options);

}  // namespace zelk::dia
