// Offsets: the reference information of an operand shown as an offset, and its target.
//
// The operand information of an offset (host_set_operand_info) holds: +0 the reference
// type, +1 the base, +5 the target (NO_ADDRESS: worked out from the value), +9 the target
// delta, +13 flags. Plug-ins written for the host fill it as type, 0, NO_ADDRESS, 0, 0: a
// plain offset whose target is the operand's value.
#include <cstring>

#include "database/database.h"
#include "zelk/host_code.h"

namespace {

#pragma pack(push, 1)
// The 20 bytes of host_reference_info_t as this host fills them.
struct RefInfo {
  uint8_t type;
  uint8_t reserved[3];
  uint32_t base;
  uint32_t target;
  uint32_t target_delta;
  uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(RefInfo) == sizeof(host_reference_info_t));

uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" {

ZELK_HOST_API uint8_t host_default_reference_type(address_t) {
  // Every segment of the host is 32-bit.
  return HOST_REF_OFF32;
}

ZELK_HOST_API bool host_get_reference_info(address_t ea, int n, host_reference_info_t* ri) {
  if (!ri || n < 0 || n > 1) return false;
  try {
    auto& space = zelk::db().space();
    item_flags_t f = space.flags(ea);
    if (!space.is_head(ea) || ((f >> (n == 0 ? 20 : 24)) & 0xF) != HOST_REPR_OFFSET) return false;
    RefInfo r{};
    r.type = host_default_reference_type(ea);
    r.target = NO_ADDRESS;
    if (const host_operand_info_t* info = space.operand_info(ea, n)) {
      r.type = info->raw[0];
      r.base = u32_at(info->raw + 1);
      r.target = u32_at(info->raw + 5);
      r.target_delta = u32_at(info->raw + 9);
      r.flags = u32_at(info->raw + 13);
    }
    std::memcpy(ri, &r, sizeof r);
    return true;
  } catch (...) {
    return false;
  }
}

ZELK_HOST_API address_t host_reference_target(address_t, const host_reference_info_t* ri, uint32_t opval) {
  if (!ri) return NO_ADDRESS;
  RefInfo r;
  std::memcpy(&r, ri, sizeof r);
  if (r.target != NO_ADDRESS) return r.target;
  // The value shows target + delta relative to the base.
  return r.base + opval - r.target_delta;
}

}  // extern "C"
