// Addresses, byte values, flag words and items.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_names.h"
#include "zelk/host_session.h"

namespace {

using zelk::db;

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(0x1000, 0x1100, ".text", "CODE", HOST_SEG_CODE);
    db().add_segment(0x2000, 0x2100, ".data", "DATA", HOST_SEG_DATA);
  }
  zelk::AddressSpace& space() { return db().space(); }
};

TEST_F(AddressSpaceTest, RangesMergeAndBytesMayLackValues) {
  space().enable(0x1100, 0x1200);  // touches .text: one range
  space().enable(0x10F0, 0x1110);  // inside: nothing changes
  auto r = space().ranges();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start, 0x1000u);
  EXPECT_EQ(r[0].end, 0x1200u);

  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(space().put_bytes(0x10FE, bytes), 3u);
  EXPECT_EQ(host_get_flags(0x10FF), HOST_FF_VALUE | 2u);
  EXPECT_EQ(host_get_flags(0x1180), 0u) << "exists, no value";
  EXPECT_TRUE(space().is_enabled(0x1180));
  EXPECT_EQ(host_get_flags(0x5000), 0u);
  EXPECT_FALSE(space().is_enabled(0x5000));
  // A read stops at the first byte without value.
  uint8_t out[8] = {};
  EXPECT_EQ(host_get_bytes(0x10FE, out, sizeof out), 3u);
  // Writing past the end of a range writes what exists.
  const uint8_t four[] = {9, 9, 9, 9};
  EXPECT_EQ(space().put_bytes(0x20FE, four), 2u);
  EXPECT_FALSE(space().put_byte(0x3000, 1));
}

