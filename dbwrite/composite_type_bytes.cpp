/*
 * Writes the fixed parts of compound host types around pieces the callers have already converted.
 * Counts go through the dt encoding, which has an upper limit; only the array head has a longer
 * form to turn to. Function types and vtable shapes take their memory model from the database, so
 * the same input can give different bytes in another database.
 */
#include "dbwrite/composite_type_bytes.h"

#include <stdexcept>

#include "dbwrite/dt_buffer.h"
#include "dbwrite/type_bytes.h"
#include "zelk/host_records.h"
#include "zelk/host_typelib.h"

namespace {

using namespace type_byte;

void put_dt(type_string_base_t& out, uint32_t value) {
  const dt_buffer_t dt(value);
  out.std::string::append(dt.view());
}

uint8_t memory_model() { return host_database_info.compiler_model & memory_model_mask; }

// The placeholder replaces the type inside arg itself, before it is appended. The location must
// directly follow its own type, and other conventions write none.
void put_placed(type_string_base_t& out, func_arg_t& arg, bool special) {
  if (special && host_type_needs_placeholder(arg.type.bytes())) arg.type.assign(1, static_cast<char>(placeholder));
  out.append_type(arg.type);
  if (special) out.append_arg_location(arg.location);
}

} // namespace

void append_named_reference(type_string_base_t& out, uint8_t kind, const std::string& name) {
  put_type_byte(out, kind);
  put_dt(out, 0);
  out.append_name(name);
}

void append_array_head(type_string_base_t& out, uint32_t count, uint8_t modifiers) {
  if (count <= DT_MAX) {
    put_type_byte(out, array | modifiers);
    put_dt(out, count);
    return;
  }
  array_dim_buffer_t dim;
  dim.encode(count, 0);
  // Checked before the first byte is written, so a refused count leaves out as it was.
  if (dim.view().empty()) throw std::out_of_range("array dimension");
  put_type_byte(out, long_array | modifiers);
  out.std::string::append(dim.view());
}

void append_vtable_shape(type_string_base_t& out, uint32_t count) {
  // The full count goes into dt(): a count the encoding cannot hold fails instead of being
  // cut to a smaller table.
  put_type_byte(out, array | const_modifier);
  // For a count of 3 the bytes are a const array of dt(3), a const pointer, a near function,
  // thiscall with the memory model, void, and dt(0) for no arguments. The array byte is already
  // written when a count is refused here.
  put_dt(out, count);
  put_type_byte(out, pointer | const_modifier);
  put_type_byte(out, function | near_function);
  put_type_byte(out, cc_thiscall | memory_model());
  put_type_byte(out, void_type);
  put_dt(out, 0);
}

void append_function_type(type_string_base_t& out, uint8_t first, uint8_t cc_nibble, func_arg_t& result,
                          std::deque<func_arg_t>& args) {
  // Masking the nibble keeps stray high bits of the caller's value from mixing with the memory
  // model bits.
  const uint8_t cc = static_cast<uint8_t>((cc_nibble & cc_mask) | memory_model());
  const bool special = (cc & cc_mask) == cc_user_defined;
  put_type_byte(out, first);
  put_type_byte(out, cc);
  put_placed(out, result, special);
  // With this convention the type ends after the result: neither a count nor the arguments are
  // written, even if args holds some.
  if ((cc & cc_mask) == cc_no_args) return;
  // The arguments written: a count cut to fewer bits would not match them.
  put_dt(out, static_cast<uint32_t>(args.size()));
  for (func_arg_t& arg : args) put_placed(out, arg, special);
}
