/*
 * Fills the gap between a structure's current size and the wanted length with one unnamed member.
 */
#include "dbwrite/struct_padding.h"

#include "zelk/host_structs.h"

void pad_struct_to_length(host_struct_record_t* s, uint64_t length) {
  const uint64_t size = host_struct_size(s);
  if (length <= size || length > UINT32_MAX) return;
  // Union members overlap, so the filler needs the full length: from size 5 to 8, a union gets 8
  // bytes, a structure 3 at offset 5.
  if (s->props & HOST_STRUCT_UNION)
    host_add_struct_member(s, nullptr, NO_ADDRESS, HOST_FF_DATA, nullptr, static_cast<address_size_t>(length));
  else
    host_add_struct_member(s, nullptr, static_cast<address_t>(size), HOST_FF_DATA, nullptr,
                           static_cast<address_size_t>(length - size));
}
