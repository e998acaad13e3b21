/*
 * Turns a file name from the PDB into a local path and feeds that file to an istream in pieces.
 * open_pdb_name maps the name, source_buf_t::open accepts or refuses the file, and underflow then
 * refills the buffer whenever the reader has drained it. The descriptor, the bytes left and the
 * cancel state live in the buffer object and start afresh with each successful open.
 */
#include "dbwrite/source_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"

namespace DIA {

namespace {

bool is_windows_path(const std::string& name) {
  if (name.find('\\') != std::string::npos) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A root that is no directory finds nothing: the user hears it once, not once per file.
bool usable_root(const char* root) {
  struct stat info {};
  if (::stat(root, &info) == 0 && S_ISDIR(info.st_mode)) return true;
  // Remembers just the last root reported, so a changed value of the variable is reported again.
  static std::string reported;
  if (reported != root) {
    reported = root;
    message_stream << "[PDB] " << "ZELK_SOURCE_ROOT=" << root
                   << " is not a directory: no source text for the files the PDB names by Windows paths" << std::endl;
  }
  return false;
}

} // namespace

std::string LocalSourcePath(const std::string& pdb_name) {
  if (pdb_name.empty()) return {};
  // Other names come back unchanged, without a test that the file exists; open finds that out.
  if (!is_windows_path(pdb_name)) return pdb_name;
  const char* root = std::getenv("ZELK_SOURCE_ROOT");
  if (!root || !*root || !usable_root(root)) return {};
  // The components after the drive, so that the deepest match under the root wins:
  // C:\src\app\main.c is looked for as src/app/main.c, then app/main.c, then main.c.
  std::string rest = pdb_name;
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  std::vector<std::string> parts;
  std::string part;
  // The added backslash ends the last component, which would otherwise never be pushed. Forward
  // slashes split too, so mixed separators work.
  for (char c : rest + '\\') {
    if (c == '\\' || c == '/') {
      // One ".." anywhere rejects the whole name, since joined to the root it could climb out:
      // C:\src\..\x.c maps to nothing.
      if (part == "..") return {};
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // At least one component is joined each time, so the root itself is never tried, and a name
  // without components gives an empty path.
  for (std::size_t first = 0; first < parts.size(); ++first) {
    std::string path = root;
    for (std::size_t i = first; i < parts.size(); ++i) path += '/' + parts[i];
    if (is_regular_file(path)) return path;
  }
  return {};
}

bool source_buf_t::open(const std::string& path) {
  close();
  was_cancelled = false;
  was_too_large = false;
  since_poll = 0;
  // Non-blocking, so that opening a pipe cannot hang before the type test.
  const int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return false;
  struct stat info {};
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > max_source_size) {
    // A regular file of positive size gets here only by exceeding the limit. When fstat fails, the
    // zeroed info is not regular and the flag stays false.
    was_too_large = S_ISREG(info.st_mode) && info.st_size > 0;
    ::close(handle);
    return false;
  }
  fd = handle;
  left = static_cast<std::size_t>(info.st_size);
  // An empty get area sends the first read to underflow.
  setg(buffer, buffer, buffer);
  return true;
}

void source_buf_t::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  left = 0;
  setg(buffer, buffer, buffer);
}

source_buf_t::int_type source_buf_t::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A cancel stays in force until the next open, so later reads also see the end of the file.
  if (fd < 0 || was_cancelled || left == 0) return traits_type::eof();
  // Counts bytes, not calls: after 16 full reads of 64 KiB the counter reaches 1 MiB, and the 17th
  // asks the user first.
  if (since_poll >= poll_every) {
    since_poll = 0;
    if (user_cancelled()) {
      was_cancelled = true;
      return traits_type::eof();
    }
  }
  ssize_t got;
  do {
    // Capping at left keeps a file that grows after the open from giving more than its size at
    // that time.
    got = ::read(fd, buffer, std::min(chunk, left));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return traits_type::eof();
  since_poll += static_cast<std::size_t>(got);
  left -= static_cast<std::size_t>(got);
  setg(buffer, buffer, buffer + got);
  return traits_type::to_int_type(*gptr());
}

bool source_stream_t::open_pdb_name(const std::string& pdb_name) {
  close();
  // Drops the eofbit or failbit a previous file left, which would make reads of the next one fail.
  clear();
  const std::string path = LocalSourcePath(pdb_name);
  if (path.empty() || !buf.open(path)) {
    if (buf.too_large() && said_too_large.insert(pdb_name).second)
      message_stream << "[PDB] " << "Source file " << pdb_name << " is larger than " << (max_source_size >> 20)
                     << " MiB: it is not read" << std::endl;
    setstate(std::ios::failbit);
    return false;
  }
  return true;
}

} // namespace DIA
