// The x86 (32-bit) instruction decoder over Capstone: bytes to host_decoded_insn_t.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zelk/host_code.h"

namespace zelk::code {

// Longest x86 instruction.
constexpr size_t kMaxInsnLength = 15;

// Decodes the instruction at the head of bytes, taken to lie at ea, into out (zeroed when
// nothing decodes) and, when text is given, Capstone's text of it. Returns the length, 0
// when the bytes are no instruction.
ZELK_HOST_API int decode_bytes(address_t ea, std::span<const uint8_t> bytes, host_decoded_insn_t& out,
                               std::string* text = nullptr);

// The same over the bytes of the database at ea (only bytes with values).
int decode_at(address_t ea, host_decoded_insn_t& out, std::string* text = nullptr);

}  // namespace zelk::code
