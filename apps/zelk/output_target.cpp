/*
 * Decides whether a path may receive the dump, opens devices and fifos for it, and writes the
 * bytes. output_refusal only examines the path, while open_stream_output returns a descriptor that
 * the caller then owns, or -2 for a path that is not a stream. DescriptorOutput writes to a
 * descriptor it neither opens nor closes and remembers the first error.
 */
#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::app {
namespace {

// Device and inode together identify a file, so symbolic and hard links to it match too. An empty
// path, such as a script that was not given, matches nothing.
bool same_file(const struct stat& a, const std::string& path) {
  struct stat b {};
  return !path.empty() && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the first bytes of a regular file say it is: "a PDB", "an executable" or "".
std::string kind_of_contents(const std::string& path) {
  static constexpr char msf7[] = "Microsoft C/C++ MSF 7.00\r\n\x1a";
  static constexpr char msf2[] = "Microsoft C/C++ program database 2.00\r\n\x1a";
  char head[sizeof msf2] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  // The cast keeps the comparison signed: against an unsigned sizeof, a failed read's -1 would
  // turn into a huge length and pass.
  if (n >= static_cast<ssize_t>(sizeof msf7 - 1) && std::memcmp(head, msf7, sizeof msf7 - 1) == 0) return "a PDB";
  if (n >= static_cast<ssize_t>(sizeof msf2 - 1) && std::memcmp(head, msf2, sizeof msf2 - 1) == 0) return "a PDB";
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return "an executable";
  return {};
}

// "out.txt" gives ".", "/out.txt" gives "/", and "a/b.txt" gives "a".
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string output_refusal(const std::string& out, const std::vector<std::string>& reads) {
  struct stat target {};
  if (stat(out.c_str(), &target) == 0) {
    // Comes before the tests by type, so a device or fifo that the run reads is refused as well.
    for (const std::string& read : reads)
      if (same_file(target, read)) return "is a file the run reads; it is not overwritten with the dump";
    if (S_ISDIR(target.st_mode)) return "is a directory";
    if (S_ISREG(target.st_mode)) {
      const std::string kind = kind_of_contents(out);
      if (!kind.empty()) return "holds " + kind + "; it is not overwritten with the dump";
    } else {
      // A device or a fifo is written as it stands.
      if (access(out.c_str(), W_OK) != 0) return std::string("cannot be written (") + std::strerror(errno) + ")";
      return {};
    }
  }
  // The dump is made beside the target and renamed over it: the directory must take a file.
  const std::string dir = directory_of(out);
  struct stat folder {};
  if (stat(dir.c_str(), &folder) != 0)
    return "cannot be written: the directory " + dir + " cannot be used (" + std::strerror(errno) + ")";
  if (!S_ISDIR(folder.st_mode)) return "cannot be written: " + dir + " is not a directory";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return "cannot be written: the directory " + dir + " takes no new file (" + std::strerror(errno) + ")";
  return {};
}

int open_stream_output(const std::string& out, std::string& why) {
  struct stat target {};
  if (stat(out.c_str(), &target) != 0 || S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) return -2;
  // Without O_NONBLOCK, opening a fifo that has no reader would block; with it the open fails with
  // ENXIO. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ENXIO && S_ISFIFO(target.st_mode)
              ? "is a fifo that nobody reads; it would never take the dump"
              : std::string("cannot be opened for writing (") + std::strerror(errno) + ")";
    return -1;
  }
  // The open was not to wait; the writes wait for the reader as writes to a pipe do.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// No put area is ever set, so single characters arrive here and go straight out through xsputn. An
// eof argument carries no byte and counts as success.
DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorOutput::xsputn(const char* data, std::streamsize n) {
  // Once a write has failed nothing more is tried, which keeps the first errno.
  if (error_) return 0;
  std::streamsize done = 0;
  while (done < n) {
    // A write may take only part: if 4 of 10 bytes go, the next turn sends 6 from data + 4.
    const ssize_t w = write(fd_, data + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno; recording EIO ends a loop that would otherwise spin.
      error_ = w < 0 ? errno : EIO;
      return done;
    }
    done += w;
  }
  return done;
}

}  // namespace zelk::app
