// The model keeps only the member lists read last: members asked for across many types, in an
// order that passes over every type before it comes back, still get their own names and offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dia_access.h"
#include "pdb_builder.h"

namespace zelk::test {
namespace {

TEST(MemberLists, ReadBackAcrossMoreTypesThanAreKept) {
  constexpr int types = 80, members = 3;
  PdbBuilder b;
  b.add_section(".text", 0x1000, 0x1000, 0x60000020);
  std::vector<uint32_t> udts;
  for (int t = 0; t < types; ++t) {
    Rec fields;
    for (int m = 0; m < members; ++m)
      fields.u16(0x150d).u16(3).u32(0x74).number(4 * m).str("t" + std::to_string(t) + "_m" + std::to_string(m));
    uint32_t list = b.add_type(0x1203, fields);
    udts.push_back(b.add_type(0x1505, Rec().u16(members).u16(0).u32(list).u32(0).u32(0).number(4 * members)
                                          .str("T" + std::to_string(t))));
  }
  TempFile file("member_lists.pdb");
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;
  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;

  std::vector<std::vector<DWORD>> ids(types);
  for (int t = 0; t < types; ++t) {
    Symbol u = by_id(s.session.get(), udts[t]);
    ASSERT_TRUE(u) << t;
    for (Symbol& c : children(u.get(), SymTagData)) ids[t].push_back(id(c.get()));
    ASSERT_EQ(ids[t].size(), static_cast<size_t>(members)) << t;
  }
  // member m of every type, then member m + 1 of every type: no symbol object is held between
  // the reads, so each one is decoded again
  for (int m = 0; m < members; ++m)
    for (int t = types - 1; t >= 0; --t) {
      Symbol c = by_id(s.session.get(), ids[t][m]);
      ASSERT_TRUE(c);
      EXPECT_EQ(name(c.get()), "t" + std::to_string(t) + "_m" + std::to_string(m));
      EXPECT_EQ(long_value(c.get(), &IDiaSymbol::get_offset), 4 * m);
      EXPECT_EQ(dword(c.get(), &IDiaSymbol::get_classParentId), udts[t]);
    }
}

}  // namespace
}  // namespace zelk::test
