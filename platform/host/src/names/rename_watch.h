// Who hears of an address renamed through host_set_name. What a name means to a layer above
// the names is that layer's business (to the code analysis: a routine named as a stack probe
// or frame helper, or no longer so, changes what calls of it do to their callers' stacks),
// so that layer registers a watch here instead of the names calling up into it.
#pragma once

#include <cstdint>

#include "zelk/host_types.h"

namespace zelk {

struct RenameWatch {
  // Asked before the rename: what the old name meant, handed back to renamed().
  uint8_t (*before)(address_t ea) = nullptr;
  // Told once the new name is set.
  void (*renamed)(address_t ea, uint8_t before) = nullptr;
};

// Sets the one watch (the code analysis registers itself when the host is loaded).
void watch_renames(const RenameWatch& watch);

}  // namespace zelk
