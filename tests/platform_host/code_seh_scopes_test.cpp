// The filter and handler blocks that a __try frame's scope table names are code of the
// function, for frames built by stores into the frame as clang writes them, over hand-made
// prologues and tables. A filter that is a function of its own stays outside.
#include <gtest/gtest.h>

#include <vector>

#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_session.h"
#include "code_bytes.h"

namespace {

using zelk::db;
using zelk_test::Bytes;
using zelk_test::kText;
using zelk_test::le32;
using zelk_test::operator+;

constexpr address_t kRdata = 0x402000;
constexpr address_t kScopeTable = kRdata, kCookie = kRdata + 0x100;
constexpr address_t kHandler = kText + 0x40, kInnerFilter = kText + 0x50, kInnerHandler = kText + 0x58;
constexpr address_t kFilterApart = kText + 0x200, kExceptHandler = kText + 0x300;


const Bytes kPrologue = {0x55, 0x8B, 0xEC, 0x53, 0x57, 0x56, 0x83, 0xEC, 0x1C};  // push ebp; mov ebp, esp; ...
Bytes store(int8_t displacement, uint32_t value) { return Bytes{0xC7, 0x45, uint8_t(displacement)} + le32(value); }
const Bytes kLoadChain = {0x64, 0x8B, 0x0D, 0, 0, 0, 0};  // mov ecx, fs:[0]

// {enclosing level, filter, handler}
Bytes record(uint32_t enclosing, uint32_t filter, uint32_t handler) {
  return le32(enclosing) + le32(filter) + le32(handler);
}

class SehScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(kText, kText + 0x1000, ".text", "CODE", HOST_SEG_CODE);
    db().add_segment(kRdata, kRdata + 0x1000, ".rdata", "DATA", HOST_SEG_DATA);
    put(kText, Bytes(0x400, 0xC3));
    // The blocks the table may name: mov eax, 1; ret.
    for (address_t a : {kHandler, kInnerFilter, kInnerHandler, kFilterApart}) put(a, {0xB8, 1, 0, 0, 0, 0xC3});
  }
  void put(address_t ea, const Bytes& b) { ASSERT_EQ(db().space().put_bytes(ea, b), b.size()); }
  // The blocks of the function at kText that no flow from its entry reaches (its prologue is
  // followed by a ret).
  std::vector<address_t> entries() {
    EXPECT_NE(host_add_function(kText, NO_ADDRESS), 0);
    EXPECT_TRUE(host_wait_for_analysis());
    std::vector<address_t> out;
    for (address_t a : {kHandler, kInnerFilter, kInnerHandler, kFilterApart}) {
      const host_function_record_t* f = host_function_at(a);
      if (f && f->start == kText && (host_get_flags(a) & HOST_FF_CLASS_MASK) == HOST_FF_CODE) out.push_back(a);
    }
    return out;
  }
};

TEST_F(SehScopesTest, FramesBuiltByStores) {
  // try level -1, the table, the handler, then the link to fs:[0]; the older table form, its
  // filter a function of its own.
  put(kText, kPrologue + store(-16, 0xFFFFFFFF) + store(-20, kScopeTable) + store(-24, kExceptHandler) + kLoadChain + Bytes{0xC3});
  put(kScopeTable, record(0xFFFFFFFF, kFilterApart, kHandler) + record(0, kInnerFilter, kInnerHandler) + Bytes(12, 0));
  EXPECT_EQ(entries(), (std::vector<address_t>{kHandler, kInnerFilter, kInnerHandler}));
}

TEST_F(SehScopesTest, FramesBuiltByStoresWithTheTableUnderTheCookie) {
  // try level -2; mov eax, [cookie]; xor eax, offset table; mov [ebp-20], eax; the newer table
  // form, after its four cookie offsets.
  put(kText, kPrologue + store(-16, 0xFFFFFFFE) + Bytes{0xA1} + le32(kCookie) + Bytes{0x35} + le32(kScopeTable) +
                 Bytes{0x89, 0x45, 0xEC} + store(-24, kExceptHandler) + kLoadChain + Bytes{0xC3});
  put(kScopeTable, le32(0xFFFFFFFE) + Bytes(12, 0) + record(0xFFFFFFFE, kFilterApart, kHandler) + Bytes(12, 0));
  EXPECT_EQ(entries(), (std::vector<address_t>{kHandler}));
}

TEST_F(SehScopesTest, StoresWithoutTheLinkToTheChainBuildNoFrame) {
  put(kText, kPrologue + store(-16, 0xFFFFFFFF) + store(-20, kScopeTable) + store(-24, kExceptHandler) + Bytes{0xC3});
  put(kScopeTable, record(0xFFFFFFFF, kFilterApart, kHandler));
  EXPECT_TRUE(entries().empty());
}

// The table a prologue names is what its bytes hold at the time: the function made again
// at the same start after they changed takes in the blocks of the table named now.
TEST_F(SehScopesTest, APrologueWrittenAgainNamesWhatItHoldsNow) {
  const Bytes frame = kPrologue + store(-16, 0xFFFFFFFF) + store(-20, kScopeTable) + store(-24, kExceptHandler);
  put(kScopeTable, record(0xFFFFFFFF, kFilterApart, kHandler) + record(0, kInnerFilter, kInnerHandler) + Bytes(12, 0));
  const std::vector<address_t> named = {kHandler, kInnerFilter, kInnerHandler};
  for (const bool linked : {false, true, false}) {
    SCOPED_TRACE(linked);
    host_delete_function_at(kText);
    host_undefine_range(kText, 0x400, 0);
    put(kText, frame + (linked ? kLoadChain : Bytes{}) + Bytes{0xC3});
    EXPECT_EQ(entries(), linked ? named : std::vector<address_t>{});
  }
}

}  // namespace
