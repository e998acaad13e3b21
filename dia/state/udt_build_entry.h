// A UDT's id in udt_build_guard while its members or its body are being built.
#pragma once

#include <cstdint>

#include "dia/state/loader_state.h"

namespace DIA {

class udt_build_entry_t {
public:
  explicit udt_build_entry_t(uint32_t id) : id(id) { udt_build_guard.insert(id); }
  udt_build_entry_t(const udt_build_entry_t&) = delete;
  udt_build_entry_t& operator=(const udt_build_entry_t&) = delete;
  ~udt_build_entry_t() { udt_build_guard.erase(id); }

private:
  uint32_t id;
};

} // namespace DIA
