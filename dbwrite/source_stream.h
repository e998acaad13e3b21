// The one stream through which a load reads the source files a PDB names.
//
// A PDB comes from anywhere, so its file names are untrusted: a Windows path (drive letter
// or backslashes) is never opened as it stands but looked up under the directory the
// environment variable ZELK_SOURCE_ROOT names (nothing when it is unset); only regular
// files are opened, so that a name cannot make the load read a device or a pipe; a file is
// read only up to the size it had when it was opened, and one larger than max_source_size
// not at all (a file of /proc is "regular" and never ends, a huge one costs the import);
// and a long read asks the host's cancel query every megabyte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <streambuf>
#include <string>
#include <unordered_set>

namespace DIA {

// The local path of a file name from the PDB; empty when it maps to nothing.
std::string LocalSourcePath(const std::string& pdb_name);

// The largest source file read.
constexpr std::size_t max_source_size = std::size_t(256) << 20;

class source_buf_t : public std::streambuf {
public:
  source_buf_t() = default;
  ~source_buf_t() override { close(); }
  source_buf_t(const source_buf_t&) = delete;
  source_buf_t& operator=(const source_buf_t&) = delete;

  bool open(const std::string& path);
  void close();
  bool is_open() const { return fd >= 0; }
  bool cancelled() const { return was_cancelled; }
  // The last open found a regular file larger than max_source_size and left it closed.
  bool too_large() const { return was_too_large; }

protected:
  int_type underflow() override;

private:
  static constexpr std::size_t chunk = 1u << 16;
  static constexpr std::size_t poll_every = 1u << 20;
  int fd = -1;
  bool was_cancelled = false;
  bool was_too_large = false;
  std::size_t since_poll = 0;
  std::size_t left = 0;  // bytes of the size at open not read yet
  char buffer[chunk];
};

class source_stream_t : public std::istream {
public:
  source_stream_t() : std::istream(nullptr) { rdbuf(&buf); }

  // Clears the state and opens the file a PDB name maps to; false when it maps to nothing,
  // is not a regular file that can be read or is too large (said once per name).
  bool open_pdb_name(const std::string& pdb_name);
  void close() { buf.close(); }
  bool is_open() const { return buf.is_open(); }
  // The user cancelled during a read: the stream then stands at its end.
  bool cancelled() const { return buf.cancelled(); }
  // The last open_pdb_name found the file too large to read.
  bool too_large() const { return buf.too_large(); }

private:
  source_buf_t buf;
  std::unordered_set<std::string> said_too_large;
};

} // namespace DIA
