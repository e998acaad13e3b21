// Number encodings of type strings: every value comes back, no encoding holds a zero byte.
#include <gtest/gtest.h>

#include <random>

#include "database/database.h"
#include "types/type_codes.h"
#include "types_bytes.h"
#include "zelk/host_session.h"

using namespace types_test;
using zelk::types::ByteCursor;

namespace {

// Encodes numbers with the host's functions and decodes them with ByteCursor, checking the value,
// the length and that the cursor ends exactly behind the encoding. Integer type codes are checked
// as well; they depend on the int size kept in the database, so each test starts on a new one.
class TypeCodesTest : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }
};

bool no_zero(const Bytes& b) { return b.find(uint8_t(0)) == Bytes::npos; }

TEST_F(TypeCodesTest, DtRoundTripsEveryValueInOneOrTwoBytes) {
  for (uint32_t v = 0; v <= 0x7FFE; ++v) {
    uint8_t buf[3] = {};
    host_encode_dt(buf, v);
    // The third byte must stay zero, or until_nul would read past the buffer.
    ASSERT_EQ(buf[2], 0) << v;
    Bytes b = until_nul(buf);
    ASSERT_TRUE(b.size() == 1 || b.size() == 2) << v;
    ByteCursor in(b);
    ASSERT_EQ(in.dt(), v);
    ASSERT_TRUE(in.at_end());
  }
}

TEST_F(TypeCodesTest, DtBytesAtTheEdges) {
  EXPECT_EQ(dt(0), T({0x01}));
  EXPECT_EQ(dt(0x7E), T({0x7F}));
  // The bytes follow from v + 1: below 0x80 it is written as is, otherwise as its low seven bits
  // with 0x80 set, then the rest. 0x7F gives 0x80, so 0x80 0x01; 0x7FFE gives 0x7FFF, so 0xFF
  // 0xFF.
  EXPECT_EQ(dt(0x7F), T({0x80, 0x01}));
  EXPECT_EQ(dt(0x7FFE), T({0xFF, 0xFF}));
  EXPECT_EQ(dt(0x7FFF), Bytes()) << "above the range nothing is written";
  EXPECT_EQ(dt(0xFFFF), Bytes());
}

TEST_F(TypeCodesTest, DtDecoderRefusesTruncatedAndZeroBytes) {
  // 0x80 announces a second byte that is not there.
  EXPECT_FALSE(ByteCursor(T({0x80})).dt());
  EXPECT_FALSE(ByteCursor(T({0x00})).dt());
  EXPECT_FALSE(ByteCursor(Bytes()).dt());
}

TEST_F(TypeCodesTest, ArrayDimensionsRoundTrip) {
  struct Case { uint32_t count, base; };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{0x7F, 0}, Case{0x7FFF, 0}, Case{0x80000, 0},
                 Case{0xFFFFFFFF, 0}, Case{10, 1}, Case{0xFFFFFFFF, 0x1FFFFF}, Case{5, 0xFFFFFFFF}}) {
    Bytes b = dim(c.count, c.base);
    ASSERT_FALSE(b.empty()) << c.count << "," << c.base;
    EXPECT_LE(b.size(), 9u);
    EXPECT_TRUE(no_zero(b));
    ByteCursor in(b);
    auto d = in.array_dimension();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, c.count);
    EXPECT_EQ(d->second, c.base);
    EXPECT_TRUE(in.at_end());
  }
  EXPECT_EQ(dim(0, 0), T({0x80}));
  EXPECT_EQ(dim(0xFFFFFFFF, 0xFFFFFFFF), Bytes()) << "more than nine bytes: refused";
}

TEST_F(TypeCodesTest, DeltasRoundTripInAtMostFiveBytes) {
  std::vector<uint32_t> values = {0, 1, 126, 127, 128, 16128, 16129, 0x10000, 0x7FFFFFFF,
                                  0xFFFFFFFE, 0xFFFFFFFF};
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) values.push_back(rng());
  for (uint32_t v : values) {
    Bytes b = delta(v);
    ASSERT_FALSE(b.empty());
    ASSERT_LE(b.size(), 5u) << v;
    ASSERT_TRUE(no_zero(b)) << v;
    ByteCursor in(b);
    ASSERT_EQ(in.delta(), v);
    ASSERT_TRUE(in.at_end());
  }
}

TEST_F(TypeCodesTest, DeltasFollowEachOtherWithoutSeparator) {
  // The decoder must find each end by itself: misjudging the length of the long middle value would
  // eat into the last one.
  Bytes b = delta(5) + delta(0xFFFFFFFE) + delta(0);
  ByteCursor in(b);
  EXPECT_EQ(in.delta(), 5u);
  EXPECT_EQ(in.delta(), 0xFFFFFFFEu);
  EXPECT_EQ(in.delta(), 0u);
  EXPECT_TRUE(in.at_end());
}

TEST_F(TypeCodesTest, IntegerAtomsBySize) {
  struct Case { uint8_t int_size; uint32_t size; uint8_t atom; };
  for (Case c : {Case{4, 1, 0x02}, Case{4, 2, 0x03}, Case{4, 4, 0x07}, Case{4, 8, 0x05},
                 Case{4, 16, 0x06}, Case{4, 3, 0x07}, Case{4, 0, 0x07}, Case{2, 2, 0x07},
                 Case{2, 4, 0x04}}) {
    // Must be set before the call: a size equal to int_size yields 0x07, so 2 gives 0x03 with
    // four-byte ints but 0x07 with two-byte ones. Sizes 0 and 3 fall back to 0x07.
    zelk::db().info().int_size = c.int_size;
    EXPECT_EQ(host_int_type_for_size(c.size), c.atom) << "int size " << int(c.int_size) << ", size " << c.size;
  }
  // The last case left two-byte ints behind.
  zelk::db().info().int_size = 4;
  for (uint32_t size = 0; size < 300; ++size) {
    uint8_t a = host_int_type_for_size(size);
    EXPECT_NE(a, 0) << size;
    EXPECT_EQ(a & 0xF0, 0) << "leaves room for the unsigned and modifier bits";
  }
}

}  // namespace
