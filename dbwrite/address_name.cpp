#include "dbwrite/address_name.h"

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

void make_string_literal(uint32_t ea) {
  address_size_t narrow = host_string_literal_length(ea, string_type_c, 0);
  address_size_t wide = host_string_literal_length(ea, string_type_unicode, 0);
  host_make_string_literal(ea, 0, wide > narrow ? string_type_unicode : string_type_c);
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
  if (demangled_length > 0 && strcmp(demangled, string_literal_text) == 0) make_string_literal(ea);

  bool named = host_set_name(ea, copy, name_buffer_size);
  if (!named && host_validate_name(copy) != 0) named = host_set_name(ea, copy, name_buffer_size);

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
