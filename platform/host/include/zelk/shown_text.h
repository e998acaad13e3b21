// Text from files, as the terminal and the text dump show it. Names in a PE file or a PDB are
// bytes anyone may have written: a control byte in a DLL or section name would clear the
// screen or recolour it, a lone 0xFF garble the line. Whatever goes to standard error and the
// text dump passes through here: control bytes (all but line feed and tab), DEL, the C1
// controls and bytes that are no part of valid UTF-8 become "\x1b"-style escapes; everything
// else, the messages' own wording included, is left as it is.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

#include "zelk/host_types.h"

namespace zelk {

// The text with its unsafe bytes escaped. Bytes of a sequence cut off at the end count as
// unsafe: a writer that passes text on in pieces keeps such a tail back (ShownTextOutput).
ZELK_HOST_API std::string shown_text(std::string_view text);

// Length of the start of text that shown_text may take alone: all but a final UTF-8
// sequence that the next piece may complete.
ZELK_HOST_API size_t complete_prefix(std::string_view text);

// A stream buffer that passes what is written to it on to another, escaped by shown_text.
// A UTF-8 sequence split between two writes is kept back until it is whole; sync passes on
// whatever is held.
class ZELK_HOST_API ShownTextOutput final : public std::streambuf {
 public:
  explicit ShownTextOutput(std::streambuf* to) : to_(to) {}
  ~ShownTextOutput() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;
  int sync() override;

 private:
  bool pass_on(bool all);
  std::streambuf* to_;
  std::string held_;
};

}  // namespace zelk
