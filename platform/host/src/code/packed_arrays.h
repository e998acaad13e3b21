// A few arrays of plain values kept in one heap block, their counts at its head: a record
// every function keeps (the SP change points, what its stack analysis read) costs one
// pointer, no block while the arrays are empty, and no slack.
//
// The arrays are set all at once (assign) and read as spans; an element type must be
// trivially copyable, and a count fits in 32 bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelk::functions {

template <class... Ts>
class PackedArrays {
  static_assert(sizeof...(Ts) > 0);
  static_assert((std::is_trivially_copyable_v<Ts> && ...));
  static constexpr size_t kArrays = sizeof...(Ts);
  static constexpr size_t kAlign = std::max({alignof(uint32_t), alignof(Ts)...});
  static_assert(kAlign <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  template <size_t I>
  using Element = std::tuple_element_t<I, std::tuple<Ts...>>;

 public:
  // Sets the arrays to copies of from, in order; every array empty frees the block.
  void assign(std::span<const Ts>... from) {
    const std::array<size_t, kArrays> counts{from.size()...};
    size_t n = 0;
    for (size_t c : counts) n += c;
    if (n == 0) {
      block_.reset();
      return;
    }
    std::array<size_t, kArrays> at{};
    const size_t bytes = offsets(counts, at);
    block_.reset(new std::byte[bytes]);
    for (size_t i = 0; i < kArrays; ++i) {
      const auto count = static_cast<uint32_t>(counts[i]);
      std::memcpy(block_.get() + i * sizeof(uint32_t), &count, sizeof count);
    }
    size_t i = 0;
    ((from.empty() ? void() : void(std::memcpy(block_.get() + at[i], from.data(), from.size_bytes())), ++i), ...);
  }

  template <size_t I>
  std::span<const Element<I>> get() const {
    if (!block_) return {};
    std::array<size_t, kArrays> counts{};
    for (size_t i = 0; i < kArrays; ++i) {
      uint32_t count;
      std::memcpy(&count, block_.get() + i * sizeof(uint32_t), sizeof count);
      counts[i] = count;
    }
    std::array<size_t, kArrays> at{};
    offsets(counts, at);
    // The bytes were copied from objects of the type into storage that holds them.
    return {std::launder(reinterpret_cast<const Element<I>*>(block_.get() + at[I])), counts[I]};
  }

 private:
  // Where each array lies after the counts, each aligned for its type; the block's size.
  static size_t offsets(const std::array<size_t, kArrays>& counts, std::array<size_t, kArrays>& at) {
    static constexpr std::array<size_t, kArrays> sizes{sizeof(Ts)...};
    static constexpr std::array<size_t, kArrays> aligns{alignof(Ts)...};
    size_t end = kArrays * sizeof(uint32_t);
    for (size_t i = 0; i < kArrays; ++i) {
      end = (end + aligns[i] - 1) / aligns[i] * aligns[i];
      at[i] = end;
      end += counts[i] * sizes[i];
    }
    return end;
  }

  std::unique_ptr<std::byte[]> block_;
};

}  // namespace zelk::functions
