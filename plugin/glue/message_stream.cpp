#include "plugin/glue/message_stream.h"

#include <algorithm>

#include "plugin/glue/formatted_text.h"
#include "plugin/glue/exit_handlers.h"
#include "plugin/glue/static_storage.h"
#include "plugin/glue/ui_requests.h"

uint8_t message_ready = 0;

namespace {

constinit static_storage_t<__zelk_buf> message_buf_storage;
constinit static_storage_t<std::ostream> message_stream_storage;

// The host's message window takes at most this many characters a call.
constexpr std::streamsize msg_chunk = 4095;

void destroy_message_buf() { message_buf_storage.destroy(); }
void destroy_message_stream() { message_stream_storage.destroy(); }

} // namespace

constinit __zelk_buf& message_buf = message_buf_storage.object;
constinit std::ostream& message_stream = message_stream_storage.object;

__zelk_buf::~__zelk_buf() = default;

__zelk_buf::int_type __zelk_buf::overflow(int_type c) {
  if (!message_ready) return traits_type::eof();
  const int32_t r = post_message("%c", c);
  // The host prints nothing for a text that begins with '@', and that is not a failure.
  if (!(r > 0 || (c == '@' && r == 0))) return traits_type::eof();
  return traits_type::eq_int_type(c, traits_type::eof()) ? 0 : c;
}

std::streamsize __zelk_buf::xsputn(const char* text, std::streamsize count) {
  if (!text || count <= 0 || !message_ready) return 0;
  std::streamsize written = 0;
  while (written < count) {
    const std::streamsize chunk = std::min(count - written, msg_chunk);
    int32_t r = post_message("%-.*s", static_cast<int>(chunk), text + written);
    if (text[written] == '@' && r == 0) {
      // The host dropped the chunk for its leading '@': send the rest of it once more.
      if (chunk > 1) xsputn(text + written + 1, chunk - 1);
      r = static_cast<int32_t>(chunk);
    }
    if (r < 0) throw fmt_exception("msg(...) returned %i (should be %i)", r, static_cast<int>(chunk));
    if (r == 0) break;
    written += r;
  }
  return written;
}

void init_message_stream() {
  message_ready = host_ui_message_ready() ? 1 : 0;
  message_buf_storage.construct();
  plugin_atexit(destroy_message_buf);
  message_stream_storage.construct(&message_buf);
  plugin_atexit(destroy_message_stream);
}
