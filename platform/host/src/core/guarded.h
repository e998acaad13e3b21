// Host entry points never let an exception out (the plug-in's callers are C code in
// spirit): running out of memory becomes the entry's own "failed" answer.
#pragma once

#include <utility>

namespace zelk {

template <class R, class F>
R guarded(R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failed;
  }
}

template <class F>
void guarded_void(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

}  // namespace zelk
