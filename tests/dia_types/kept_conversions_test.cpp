// The conversions DIA::BuildType keeps by type id: kept only when the conversion changed
// nothing, used again only while its named types are still found, dropped with the load.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dia/kept_conversions.h"
#include "dia/state/loader_state.h"
#include "type_test_support.h"
#include "zelk/host_structs.h"

namespace dia_types_test {
namespace {

class KeptConversionsTest : public TypeTest {
protected:
  // Held by the fixture object, so keeping is already on when a test body starts. Without it the
  // tests that expect a kept entry would find none.
  const DIA::keeping_conversions_t keeping;

  // The key converted() keeps the type under: the type's id, no pointer, field names asked.
  uint64_t key_of(const com_ptr_holder_t<IDiaSymbol>& type) {
    // A failed call leaves the id 0 and is only reported, since an ASSERT cannot be used in a
    // function that returns a value. The flags in the key must stay those converted() asks for:
    // with others the lookups would miss, and the checks for nullptr would pass for the wrong
    // reason.
    DWORD id = 0;
    EXPECT_EQ(type->get_symIndexId(&id), S_OK);
    return DIA::ConversionKey(id, false, true);
  }
};

TEST_F(KeptConversionsTest, AConversionThatImportedIsNotKeptTheNextOneIs) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_self");
  ASSERT_TRUE(type);
  const uint64_t key = key_of(type);
  EXPECT_EQ(converted(type), "struct SelfRef");
  EXPECT_EQ(DIA::FindKeptConversion(key), nullptr) << "the first conversion imported SelfRef";
  EXPECT_EQ(converted(type), "struct SelfRef");
  const DIA::kept_conversion_t* kept = DIA::FindKeptConversion(key);
  ASSERT_NE(kept, nullptr);
  // The entry lists the named types its type string relies on, which is what lets a later use
  // check that they still exist.
  ASSERT_EQ(kept->named.size(), 1u);
  EXPECT_EQ(kept->named[0].name, "SelfRef");
  EXPECT_EQ(converted(type), "struct SelfRef") << "the kept conversion gives the same";
}

TEST_F(KeptConversionsTest, ANamedTypeGoneFromTheDatabaseIsImportedAgain) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_self");
  ASSERT_TRUE(type);
  // Two calls on purpose: the first imports SelfRef and is not kept, the second is. Without a kept
  // entry the deletion below would test nothing.
  converted(type);
  converted(type);
  ASSERT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
  host_struct_record_t* s = host_get_struct(host_struct_by_name("SelfRef"));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(host_delete_struct(s));
  ASSERT_EQ(host_struct_by_name("SelfRef"), NO_NODE);
  // The text alone cannot expose a stale entry, because the type string refers to the structure by
  // name and would print the same. The lookup by name that follows is the real check.
  EXPECT_EQ(converted(type), "struct SelfRef");
  EXPECT_NE(host_struct_by_name("SelfRef"), NO_NODE) << "the conversion imported the structure anew";
}

TEST_F(KeptConversionsTest, NothingIsKeptOrUsedWhileAnImportIsUnderWay) {
  open_fixture("diatype_basic");
  // A type that names no structure imports nothing, so its first conversion would normally be kept
  // and only the guard can prevent that here.
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_ptr_ptr");
  ASSERT_TRUE(type);
  EXPECT_TRUE(DIA::ConversionsKeptNow());
  type_import_guard.insert(0xFFFFFFF0u);
  EXPECT_FALSE(DIA::ConversionsKeptNow());
  EXPECT_EQ(converted(type), "int **");
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
  type_import_guard.clear();
  EXPECT_EQ(converted(type), "int **");
  EXPECT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
}

TEST_F(KeptConversionsTest, AResetOfTheLoaderGlobalsDropsWhatWasKept) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_ptr_ptr");
  ASSERT_TRUE(type);
  EXPECT_EQ(converted(type), "int **");
  ASSERT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
  // Keys are built from symbol ids, which have meaning only within one loaded PDB, so entries must
  // not outlive the loader's tables.
  reset_global_tables();
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
  EXPECT_EQ(converted(type), "int **");
  DIA::ForgetKeptConversions();
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
}

TEST_F(KeptConversionsTest, NothingIsKeptOutsideALoadsPasses) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_ptr_ptr");
  ASSERT_TRUE(type);
  {
    // A second holder beside the fixture's own. Its end empties the store and turns keeping off
    // although the outer one is still alive: the holders do not nest.
    const DIA::keeping_conversions_t inner;
    EXPECT_EQ(converted(type), "int **");
    EXPECT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
  }
  EXPECT_FALSE(DIA::ConversionsKeptNow());
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
  EXPECT_EQ(converted(type), "int **");
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
}

TEST_F(KeptConversionsTest, ManyKeysEachFindTheirOwnAndTheLastKeptWins) {
  // Enough keys to grow the store several times, the three forms of one id apart, and a
  // replacement of an early and a late key.
  std::vector<uint64_t> keys;
  // 700 ids in three forms give 2100 keys. The fourth form, both flags true, is left out so that
  // it can serve as a missing key below.
  for (uint32_t id = 0x1000; id < 0x1000 + 700; ++id)
    for (const auto& [pointer, fields] : {std::pair{false, false}, {true, false}, {false, true}})
      keys.push_back(DIA::ConversionKey(id, pointer, fields));
  // The span holds the key's own index, so an entry found under the wrong key shows as a wrong
  // number.
  for (std::size_t i = 0; i < keys.size(); ++i) DIA::KeepConversion(keys[i], DIA::kept_conversion_t{{}, {}, int(i), {}});
  // Index 1 rather than 0, because negating 0 would not tell the replacement from the first entry.
  for (const std::size_t i : {std::size_t(1), keys.size() - 1}) {
    DIA::KeepConversion(keys[i], DIA::kept_conversion_t{{}, {}, -int(i), {{7, 5, "named"}}});
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const DIA::kept_conversion_t* kept = DIA::FindKeptConversion(keys[i]);
    ASSERT_NE(kept, nullptr) << i;
    const bool replaced = i == 1 || i == keys.size() - 1;
    EXPECT_EQ(kept->span, replaced ? -int(i) : int(i));
    EXPECT_EQ(kept->named.size(), replaced ? 1u : 0u);
  }
  // Two misses: the first id past the range, and a known id in the form never kept.
  EXPECT_EQ(DIA::FindKeptConversion(DIA::ConversionKey(0x1000 + 700, false, false)), nullptr);
  EXPECT_EQ(DIA::FindKeptConversion(DIA::ConversionKey(0x1000, true, true)), nullptr);
  DIA::ForgetKeptConversions();
  for (const uint64_t key : keys) EXPECT_EQ(DIA::FindKeptConversion(key), nullptr);
}

} // namespace
} // namespace dia_types_test
