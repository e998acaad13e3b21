// The stream every "[PDB] " line goes through: its buffer keeps nothing and hands each
// character and block to the host's message window at once.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

// Whether the host's message window takes output; asked once at load.
extern uint8_t message_ready;

class __zelk_buf : public std::streambuf {
public:
  __zelk_buf() = default;
  ~__zelk_buf() override;

protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int_type overflow(int_type c) override;
};

extern __zelk_buf& message_buf;
extern std::ostream& message_stream;

// Static initialiser: asks the host about its message window and builds the stream.
void init_message_stream();
