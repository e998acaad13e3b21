// The conversions DIA::BuildType keeps by type id: kept only when the conversion changed
// nothing, used again only while its named types are still found, dropped with the load.
#include <string>

#include "dia/kept_conversions.h"
#include "dia/state/loader_state.h"
#include "type_test_support.h"
#include "zelk/host_structs.h"

namespace dia_types_test {
namespace {

class KeptConversionsTest : public TypeTest {
protected:
  const DIA::keeping_conversions_t keeping;

  // The key converted() keeps the type under: the type's id, no pointer, field names asked.
  uint64_t key_of(const com_ptr_holder_t<IDiaSymbol>& type) {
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
  ASSERT_EQ(kept->named.size(), 1u);
  EXPECT_EQ(kept->named[0].name, "SelfRef");
  EXPECT_EQ(converted(type), "struct SelfRef") << "the kept conversion gives the same";
}

TEST_F(KeptConversionsTest, ANamedTypeGoneFromTheDatabaseIsImportedAgain) {
  open_fixture("diatype_basic");
  const com_ptr_holder_t<IDiaSymbol> type = type_of_global(u"g_self");
  ASSERT_TRUE(type);
  converted(type);
  converted(type);
  ASSERT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
  host_struct_record_t* s = host_get_struct(host_struct_by_name("SelfRef"));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(host_delete_struct(s));
  ASSERT_EQ(host_struct_by_name("SelfRef"), NO_NODE);
  EXPECT_EQ(converted(type), "struct SelfRef");
  EXPECT_NE(host_struct_by_name("SelfRef"), NO_NODE) << "the conversion imported the structure anew";
}

TEST_F(KeptConversionsTest, NothingIsKeptOrUsedWhileAnImportIsUnderWay) {
  open_fixture("diatype_basic");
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
    const DIA::keeping_conversions_t inner;
    EXPECT_EQ(converted(type), "int **");
    EXPECT_NE(DIA::FindKeptConversion(key_of(type)), nullptr);
  }
  EXPECT_FALSE(DIA::ConversionsKeptNow());
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
  EXPECT_EQ(converted(type), "int **");
  EXPECT_EQ(DIA::FindKeptConversion(key_of(type)), nullptr);
}

} // namespace
} // namespace dia_types_test