TEST_F(AddressSpaceTest, ItemsHaveHeadsTailsAndDoNotOverlap) {
  ASSERT_TRUE(host_create_data(0x2010, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  EXPECT_EQ(host_get_flags(0x2010) & ~0x1FFu, HOST_FF_DATA | HOST_DT_DWORD << 28);
  EXPECT_EQ(host_get_flags(0x2011) & HOST_FF_CLASS_MASK, HOST_FF_TAIL);
  EXPECT_EQ(host_item_head(0x2013), 0x2010u);
  EXPECT_EQ(host_item_end(0x2011), 0x2014u);
  EXPECT_EQ(host_item_end(0x2020), 0x2021u) << "an unknown byte is an item of one byte";
  EXPECT_FALSE(host_create_data(0x2012, HOST_FF_DATA, 4, NO_NODE)) << "overlaps the dword";
  EXPECT_FALSE(host_create_data(0x200E, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  EXPECT_FALSE(host_create_data(0x20FE, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE)) << "runs out of the range";
  // Size 0 takes the element size; a code class in the flags still makes data.
  ASSERT_TRUE(host_create_data(0x2020, HOST_FF_CODE | HOST_DT_WORD << 28, 0, NO_NODE));
  EXPECT_EQ(host_item_end(0x2020), 0x2022u);
  EXPECT_EQ(host_get_flags(0x2020) & HOST_FF_CLASS_MASK, HOST_FF_DATA);

  EXPECT_EQ(host_next_head(0x2000, 0x3000), 0x2010u);
  EXPECT_EQ(host_next_head(0x2010, 0x3000), 0x2020u);
  EXPECT_EQ(host_next_head(0x2010, 0x2020), NO_ADDRESS) << "below max only";
  EXPECT_EQ(host_prev_head(0x2020, 0), 0x2010u);
  EXPECT_EQ(host_prev_head(0x2010, 0), NO_ADDRESS);
  EXPECT_EQ(host_prev_head(0x2020, 0x2011), NO_ADDRESS) << "at or above min only";
}

TEST_F(AddressSpaceTest, UndefineRemovesWholeItemsAndKeepsAddressBits) {
  const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  space().put_bytes(0x2000, bytes);
  ASSERT_TRUE(host_create_data(0x2000, HOST_FF_DATA | HOST_DT_QWORD << 28, 8, NO_NODE));
  ASSERT_TRUE(host_set_name(0x2000, "g_value", 0));
  host_undefine_range(0x2006, 1, 0);  // a tail byte: the whole qword goes
  EXPECT_FALSE(space().is_head(0x2000));
  EXPECT_EQ(host_get_flags(0x2000), HOST_FF_VALUE | HOST_FF_NAME | 0x11u);
  EXPECT_EQ(host_get_flags(0x2007), HOST_FF_VALUE | 0x88u);
  EXPECT_EQ(host_next_head(0x1FFF, NO_ADDRESS), NO_ADDRESS);
}

TEST_F(AddressSpaceTest, ElementSizesFollowTheWidthCode) {
  struct Case { uint32_t width; address_size_t size; };
  for (Case c : {Case{HOST_DT_BYTE, 1}, {HOST_DT_WORD, 2}, {HOST_DT_DWORD, 4}, {HOST_DT_QWORD, 8},
                 {HOST_DT_TBYTE, 10}, {HOST_DT_OWORD, 16}, {HOST_DT_FLOAT, 4}, {HOST_DT_DOUBLE, 8},
                 {HOST_DT_STRING, 0}, {0xF, 0}})
    EXPECT_EQ(host_data_element_size(HOST_FF_DATA | c.width << 28, nullptr), c.size) << c.width;
  EXPECT_EQ(host_number_flags(), 0x01100000u);
  EXPECT_TRUE(host_operand_is_offset(0x00500000u, 0));
  EXPECT_FALSE(host_operand_is_offset(0x00500000u, 1));
  EXPECT_TRUE(host_operand_is_offset(0x05000000u, 1));
  EXPECT_FALSE(host_operand_is_offset(0x05500000u, -1));
}

TEST_F(AddressSpaceTest, StringLiteralsPickTheLongerReading) {
  const char narrow[] = "hello world";       // 12 bytes with the NUL
  const char16_t wide[] = u"wide text";      // 20 bytes with the NUL
  space().put_bytes(0x2000, {reinterpret_cast<const uint8_t*>(narrow), sizeof narrow});
  space().put_bytes(0x2040, {reinterpret_cast<const uint8_t*>(wide), sizeof wide});
  EXPECT_EQ(host_string_literal_length(0x2000, 0, 0), 12u);
  EXPECT_EQ(host_string_literal_length(0x2000, 3, 0), 0u) << "\"he\" is no Latin-1 character";
  EXPECT_EQ(host_string_literal_length(0x2040, 0, 0), 2u);
  EXPECT_EQ(host_string_literal_length(0x2040, 3, 0), 20u);
  EXPECT_EQ(host_string_literal_length(0x2080, 0, 0), 0u) << "bytes without value";
  EXPECT_EQ(host_string_literal_length(0x2000, 7, 0), 0u) << "unknown string type";

  ASSERT_TRUE(host_make_string_literal(0x2040, 0, 3));
  EXPECT_EQ(host_item_end(0x2040), 0x2054u);
  EXPECT_EQ(host_get_flags(0x2040) >> 28, HOST_DT_STRING);
  host_operand_info_t oi{};
  ASSERT_TRUE(host_get_operand_info(0x2040, 0, &oi));
  EXPECT_EQ(oi.string_type, 3u);

  // An item ends a literal, and a literal never goes over an instruction.
  space().put_bytes(0x1000, {reinterpret_cast<const uint8_t*>(narrow), sizeof narrow});
  ASSERT_TRUE(space().make_item(0x1004, 2, HOST_FF_CODE, 0));
  EXPECT_EQ(host_string_literal_length(0x1000, 0, 0), 4u);
  EXPECT_FALSE(host_make_string_literal(0x1000, 12, 0));
  EXPECT_TRUE(host_make_string_literal(0x1000, 0, 0));
  EXPECT_EQ(host_item_end(0x1000), 0x1004u);
  EXPECT_TRUE(space().is_head(0x1004));
}

TEST_F(AddressSpaceTest, CommentsAndExtraLinesSetTheirFlags) {
  ASSERT_TRUE(host_set_comment(0x1000, "first", 0));
  ASSERT_TRUE(host_set_comment(0x1000, "shared", 1));
  EXPECT_STREQ(host_get_comment(0x1000, 0), "first");
  EXPECT_STREQ(host_get_comment(0x1000, 1), "shared");
  EXPECT_TRUE(host_get_flags(0x1000) & HOST_FF_COMMENT);
  host_set_comment(0x1000, "", 0);
  host_set_comment(0x1000, nullptr, 1);
  EXPECT_EQ(host_get_comment(0x1000, 0), nullptr);
  EXPECT_FALSE(host_get_flags(0x1000) & HOST_FF_COMMENT);
  EXPECT_FALSE(host_set_comment(0x9000, "nowhere", 0));

  host_add_extra_line(0x1002, 1, "line %u of %s", 7u, "a.c");
  host_add_extra_line(0x1002, 0, "%I64X", 0x123456789ABCull);
  EXPECT_TRUE(host_get_flags(0x1002) & HOST_FF_LINE);
  ASSERT_NE(db().comments().lines(0x1002, true), nullptr);
  EXPECT_EQ(db().comments().lines(0x1002, true)->at(0), "line 7 of a.c");
  EXPECT_EQ(db().comments().lines(0x1002, false)->at(0), "123456789ABC");
}

TEST_F(AddressSpaceTest, ProgramMembershipAndSegmentTypes) {
  db().add_segment(0x3000, 0x3010, "extern", "XTRN", HOST_SEG_XTRN);
  EXPECT_TRUE(host_address_in_program(0x1000));
  EXPECT_FALSE(host_address_in_program(0x1100));
  EXPECT_EQ(host_segment_type_at(0x3004), HOST_SEG_XTRN);
  EXPECT_EQ(host_segment_type_at(0x2000), HOST_SEG_DATA);
  EXPECT_TRUE(host_address_excluded(0x9000));
  EXPECT_EQ(db().add_segment(0x1080, 0x1200, "over", "DATA", 0), nullptr) << "overlaps .text";
  EXPECT_EQ(db().add_segment(0x4000, 0x4000, "empty", "DATA", 0), nullptr);
}

}  // namespace

// The storage on its own: partly enabled pages, items over page and chunk borders, and a
// random walk checked against a plain model.
namespace {

using zelk::AddressSpace;

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kChunk = 0x400000;

struct Item {
  address_t head;
  address_size_t size;
};

// Ranges that do not start or end on page borders, and items that cross pages and chunks.
std::unique_ptr<AddressSpace> sample_space() {
  auto s = std::make_unique<AddressSpace>();
  s->enable(0x10800, 0x13000);              // starts in the middle of a page
  s->enable(0x13000, 0x13400);              // touches: the page 0x13000 is partly enabled
  s->enable(0x3FF000, 0xC01000);            // over two chunk borders
  s->enable(0xFFFFF000, uint64_t(1) << 32);  // the last page
  for (Item i : {Item{0x10800, 1}, Item{0x10FFE, 4}, Item{0x11FFF, 1}, Item{0x12000, 0x1000},
                 Item{0x13100, 0x100}, Item{0x3FFFF0, 0x800020}, Item{0xFFFFFFFC, 4}})
    EXPECT_TRUE(s->make_item(i.head, i.size, HOST_FF_DATA, 0)) << std::hex << i.head;
  return s;
}

TEST(AddressSpaceStorage, ItemsAcrossPagesAndChunks) {
  auto s = sample_space();
  struct Case {
    address_t ea;
    address_t head;
    uint64_t end;
    item_flags_t cls;
  };
  const Case cases[] = {
      {0x10800, 0x10800, 0x10801, HOST_FF_DATA},
      {0x10801, 0x10801, 0x10802, 0},                          // unknown byte
      {0x10FFF, 0x10FFE, 0x11002, HOST_FF_TAIL},               // last byte of a page, item goes on
      {0x11000, 0x10FFE, 0x11002, HOST_FF_TAIL},               // first byte of the next page
      {0x11002, 0x11002, 0x11003, 0},                          // just after it
      {0x11FFF, 0x11FFF, 0x12000, HOST_FF_DATA},               // head on a page's last byte
      {0x12000, 0x12000, 0x13000, HOST_FF_DATA},               // a whole page
      {0x12FFF, 0x12000, 0x13000, HOST_FF_TAIL},
      {0x13000, 0x13000, 0x13001, 0},
      {0x13400, 0x13400, 0x13401, 0},                          // does not exist
      {0x3FFFF0, 0x3FFFF0, 0xC00010, HOST_FF_DATA},            // 8 MB over two chunk borders
      {0x400000, 0x3FFFF0, 0xC00010, HOST_FF_TAIL},
      {0x812345, 0x3FFFF0, 0xC00010, HOST_FF_TAIL},            // deep inside
      {0xC0000F, 0x3FFFF0, 0xC00010, HOST_FF_TAIL},
      {0xC00010, 0xC00010, 0xC00011, 0},
      {0xFFFFFFFF, 0xFFFFFFFC, uint64_t(1) << 32, HOST_FF_TAIL},  // the space's last address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ea);
    EXPECT_EQ(s->item_head(c.ea), c.head);
    EXPECT_EQ(s->item_end(c.ea), c.end);
    EXPECT_EQ(s->is_head(c.ea), c.cls == HOST_FF_DATA);
    EXPECT_EQ(s->is_data_head(c.ea), c.cls == HOST_FF_DATA);
    EXPECT_EQ(s->flags(c.ea) & HOST_FF_CLASS_MASK, c.cls);
  }
  // Nothing goes over an item, however far from its head.
  EXPECT_FALSE(s->make_item(0x812345, 1, HOST_FF_CODE, 0));
  EXPECT_FALSE(s->make_item(0x3FF000, 0x1000, HOST_FF_CODE, 0)) << "ends on the big item's head";
  EXPECT_FALSE(s->make_item(0x13300, 0x101, HOST_FF_CODE, 0)) << "runs out of the partly enabled page";
  EXPECT_TRUE(s->make_item(0x13300, 0x100, HOST_FF_CODE, 0));
  EXPECT_TRUE(s->is_code_head(0x13300));
  EXPECT_FALSE(s->is_data_head(0x13300)) << "code in a page of data";
  EXPECT_EQ(s->undefine(0x11FFF, 1).size(), 1u);
  EXPECT_FALSE(s->is_data_head(0x11FFF)) << "removed";
}

TEST(AddressSpaceStorage, HeadsAreFoundAcrossEmptyPagesAndChunks) {
  auto s = sample_space();
  struct Case {
    address_t ea;
    address_t bound;
    address_t next;  // next_head(ea, bound)
    address_t prev;  // prev_head(ea, 0)
  };
  const Case cases[] = {
      {0x0, NO_ADDRESS, 0x10800, NO_ADDRESS},
      {0x10800, NO_ADDRESS, 0x10FFE, NO_ADDRESS},
      {0x10FFE, NO_ADDRESS, 0x11FFF, 0x10800},
      {0x11FFF, NO_ADDRESS, 0x12000, 0x10FFE},
      {0x12000, 0x12000, NO_ADDRESS, 0x11FFF},
      {0x13100, NO_ADDRESS, 0x3FFFF0, 0x12000},
      {0x3FFFF0, NO_ADDRESS, 0xFFFFFFFC, 0x13100},
      {0x812345, NO_ADDRESS, 0xFFFFFFFC, 0x3FFFF0},
      {0x812345, 0xFFFFFFFC, NO_ADDRESS, 0x3FFFF0},
      {0xFFFFFFFC, NO_ADDRESS, NO_ADDRESS, 0x3FFFF0},
      {0xFFFFFFFF, NO_ADDRESS, NO_ADDRESS, 0xFFFFFFFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ea);
    EXPECT_EQ(s->next_head(c.ea, c.bound), c.next);
    EXPECT_EQ(s->prev_head(c.ea, 0), c.prev);
  }
  EXPECT_EQ(s->prev_head(0x3FFFF0, 0x13101), NO_ADDRESS);

  std::vector<std::pair<address_t, address_size_t>> seen;
  s->for_each_item([&](address_t h, address_size_t n) { seen.emplace_back(h, n); });
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[5], std::make_pair(address_t(0x3FFFF0), address_size_t(0x800020)));
  EXPECT_EQ(seen[6], std::make_pair(address_t(0xFFFFFFFC), address_size_t(4)));

  // Undefining a byte deep inside the big item takes it whole; the pages it covered are free.
  auto removed = s->undefine(0xA00000, 1);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], seen[5]);
  EXPECT_EQ(s->item_head(0x812345), 0x812345u);
  EXPECT_EQ(s->next_head(0x13100, NO_ADDRESS), 0xFFFFFFFCu);
  EXPECT_TRUE(s->make_item(0x800000, 0x10, HOST_FF_CODE, 0));
  EXPECT_EQ(s->undefine(0x10000, 0x2002).size(), 4u) << "from before the space to a tail";
  EXPECT_EQ(s->next_head(0, NO_ADDRESS), 0x13100u);
}

TEST(AddressSpaceStorage, PartlyEnabledPagesAndValueRuns) {
  AddressSpace s;
  s.enable(0x1F00, 0x2010);
  s.enable(0x2020, 0x2030);  // a hole in the page 0x2000
  struct Case {
    address_t ea;
    bool enabled;
  };
  for (Case c : {Case{0x1EFF, false}, {0x1F00, true}, {0x200F, true}, {0x2010, false}, {0x201F, false},
                 {0x2020, true}, {0x202F, true}, {0x2030, false}})
    EXPECT_EQ(s.is_enabled(c.ea), c.enabled) << std::hex << c.ea;
  EXPECT_TRUE(s.is_enabled(0x1F00, 0x2010));
  EXPECT_FALSE(s.is_enabled(0x1F00, 0x2011));

  std::vector<uint8_t> data(0x200, 0xAB);
  EXPECT_EQ(s.put_bytes(0x1FF0, data), 0x20u) << "stops at the hole";
  EXPECT_EQ(s.flags(0x2010), 0u);
  uint8_t out[0x40] = {};
  EXPECT_EQ(s.get_bytes(0x1FF0, out), 0x20u) << "reads over the page border, up to the hole";
  EXPECT_EQ(out[0x1F], 0xAB);
  s.clear_values(0x2000, 0x2008);
  EXPECT_EQ(s.get_bytes(0x1FF0, out), 0x10u);
  s.set_bits(0x2015, HOST_FF_NAME);
  EXPECT_EQ(s.flags(0x2015), 0u) << "does not exist";

  // The whole space exists at once, and costs nothing until written.
  s.enable(0, uint64_t(1) << 32);
  EXPECT_TRUE(s.is_enabled(0x2015));
  EXPECT_TRUE(s.is_enabled(0, uint64_t(1) << 32));
  EXPECT_EQ(s.put_bytes(0x1FF0, data), data.size());
  EXPECT_TRUE(s.make_item(0xF0000000, 0x0FFFFFFF, HOST_FF_DATA, 0));
  EXPECT_EQ(s.item_head(0xFFFFFFFE), 0xF0000000u);
  EXPECT_EQ(s.item_end(0xFFFFFFFE), 0xFFFFFFFFu);
  EXPECT_EQ(s.item_end(0xFFFFFFFF), uint64_t(1) << 32) << "an unknown byte at the very end";
}

TEST(AddressSpaceStorage, FindFlagsOverEmptyAndCoveredPages) {
  AddressSpace s;
  s.enable(0x1000, 0x9000);
  s.enable(0x800000, 0x801000);
  ASSERT_TRUE(s.make_item(0x1800, 0x3000, HOST_FF_DATA, 0));  // pages 0x2000..0x3FFF hold only tails
  s.put_byte(0x5000, 7);
  auto find = [&](uint64_t from, uint64_t to, item_flags_t want) {
    return s.find_flags(from, to, [want](item_flags_t f) { return f == want; });
  };
  struct Case {
    uint64_t from, to;
    item_flags_t want;
    address_t found;
  };
  const Case cases[] = {
      {0x0, 0x10000, HOST_FF_DATA, 0x1800},
      {0x1801, 0x10000, HOST_FF_TAIL, 0x1801},
      {0x2000, 0x10000, 0, 0x4800},
      {0x3000, 0x10000, HOST_FF_TAIL, 0x3000},
      {0x4800, 0x10000, HOST_FF_TAIL, NO_ADDRESS},
      {0x4800, 0x10000, HOST_FF_VALUE | 7, 0x5000},
      {0x9000, uint64_t(1) << 32, 0, 0x800000},  // the next range, in a chunk never written
      {0x800001, 0x800001, 0, NO_ADDRESS},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.from, c.to, c.want), c.found) << std::hex << c.from;
}

