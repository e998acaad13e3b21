#include "dbwrite/address_name.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include <boost/io/ios_state.hpp>

#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "zelk/host_bytes.h"
#include "zelk/host_format.h"
#include "zelk/host_names.h"
#include "zelk/host_records.h"

namespace {

constexpr size_t name_buffer_size = 512;
constexpr size_t demangle_buffer_size = 1024;
// What the demangler makes of a compiler string-literal symbol.
constexpr char string_literal_text[] = "`string'";
constexpr uint64_t no_limit = uint64_t{1} << 32;

bool has_name(item_flags_t flags) { return (flags & HOST_FF_NAME) != 0; }

bool is_string_literal(item_flags_t flags) {
  return (flags & (HOST_FF_CLASS_MASK | HOST_FF_WIDTH_MASK)) == (HOST_FF_DATA | HOST_DT_STRING << 28);
}

// The literal of this type that could start at ea, ended before limit and before the next
// named address: literals of one section lie back to back, and the next one's symbol bounds
// this one even while its own item does not exist yet. A UTF-16 literal keeps whole units.
struct literal_reading {
  address_size_t measured = 0;  // as the host measures it
  address_size_t length = 0;    // as it is bounded
};

literal_reading read_literal(uint32_t ea, int string_type, uint64_t limit) {
  literal_reading reading;
  reading.measured = host_string_literal_length(ea, string_type, 0);
  const uint64_t end = std::min<uint64_t>(uint64_t(ea) + reading.measured, limit);
  if (end <= ea) return reading;
  const address_t stop = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<address_t>(end);
  const uint64_t named = host_next_matching(ea, stop, has_name);
  reading.length = static_cast<address_size_t>(std::min<uint64_t>(end, named) - ea);
  if (string_type == string_type_unicode) reading.length &= ~address_size_t{1};
  return reading;
}

// The literal at ea, 8-bit unless its UTF-16 reading is longer, ending before limit.
void make_string_literal(uint32_t ea, uint64_t limit) {
  const literal_reading narrow = read_literal(ea, string_type_c, limit);
  const literal_reading wide = read_literal(ea, string_type_unicode, limit);
  const bool unicode = wide.length > narrow.length;
  const literal_reading& chosen = unicode ? wide : narrow;
  // Length 0 lets the host measure it again; a literal cut short is given its length.
  const address_size_t length = chosen.length == chosen.measured ? 0 : chosen.length;
  host_make_string_literal(ea, length, unicode ? string_type_unicode : string_type_c);
}

// A literal made earlier over ea ends where ea's item begins, instead of being lost to it.
void end_literal_before(uint32_t ea) {
  const address_t head = host_item_head(ea);
  if (head == ea || !is_string_literal(host_get_flags(head))) return;
  make_string_literal(head, ea);
}

void warn_truncation(uint32_t ea, const char* name, size_t length) {
  std::ostream& out = message_stream;
  // The address is printed in hex; the stream must not stay so for the next writer.
  boost::io::ios_flags_saver flags(out);
  boost::io::ios_fill_saver fill(out);
  out << "[PDB] " << "WARNING: name truncation(" << std::dec << length << ") at ";
  put_numeric_format(out, numeric_format_t(ea, std::ios::right | std::ios::hex | std::ios::uppercase,
                                           std::ios::fmtflags(), 8, false, '0'));
  out << " due to B-tree limitation: " << name << std::endl;
}

// Whether text is name itself or name + "_<n>": the address already bears a copy's name.
bool is_copy_name(const char* text, const char* name) {
  const size_t length = strlen(name);
  if (strncmp(text, name, length) != 0) return false;
  const char* rest = text + length;
  if (*rest == '\0') return true;
  if (*rest++ != '_' || *rest == '\0') return false;
  return std::all_of(rest, rest + strlen(rest), [](char c) { return c >= '0' && c <= '9'; });
}

// The copy's name "<name>_<n>" in out (a buffer of name_buffer_size): the number stays whole,
// and a name of the buffer's length gives up its tail for it.
void copy_name(const char* name, uint32_t n, char* out) {
  char suffix[16];
  const int suffix_length = host_snprintf(suffix, sizeof suffix, "_%u", n);
  const size_t kept = std::min(strlen(name), name_buffer_size - 1 - size_t(suffix_length));
  memcpy(out, name, kept);
  memcpy(out + kept, suffix, size_t(suffix_length) + 1);
}

// A static of one name in several modules, or one whose name an import slot holds: the host
// keeps a name at one address, so each further copy gets "<name>_<n>" from 2 (as clashing frame
// members are named). Naming a copy again keeps the name it has.
bool name_copy(uint32_t ea, const char* name) {
  const address_t holder = host_name_address(name);
  if (holder == NO_ADDRESS || holder == ea) return false;
  char numbered[name_buffer_size];
  if (host_get_name(NO_ADDRESS, ea, numbered, sizeof numbered) != 0 && is_copy_name(numbered, name)) return true;
  const auto taken = [&](uint32_t n) {
    copy_name(name, n, numbered);
    return host_name_address(numbered) != NO_ADDRESS;
  };
  // The copies of a name are numbered one after another, and a label such as $LN3 has thousands
  // of them: the next number is found by doubling past the taken ones, then halving back.
  uint32_t low = 1, high = 2;  // low: taken (1 stands for the plain name); high: to try
  while (taken(high)) {
    if (high > UINT32_MAX / 2) return false;
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (taken(middle))
      low = middle;
    else
      high = middle;
  }
  copy_name(name, high, numbered);
  return host_set_name(ea, numbered, name_buffer_size);
}

}  // namespace

bool set_address_name(uint32_t ea, const char* name) {
  if (!host_address_in_program(ea)) return false;
  if (name == nullptr || *name == '\0') return false;

  char copy[name_buffer_size];
  host_strncpy(copy, name, sizeof copy);

  char demangled[demangle_buffer_size] = "";
  int demangled_length =
      host_demangle_name(demangled, sizeof demangled, copy, host_database_info.demangler_options);
  demangled[sizeof demangled - 1] = '\0';
  if (demangled_length > 0 && strcmp(demangled, string_literal_text) == 0) {
    end_literal_before(ea);
    make_string_literal(ea, no_limit);
  }

  bool named = host_set_name(ea, copy, name_buffer_size);
  if (!named && host_validate_name(copy) != 0) named = host_set_name(ea, copy, name_buffer_size) || name_copy(ea, copy);
  if (named) end_literal_before(ea);

  size_t length = strlen(name);
  if (named && length >= name_buffer_size) warn_truncation(ea, name, length);
  return named;
}

bool sanitize_name(const char* name, std::string& out) {
  out.clear();
  if (name == nullptr || *name == '\0') return false;
  size_t size = strlen(name) + 1;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(size);
  host_strncpy(buffer.get(), name, size);
  if (host_validate_name(buffer.get()) == 0) return false;
  out.assign(buffer.get());
  return true;
}
