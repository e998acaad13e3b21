#include "plugin/glue/guarded_memory.h"

#include <cstring>
#include <typeinfo>

#include "plugin/glue/se_exception.h"
#include "win32/seh.h"
#include "zelk/host_format.h"

namespace {

// The C library declares these as never throwing, so a call to them gets no handler of its
// own: a fault inside would pass every try block around it. Called through these pointers,
// the compiler must allow for an exception.
typedef void* (*copy_function_t)(void*, const void*, size_t);
typedef size_t (*length_function_t)(const char*);
copy_function_t volatile copy_block = std::memcpy;
length_function_t volatile string_length = std::strlen;

} // namespace

int32_t safe_strncpy(char* destination, const char* source, uint32_t size) {
  if (destination && size != 0) std::memset(destination, 0, size);
  if (!source) return -1;
  if (!destination) {
    int32_t length = 0;
    if (win32::seh_guard([&] { length = static_cast<int32_t>(string_length(source)); }) != 0) return 0;
    return length;
  }
  if (size == 0) return 0;
  // A copy cut short by a fault still leaves a terminated string: the buffer was zeroed.
  win32::seh_guard([&] { host_strncpy(destination, source, size); });
  return static_cast<int32_t>(strnlen(destination, size));
}

uint32_t count_readable(const void* address, uint32_t count) {
  if (!address || count == 0) return 0;
  const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(address);
  uint32_t readable = 0;
  win32::seh_guard([&] {
    while (readable < count) {
      (void)bytes[readable];
      ++readable;
    }
  });
  return readable;
}

namespace {

// The readable prefix after a fault. An access violation inside the block bounds it, but a
// block copy need not read its bytes in order (the tail may be loaded first), so the prefix
// below the fault is probed as well.
uint32_t readable_after_fault(const void* source, uint32_t count, const std::exception* fault) {
  if (fault && typeid(*fault) == typeid(se_exception)) {
    const EXCEPTION_RECORD& record = static_cast<const se_exception*>(fault)->record;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
      const uintptr_t difference = record.ExceptionInformation[1] - reinterpret_cast<uintptr_t>(source);
      if (difference < count) return count_readable(source, static_cast<uint32_t>(difference));
    }
  }
  return count_readable(source, count);
}

} // namespace

int32_t safe_memcpy(void* destination, const void* source, uint32_t count) {
  if (destination && count != 0) std::memset(destination, 0, count);
  if (!source) return -1;
  if (!destination || count == 0) return static_cast<int32_t>(count);
  uint32_t readable;
  try {
    copy_block(destination, source, count);
    return static_cast<int32_t>(count);
  } catch (const std::exception& e) {
    readable = readable_after_fault(source, count, &e);
  } catch (...) {
    readable = readable_after_fault(source, count, nullptr);
  }
  // Leave exactly the readable prefix in the destination.
  std::memset(destination, 0, count);
  if (readable) std::memcpy(destination, source, readable);
  return static_cast<int32_t>(readable);
}
