// Where `-o FILE` sends the dump, judged before the import starts: an import of a large PDB
// takes minutes, and an output that cannot be written, or one that would destroy a file the
// run reads, should be found before them, not after. And the writer of the dump's bytes,
// which keeps what the system said when a write fails (a full disk is ENOSPC, not EIO).
#pragma once

#include <streambuf>
#include <string>
#include <vector>

namespace zelk::app {

// Why out may not receive the dump, or "" when it may. reads: the files the run reads that
// zelk knows of (the input, the script, the plug-in); out is refused when it is one of them
// under any name, when it already holds a PDB or an executable (whichever PDB the engines
// find, it is never overwritten), when it is a directory, and when the directory it would be
// made in is missing or not writable.
std::string output_refusal(const std::string& out, const std::vector<std::string>& reads);

// A device or a fifo takes the dump as it stands, opened before the import and held until the
// dump: a fifo nobody reads is refused at once (the open never waits for a reader), and a
// reader that is there sees no end of file before the dump. -1 with why when out cannot be
// opened; -2 when out is no such file (it is written through a temporary file instead).
int open_stream_output(const std::string& out, std::string& why);

// A stream buffer over a file descriptor that keeps the errno of its first failed write.
class DescriptorOutput final : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  // 0 while every write went through.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace zelk::app
