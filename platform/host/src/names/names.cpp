// C entry points of host_names.h: names of addresses and the validator.
#include <cstring>

#include "core/guarded.h"
#include "database/database.h"
#include "names/rename_watch.h"
#include "zelk/host_format.h"
#include "zelk/host_names.h"

using zelk::db;

namespace {
// Constant-initialised, so a watch registered by any file's static constructor holds
// whatever the order the files are initialised in.
constinit zelk::RenameWatch g_rename_watch;
}  // namespace

void zelk::watch_renames(const RenameWatch& watch) { g_rename_watch = watch; }

extern "C" {

ZELK_HOST_API size_t host_get_name(address_t, address_t ea, char* buf, size_t size) {
  const std::string* name = db().name(ea);
  if (!name) {
    if (buf && size) buf[0] = '\0';
    return 0;
  }
  if (buf && size) host_strncpy(buf, name->c_str(), size);
  return name->size();
}

ZELK_HOST_API bool host_set_name(address_t ea, const char* name, int max_length) {
  if (!name) return false;
  if (max_length > 0 && strnlen(name, size_t(max_length)) >= size_t(max_length)) return false;
  if (!db().space().is_enabled(ea)) return false;
  return zelk::guarded(false, [&] {
    const zelk::RenameWatch watch = g_rename_watch;
    const uint8_t before = watch.before ? watch.before(ea) : 0;
    if (db().set_name(ea, name) != zelk::SetName::ok) return false;
    if (watch.renamed) watch.renamed(ea, before);
    return true;
  });
}

ZELK_HOST_API int host_validate_name(char* name) {
  if (!name) return 0;
  return zelk::guarded(0, [&] {
    std::string s(name);
    size_t old_len = s.size();
    if (!zelk::validate_name(s)) return 0;
    // Never longer than before, so the caller's buffer holds it.
    std::memcpy(name, s.c_str(), std::min(s.size(), old_len) + 1);
    return zelk::is_valid_name(s) ? 1 : 0;
  });
}

ZELK_HOST_API address_t host_name_address(const char* name) {
  return name ? zelk::guarded(NO_ADDRESS, [&] { return db().names().address(name); }) : NO_ADDRESS;
}

}  // extern "C"