// Random items, undefines and values over a few pages, checked against a plain map.
TEST(AddressSpaceStorage, AgreesWithAPlainModel) {
  constexpr address_t kBase = 0x7FE800, kEnd = 0x806800;  // over a chunk border
  AddressSpace s;
  s.enable(kBase, kEnd);
  std::map<address_t, address_size_t> model;
  auto covering = [&](address_t ea) -> const std::pair<const address_t, address_size_t>* {
    auto it = model.upper_bound(ea);
    if (it == model.begin()) return nullptr;
    --it;
    return uint64_t(it->first) + it->second > ea ? &*it : nullptr;
  };
  std::mt19937 rng(17);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int step = 0; step < 20000; ++step) {
    address_t ea = pick(kBase - 0x10, kEnd + 0x10);
    uint32_t op = pick(0, 9);
    if (op < 6) {
      address_size_t size = op < 4 ? pick(1, 15) : op == 4 ? pick(1, 0x1800) : pick(0x1000, 0x5000);
      uint64_t end = uint64_t(ea) + size;
      bool free = ea >= kBase && end <= kEnd && !covering(ea);
      auto next = model.lower_bound(ea);
      if (next != model.end() && next->first < end) free = false;
      ASSERT_EQ(s.make_item(ea, size, op & 1 ? HOST_FF_CODE : HOST_FF_DATA, 0), free) << step;
      if (free) model.emplace(ea, size);
    } else if (op < 8) {
      uint64_t size = pick(1, op == 6 ? 4 : 0x3000);
      std::vector<std::pair<address_t, address_size_t>> want;
      auto it = model.lower_bound(ea);
      if (auto c = covering(ea)) it = model.find(c->first);
      while (it != model.end() && it->first < uint64_t(ea) + size) {
        want.emplace_back(*it);
        it = model.erase(it);
      }
      ASSERT_EQ(s.undefine(ea, size), want) << step;
    } else {
      uint8_t v = static_cast<uint8_t>(step);
      ASSERT_EQ(s.put_byte(ea, v), ea >= kBase && ea < kEnd);
    }
    // Check a few addresses near the change and one anywhere.
    for (address_t at : {ea, ea + 1, pick(kBase - 0x10, kEnd + 0x10)}) {
      auto c = covering(at);
      ASSERT_EQ(s.item_head(at), c ? c->first : at) << step;
      ASSERT_EQ(s.item_end(at), c ? uint64_t(c->first) + c->second : uint64_t(at) + 1) << step;
      ASSERT_EQ(s.is_head(at), model.count(at) != 0) << step;
      ASSERT_EQ((s.flags(at) & HOST_FF_CLASS_MASK) == HOST_FF_TAIL, c && c->first != at) << step;
      auto up = model.upper_bound(at);
      ASSERT_EQ(s.next_head(at, NO_ADDRESS), up == model.end() ? NO_ADDRESS : up->first) << step;
      auto down = model.lower_bound(at);
      ASSERT_EQ(s.prev_head(at, 0), down == model.begin() ? NO_ADDRESS : std::prev(down)->first) << step;
    }
  }
  std::map<address_t, address_size_t> listed;
  s.for_each_item([&](address_t h, address_size_t n) { listed.emplace(h, n); });
  EXPECT_EQ(listed, model);
  EXPECT_EQ(s.item_count(), model.size());
}

