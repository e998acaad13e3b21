// Entry points of the type areas never let an exception out: a failure becomes the
// entry's own "failed" answer.
#pragma once

#include <utility>

namespace zelk::types {

template <class R, class F>
R guarded(R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failed;
  }
}

}  // namespace zelk::types
