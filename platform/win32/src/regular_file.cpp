#include "win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win32 {

regular_file_t::regular_file_t(const char* path) {
  if (!path) {
    refusal_ = not_found;
    error_ = ENOENT;
    return;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    refusal_ = error_ == ENOENT || error_ == ENOTDIR ? not_found : unreadable;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    refusal_ = unreadable;
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    refusal_ = not_regular;
    ::close(fd);
    return;
  }
  // Reads of a regular file never block; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
}

regular_file_t::~regular_file_t() {
  if (fd_ >= 0) ::close(fd_);
}

std::string regular_file_t::why() const {
  switch (refusal_) {
    case none: return {};
    case not_regular: return "not a regular file";
    default: return std::strerror(error_);
  }
}

bool regular_file_t::read_all(std::vector<uint8_t>& bytes) const {
  bytes.clear();
  if (fd_ < 0) return false;
  bytes.resize(static_cast<size_t>(size_));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return true;
}

} // namespace win32