// Items laid end to end, as instructions are, with gaps opened and closed among them: an
// item's end is kept apart only where no head follows it, so every removal, every item put
// back, a gap of one byte and an end at a page's last byte must read the same as before.
TEST(AddressSpaceStorage, ItemsEndToEndAgreeWithAPlainModel) {
  constexpr address_t kBase = 0x401000, kEnd = 0x404000;  // three pages
  AddressSpace s;
  s.enable(kBase, kEnd);
  std::map<address_t, address_size_t> model;
  std::mt19937 rng(29);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  auto fits = [&](address_t ea, uint64_t end) {
    auto next = model.lower_bound(ea);
    if (next != model.end() && next->first < end) return false;
    return next == model.begin() || uint64_t(std::prev(next)->first) + std::prev(next)->second <= ea;
  };
  // Runs that end at a page's last byte, and that cross into the next page.
  for (const address_t run_end : {address_t(kBase + 0x1000), address_t(kBase + 0x2003)})
    for (address_t ea = run_end - 0x40; ea < run_end;) {
      const address_size_t size = std::min<address_size_t>(pick(1, 7), run_end - ea);
      ASSERT_TRUE(s.make_item(ea, size, HOST_FF_CODE, 0));
      model.emplace(ea, size);
      ea += size;
    }
  for (int step = 0; step < 3000; ++step) {
    address_t ea = pick(kBase, kEnd - 1);
    const uint32_t op = pick(0, 3);
    if (op < 2) {
      // A run of instructions from ea on, until one would overlap.
      for (int n = pick(1, 40); n > 0; --n) {
        const address_size_t size = pick(1, 9);
        if (uint64_t(ea) + size > kEnd || !fits(ea, uint64_t(ea) + size)) break;
        ASSERT_TRUE(s.make_item(ea, size, n % 5 ? HOST_FF_CODE : HOST_FF_DATA, 0)) << step;
        model.emplace(ea, size);
        ea += size;
      }
    } else {
      const uint64_t size = op == 2 ? 1 : pick(1, 0x80);
      std::vector<std::pair<address_t, address_size_t>> want;
      auto it = model.upper_bound(ea);
      if (it != model.begin() && uint64_t(std::prev(it)->first) + std::prev(it)->second > ea) --it;
      while (it != model.end() && it->first < uint64_t(ea) + size) {
        want.emplace_back(*it);
        it = model.erase(it);
      }
      ASSERT_EQ(s.undefine(ea, size), want) << step;
    }
    if (step % 50) continue;
    // Every address: the item over it, its end, and the heads around it.
    for (address_t at = kBase; at < kEnd; ++at) {
      auto up = model.upper_bound(at);
      const bool inside = up != model.begin() && uint64_t(std::prev(up)->first) + std::prev(up)->second > at;
      ASSERT_EQ(s.item_head(at), inside ? std::prev(up)->first : at) << step << " " << std::hex << at;
      ASSERT_EQ(s.item_end(at), inside ? uint64_t(std::prev(up)->first) + std::prev(up)->second : uint64_t(at) + 1)
          << step << " " << std::hex << at;
      ASSERT_EQ(s.next_head(at, NO_ADDRESS), up == model.end() ? NO_ADDRESS : up->first) << step;
    }
  }
}

