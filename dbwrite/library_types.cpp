/*
 * Builds the encoded head of a type, joins it to a finished body and stores the result in the
 * local type library, counting only what was really stored. A caller can first ask what the
 * library holds under the name, then form the head for its kind and hand both parts to the store.
 */
#include "dbwrite/library_types.h"

#include <stdexcept>

#include "dbwrite/bit_helpers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/named_types.h"
#include "dbwrite/type_bytes.h"
#include "zelk/host_enums.h"
#include "zelk/host_nodes.h"
#include "zelk/host_typelib.h"

namespace {

std::string dt_bytes(uint64_t value) {
  if (value > DT_MAX) throw std::out_of_range("dt value too high");
  return std::string(dt_buffer_t(static_cast<uint32_t>(value)).view());
}

} // namespace

int32_t library_entry(const std::string& name, library_kind kind) {
  const uint8_t* type = nullptr;
  if (host_get_named_type(host_local_type_library, name.c_str(), 1, &type, nullptr, nullptr, nullptr, nullptr,
                          nullptr) <= 0)
    return -2;
  if (!type) return -1;
  const bool same = kind == library_kind::enumeration ? host_type_is_enum(type)
                                                      : host_type_is_struct(type) || host_type_is_union(type);
  return same ? 0 : -1;
}

std::string udt_library_head(uint8_t kind, uint64_t member_count, uint8_t alignment) {
  // Checked before the shift, so that no high bits are lost there; dt_bytes then checks the
  // shifted value. Three members with alignment code 2 give 3 << 3 | 2 = 26.
  if (member_count > DT_MAX) throw std::out_of_range("dt value too high");
  return std::string(1, static_cast<char>(kind)) + dt_bytes((member_count << 3) | (alignment & 7u));
}

std::string enum_library_head(uint8_t modifiers, uint64_t constant_count, uint64_t size) {
  std::string head(1, static_cast<char>(type_byte::enumeration | modifiers));
  head += dt_bytes(constant_count);
  head += static_cast<char>(type_byte::enum_size_flag | enum_size_code(size));
  return head;
}

int32_t store_library_type(const std::string& name, library_kind kind, const std::string& head, type_string_t& body,
                           const fields_string_t& fields, const char* comment) {
  // The caller's body is changed: it keeps the head afterwards, so it must not be passed in twice.
  body.insert(0, head);
  const int32_t stored = save_named_type(name.c_str(), body, fields, 1, nullptr, comment, nullptr, 0);
  // Nonzero is a failure or the id of a host type that already has the name; neither is counted.
  if (stored != 0) return stored;
  int32_t id = -1;
  if (kind == library_kind::enumeration) {
    ++enum_count;
    id = static_cast<int32_t>(host_enum_by_name(name.c_str()));
  } else {
    ++struct_count;
    id = node_id_by_name(name);
  }
  return id != -1 ? id : 0;
}
