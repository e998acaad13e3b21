// The types chooser's test of an empty type, on the stand-in: a children count the engine
// does not give is no content.
#include <gtest/gtest.h>

#include "dia/empty_type.h"
#include "dia_test_support.h"
#include "fake_dia.h"

namespace {

using dia_test::FakeEnumSymbols;
using dia_test::FakeSession;
using dia_test::FakeSymbol;

// Feeds DIA::IsEmptyType hand-made records whose ids lead to fakes. SetUp puts a FakeSession into
// dia_session, where id 5 finds type, and type hands out list as its children; each test then
// shapes the list or the tag of type. TearDown clears dia_session while the fakes still exist.
class EmptyType : public dia_test::SessionTest {
protected:
  void SetUp() override {
    dia_test::SessionTest::SetUp();
    session.by_id[5] = &type;
    type.find_result = S_OK;
    type.children = &list;
    dia_session = &session;
  }
  void TearDown() override {
    dia_session = nullptr;
    dia_test::SessionTest::TearDown();
  }
  static DIA::DiaSymbol record(DWORD tag, DWORD id, DWORD type_id = 0) {
    DIA::DiaSymbol r;
    r.symTag = tag;
    r.symIndexId = id;
    r.typeId = type_id;
    return r;
  }
  FakeSession session;
  FakeSymbol type, member;
  FakeEnumSymbols list;
};

TEST_F(EmptyType, ByChildrenCount) {
  struct row {
    HRESULT count_result;
    bool with_member;
    bool empty;
  };
  for (const row& r : {row{S_OK, true, false}, row{S_OK, false, true}, row{E_FAIL, true, true},
                       row{S_FALSE, true, true}}) {
    list.count_result = r.count_result;
    list.items.clear();
    if (r.with_member) list.items.push_back(&member);
    for (DWORD tag : {DWORD(SymTagUDT), DWORD(SymTagEnum)})
      EXPECT_EQ(DIA::IsEmptyType(record(tag, 5)), r.empty) << "tag " << tag << " count result " << r.count_result;
  }
  // Each lookup of id 5 adds a reference to type, so zero means that IsEmptyType released them
  // all.
  EXPECT_EQ(type.refs, 0);
}

TEST_F(EmptyType, TypedefsAndOtherTags) {
  // Id 0 is not in by_id, so the typedef's target cannot be found and it counts as empty.
  EXPECT_TRUE(DIA::IsEmptyType(record(SymTagTypedef, 9, 0)));
  type.set(1, &FakeSymbol::v_symTag, DWORD(SymTagBaseType));
  EXPECT_FALSE(DIA::IsEmptyType(record(SymTagTypedef, 9, 5)));
  EXPECT_FALSE(DIA::IsEmptyType(record(SymTagData, 5)));
}

} // namespace
