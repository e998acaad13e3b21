/*
 * Holds the open sessions in one map keyed by the numeric value of the process handle, and finds
 * modules inside a session by base or by address. A handle has to go through open_session before
 * find_session can succeed for it, and close_session ends that. The option mask and the load
 * report live outside the sessions, so closing a session leaves them as they were.
 */
#include "dbghelp/session.h"

#include "win32/errors.h"

namespace zelk::dbghelp {
namespace {

// DbgHelp's defaults: undecorated names, modules loaded when first used.
DWORD option_mask = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;

std::map<uintptr_t, std::unique_ptr<Session>>& sessions() {
  static std::map<uintptr_t, std::unique_ptr<Session>> all;
  return all;
}

std::string& load_report() {
  static std::string text;
  return text;
}

}  // namespace

DWORD options() { return option_mask; }

DWORD set_options(DWORD mask) {
  option_mask = mask;
  return option_mask;
}

Session* find_session(HANDLE process) {
  auto it = sessions().find(reinterpret_cast<uintptr_t>(process));
  if (it == sessions().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

Session& open_session(HANDLE process, const char* search_path) {
  auto fresh = std::make_unique<Session>();
  fresh->search_path = search_path ? search_path : "";
  auto& slot = sessions()[reinterpret_cast<uintptr_t>(process)];
  // Assigning destroys a session already held under this handle, so pointers to the old one from
  // find_session dangle afterwards.
  slot = std::move(fresh);
  return *slot;
}

bool close_session(HANDLE process) {
  auto it = sessions().find(reinterpret_cast<uintptr_t>(process));
  if (it == sessions().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Moved out first: the modules may be released while the map is already consistent.
  std::unique_ptr<Session> gone = std::move(it->second);
  sessions().erase(it);
  return true;
}

ModulePtr find_module(Session& session, uint64_t base) {
  auto it = session.modules.find(base);
  // Callers of the 32-bit world may pass only the low half of a base above 4 GiB.
  if (it == session.modules.end() && base <= 0xFFFFFFFFu) {
    // The lowest base whose low half matches wins: 0x40000000 finds a module at 0x140000000.
    for (it = session.modules.begin(); it != session.modules.end(); ++it)
      if ((it->first & 0xFFFFFFFFu) == base) break;
  }
  if (it == session.modules.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

ModulePtr module_at(Session& session, uint64_t address) {
  // upper_bound gives the first module above the address, so the one before it has the greatest
  // base not above it.
  auto it = session.modules.upper_bound(address);
  // Unlike find_module, a miss here leaves the last error alone.
  if (it == session.modules.begin()) return nullptr;
  --it;
  const Module& m = *it->second;
  // A module of unknown size still answers for its base address.
  uint64_t size = m.size ? m.size : 1;
  return address - m.base < size ? it->second : nullptr;
}

const std::string& last_load_report() { return load_report(); }

void set_load_report(std::string text) { load_report() = std::move(text); }

}  // namespace zelk::dbghelp
