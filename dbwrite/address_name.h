// Naming addresses: the one route by which every pass names an address.
#pragma once

#include <cstdint>
#include <string>

// Names ea (a name keeps at most its first 511 characters); a compiler string-literal
// symbol also becomes a string literal. One retry with the validator's correction. A name
// of 512 characters or more writes the truncation warning when the naming succeeded.
bool set_address_name(uint32_t ea, const char* name);

// The validator's form of a name, without touching the database; out is emptied first.
bool sanitize_name(const char* name, std::string& out);
