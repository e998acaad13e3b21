// The arrays a function's records keep in one block: what was assigned is read back, each
// array aligned for its type, whatever the counts (none, one side only, many).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "code/packed_arrays.h"

namespace {

using zelk::functions::PackedArrays;

// Assigns a byte array and an array of Wide in differing counts to one PackedArrays, compares both
// with the source vectors, then checks that a move construction hands the contents on and leaves
// the source empty. Wide needs stricter alignment than the bytes it shares a container with, so
// odd byte counts such as 3 or 7 put the alignment to the test.
struct Wide {
  uint64_t value;
  uint8_t tag;
};

TEST(PackedArrays, ReadsBackWhatWasAssignedWhateverTheCounts) {
  struct Case {
    size_t bytes, wides;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {3, 2}, {7, 1}, {1000, 5}, {1, 300}, {0, 0}};
  // One container lives through all the cases, so each assign must replace what the one before
  // left: {1, 300} grows the second array and the closing {0, 0} has to empty both again.
  PackedArrays<uint8_t, Wide> arrays;
  EXPECT_TRUE(arrays.get<0>().empty());
  EXPECT_TRUE(arrays.get<1>().empty());
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes);
    std::vector<Wide> wides(c.wides);
    for (size_t i = 0; i < c.bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.wides);
    for (size_t i = 0; i < c.wides; ++i) wides[i] = {0x1234567890ull * (i + 1) + c.bytes, static_cast<uint8_t>(i)};
    arrays.assign(bytes, wides);
    const auto got_bytes = arrays.get<0>();
    const auto got_wides = arrays.get<1>();
    ASSERT_EQ(got_bytes.size(), c.bytes);
    ASSERT_EQ(got_wides.size(), c.wides);
    for (size_t i = 0; i < c.bytes; ++i) EXPECT_EQ(got_bytes[i], bytes[i]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got_wides.data()) % alignof(Wide), 0u);
    for (size_t i = 0; i < c.wides; ++i) {
      EXPECT_EQ(got_wides[i].value, wides[i].value);
      EXPECT_EQ(got_wides[i].tag, wides[i].tag);
    }
  }
}

TEST(PackedArrays, MovesLeaveTheSourceEmpty) {
  PackedArrays<uint32_t> a;
  const std::vector<uint32_t> values{5, 6, 7};
  a.assign(values);
  PackedArrays<uint32_t> b = std::move(a);
  EXPECT_TRUE(a.get<0>().empty());
  ASSERT_EQ(b.get<0>().size(), 3u);
  EXPECT_EQ(b.get<0>()[2], 7u);
}

}  // namespace
