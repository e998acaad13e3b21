/*
 * Adds a member to a host structure, moving on to another name only while the host answers -1; any
 * other result, success or failure, is returned at once.
 */
#include "dbwrite/unique_member.h"

#include <string>

#include "dbwrite/address_name.h"
#include "zelk/host_format.h"
#include "zelk/host_structs.h"

namespace {
constexpr unsigned numbered_variants = 1000;
}

int32_t add_unique_member(host_struct_record_t* sptr, const char* name, uint32_t offset,
                          item_flags_t flags, const host_operand_info_t* opinfo, uint32_t size) {
  if (sptr == nullptr) return -5;
  // An empty name counts as none, so a refusal is returned without trying variants.
  if (name != nullptr && *name == '\0') name = nullptr;
  int32_t rc = host_add_struct_member(sptr, name, offset, flags, opinfo, size);
  if (rc != -1 || name == nullptr) return rc;

  std::string valid;
  // When no valid form exists, the numbered and nameless attempts are skipped too.
  if (!sanitize_name(name, valid)) return -1;
  rc = host_add_struct_member(sptr, valid.c_str(), offset, flags, opinfo, size);
  if (rc != -1) return rc;

  char numbered[512];
  for (unsigned n = 0; n < numbered_variants; ++n) {
    host_snprintf(numbered, sizeof numbered, "%s_%u", valid.c_str(), n);
    rc = host_add_struct_member(sptr, numbered, offset, flags, opinfo, size);
    if (rc != -1) return rc;
  }
  return host_add_struct_member(sptr, nullptr, offset, flags, opinfo, size);
}