// The heads of instructions in a range, read a word of head bits at a time, are those of
// the code items one by one: none of data, none before or at the range's end, across the
// borders of words, pages and chunks; and a run of instructions end to end ends where they
// say, read a page at a time.
TEST(AddressSpaceStorage, CodeHeadsOfARangeAgreeWithAPlainModel) {
  constexpr address_t kBase = 0x3FD000, kEnd = 0x403000;  // six pages over a chunk border
  AddressSpace s;
  s.enable(kBase, kEnd);
  struct Made {
    address_size_t size;
    bool code;
  };
  std::map<address_t, Made> heads;
  std::mt19937 rng(41);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (address_t ea = kBase; ea < kEnd;) {
    // Mostly runs of small items; now and then a gap, or an item over a page border.
    const address_size_t size = pick(0, 30) ? pick(1, 9) : pick(0x100, 0x1800);
    if (uint64_t(ea) + size > kEnd) break;
    const bool code = pick(0, 4) != 0;
    if (pick(0, 7) && s.make_item(ea, size, code ? HOST_FF_CODE : HOST_FF_DATA, 0)) heads.emplace(ea, Made{size, code});
    ea += size;
  }
  const address_t edges[] = {kBase, kBase + 1, kBase + 63, kBase + 64, kBase + 0xFFF, kBase + 0x1000,
                             0x400000 - 1, 0x400000, 0x400041, kEnd - 1, kEnd};
  std::vector<std::pair<address_t, address_t>> ranges;
  for (address_t from : edges)
    for (address_t to : edges) ranges.emplace_back(from, to);
  for (int i = 0; i < 200; ++i) {
    const address_t from = pick(kBase - 0x10, kEnd);
    ranges.emplace_back(from, from + pick(0, 0x2000));
  }
  // From every head, too: runs begin at instructions.
  for (const auto& [head, made] : heads) ranges.emplace_back(head, head + pick(0, 0x3000));
  for (const auto& [from, to] : ranges) {
    std::vector<address_t> want, got;
    for (auto it = heads.lower_bound(from); it != heads.end() && it->first < to; ++it)
      if (it->second.code) want.push_back(it->first);
    s.for_each_code_head(from, to, [&](address_t h) { got.push_back(h); });
    ASSERT_EQ(got, want) << std::hex << from << " " << to;
    uint64_t run_end = from;
    for (auto it = heads.find(from); run_end < to && it != heads.end() && it->first == run_end && it->second.code;
         it = heads.find(static_cast<address_t>(run_end)))
      run_end += it->second.size;
    ASSERT_EQ(s.code_run_end(from, to), run_end) << std::hex << from << " " << to;
  }
}

