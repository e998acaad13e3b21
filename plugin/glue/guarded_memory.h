// Reads of memory whose readability is in doubt (host strings, stored blocks). None of these
// lets a fault escape; each tells through its result how much it could read.
#pragma once

#include <cstdint>

// Copies a string into a buffer of size bytes (zero-filled first). -1 for a null source;
// with a null destination, the source's length (0 when it cannot be read); else the length
// of the string in the destination.
int32_t safe_strncpy(char* destination, const char* source, uint32_t size);
// The number of leading bytes of the range that can be read.
uint32_t count_readable(const void* address, uint32_t count);
// Copies count bytes (the destination zero-filled first). -1 for a null source; count when
// the destination is null or count is 0 (nothing is read) or the whole block was copied;
// after a fault, the number of leading bytes that could be read, which the destination then
// holds, zeros after them.
int32_t safe_memcpy(void* destination, const void* source, uint32_t count);
