/*
 * Checks the name hash and the three global guard sets that loaders share, including how a reset
 * empties them without giving up their buckets.
 */
#include "dia/state/loader_state.h"

#include "plugin_fixture.h"

namespace {

using LoaderState = PluginTest;

// Each byte is added to five times the value so far: "ab" gives 97, then 5 * 97 + 98 = 583.
TEST(TypeNameHash, FiveTimesPlusSignedBytes) {
  const type_name_hash hash;
  EXPECT_EQ(hash(""), 0u);
  EXPECT_EQ(hash("ab"), 5u * 'a' + 'b');
  EXPECT_EQ(hash("\x80"), 0xFFFFFF80u) << "bytes from 0x80 up are negative";
  EXPECT_EQ(hash(std::string(20, 'z')) >> 32, 0u) << "32-bit arithmetic";
}

TEST_F(LoaderState, GuardsStartEmptyAndKeepTheirBucketsThroughAReset) {
  for (auto* set : {&type_import_guard, &udt_build_guard}) {
    EXPECT_TRUE(set->empty());
    EXPECT_EQ(set->bucket_count(), 193u);
    EXPECT_EQ(set->max_load_factor(), 1.0f);
  }
  EXPECT_EQ(type_name_guard.bucket_count(), 193u);

  reset_global_tables();
  EXPECT_EQ(type_import_guard.bucket_count(), 193u) << "a reset of empty sets changes nothing";

  // At a load factor of at most 1, 500 entries cannot stay in 193 buckets, so the set must grow.
  for (uint32_t id = 0; id < 500; ++id) type_import_guard.insert(id);
  const size_t grown = type_import_guard.bucket_count();
  EXPECT_GT(grown, 193u);
  type_name_guard.insert("Outer");
  type_name_guard.insert("outer");
  EXPECT_EQ(type_name_guard.size(), 2u) << "letter case counts";
  udt_build_guard.insert(7);

  reset_global_tables();
  EXPECT_TRUE(type_import_guard.empty());
  EXPECT_TRUE(type_name_guard.empty());
  EXPECT_TRUE(udt_build_guard.empty());
  EXPECT_EQ(type_import_guard.bucket_count(), grown);
}

} // namespace
