// C entry points of host_format.h: the host's formatter (MS dialect) and bounded copies.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "win32/ms_format.h"
#include "zelk/host_format.h"

extern "C" {

ZELK_HOST_API int host_vsnprintf(char* buf, size_t size, const char* format, va_list ap) {
  if (!format) {
    if (buf && size) buf[0] = '\0';
    return -1;
  }
  if (!buf) size = 0;
  return ms_vsnprintf(buf, size, format, ap);
}

ZELK_HOST_API int host_snprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = host_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

ZELK_HOST_API char* host_strncpy(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return dst;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

ZELK_HOST_API char* host_strncat(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return dst;
  size_t used = strnlen(dst, size);
  if (used == size) {  // not terminated within size: terminate, append nothing
    dst[size - 1] = '\0';
    return dst;
  }
  host_strncpy(dst + used, src, size - used);
  return dst;
}

// Anything the path names is there, also what is no regular file (a directory, a fifo, a
// device, a link that loops): whoever opens it next refuses it by name, where taking it for
// missing would only ask for another file, or say none was found.
ZELK_HOST_API bool host_file_exists(const char* path) {
  if (!path || !*path) return false;
  struct stat st;
  return ::stat(path, &st) == 0 || errno == ELOOP;
}

}  // extern "C"
