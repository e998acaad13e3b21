// A clean-up that runs on every way out of the block that holds it, innermost first, as the
// termination handlers of the DbgHelp loaders do.
#pragma once

#include <utility>

namespace ImageHlp {

template <typename F>
class cleanup_block_t {
public:
  explicit cleanup_block_t(F cleanup) : cleanup(std::move(cleanup)) {}
  cleanup_block_t(const cleanup_block_t&) = delete;
  cleanup_block_t& operator=(const cleanup_block_t&) = delete;
  // A clean-up runs while an exception may be unwinding: what it throws is dropped rather
  // than ending the process.
  ~cleanup_block_t() {
    try {
      cleanup();
    } catch (...) {
    }
  }

private:
  F cleanup;
};

} // namespace ImageHlp