// Words are kept in parts (values with which bytes have one, bits only where set): any mix
// of writes, runs of values over whole pages or parts of them and their removal reads back
// as one word, and as the bytes.
TEST(AddressSpaceStorage, FlagWordsAgreeWithAPlainModel) {
  constexpr address_t kBase = 0x401000, kEnd = 0x403000;
  AddressSpace s;
  s.enable(kBase, kEnd);
  std::map<address_t, item_flags_t> model;
  std::mt19937 rng(5);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  const item_flags_t kBits[] = {HOST_FF_NAME, HOST_FF_REF, HOST_FF_FUNC, HOST_FF_OP0_MASK, HOST_FF_STRUCT_HINT,
                                HOST_FF_WIDTH_MASK | HOST_FF_COMMENT, 0x00010000u};
  for (int step = 0; step < 20000; ++step) {
    const address_t ea = pick(kBase, kEnd - 1);
    const item_flags_t bits = kBits[pick(0, std::size(kBits) - 1)];
    // Runs start at ea or, at times, at its page with a page's length.
    const bool whole = pick(0, 3) == 0;
    const address_t from = whole ? ea & ~0xFFFu : ea;
    const uint32_t n = whole ? 0x1000 : pick(1, 0x1800);
    switch (pick(0, 4)) {
      case 0: s.set_bits(ea, bits), model[ea] |= bits; break;
      case 1: s.clear_bits(ea, bits), model[ea] &= ~bits; break;
      case 2: {
        const auto v = static_cast<uint8_t>(step);
        s.put_byte(ea, v);
        model[ea] = (model[ea] & ~0xFFu) | HOST_FF_VALUE | v;
        break;
      }
      case 3: {
        std::vector<uint8_t> run(n);
        for (uint32_t i = 0; i < n; ++i) run[i] = static_cast<uint8_t>(step + i * 7);
        const size_t want = std::min<uint64_t>(n, kEnd - from);
        ASSERT_EQ(s.put_bytes(from, run), want) << step;
        for (size_t i = 0; i < want; ++i) model[from + i] = (model[from + i] & ~0xFFu) | HOST_FF_VALUE | run[i];
        break;
      }
      default:
        s.clear_values(from, uint64_t(from) + n);
        for (uint64_t a = from; a < std::min<uint64_t>(uint64_t(from) + n, kEnd); ++a)
          model[static_cast<address_t>(a)] &= ~(0xFFu | HOST_FF_VALUE);
    }
    auto value = [&](address_t at) -> std::optional<uint8_t> {
      auto it = model.find(at);
      if (it == model.end() || !(it->second & HOST_FF_VALUE)) return std::nullopt;
      return static_cast<uint8_t>(it->second);
    };
    for (address_t at : {ea, ea - 1, ea + 1, from + n - 1, from + n, pick(kBase, kEnd - 1)}) {
      ASSERT_EQ(s.flags(at), model.count(at) ? model[at] : 0u) << step << " at " << std::hex << at;
      for (const item_flags_t mark : {HOST_FF_NAME, HOST_FF_REF, HOST_FF_COMMENT})
        ASSERT_EQ(s.has_mark(at, mark), model.count(at) && (model[at] & mark)) << step << " at " << std::hex << at;
      ASSERT_EQ(s.byte(at), value(at)) << step << " at " << std::hex << at;
    }
    // A read stops at the first byte without a value.
    std::array<uint8_t, 24> got{};
    const size_t read = s.get_bytes(from - 8, got);
    size_t valued = 0;
    while (valued < got.size() && value(from - 8 + static_cast<address_t>(valued))) ++valued;
    ASSERT_EQ(read, valued) << step;
    for (size_t i = 0; i < read; ++i) ASSERT_EQ(got[i], *value(from - 8 + static_cast<address_t>(i))) << step;
  }
}

}  // namespace
