// Storage nodes through the entry points plug-ins use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/database.h"
#include "zelk/host_nodes.h"
#include "zelk/host_session.h"

namespace {

// Exercises the node store, where a node holds values under a tag and a 32-bit index, plus an
// optional name and a value of its own. Nodes are reached by name, by an allocated id or directly
// by an address used as id. Each test starts from a new database, so nodes left by one cannot
// satisfy another.
class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }
};

TEST_F(NodesTest, NamedNodesAreFoundNotMadeUnlessAsked) {
  node_id_t id = 0;
  // The third argument is the name's length, with 0 for the whole string; the last one asks for
  // the node to be made.
  host_node_by_name(&id, "$ test", 0, 0);
  EXPECT_EQ(id, NO_NODE);
  host_node_by_name(&id, "$ test", 0, 1);
  ASSERT_NE(id, NO_NODE);
  EXPECT_GE(id, zelk::kFirstAllocatedNode);
  node_id_t again = 0;
  host_node_by_name(&again, "$ test and more", 6, 0);  // the first 6 characters
  EXPECT_EQ(again, id);
  EXPECT_STREQ(host_node_name(id), "$ test");
  // A null name makes no node even when asked to, and the id from the call before is overwritten
  // with NO_NODE.
  host_node_by_name(&again, nullptr, 0, 1);
  EXPECT_EQ(again, NO_NODE);
}

TEST_F(NodesTest, AllocatedIdsAreNeverZeroNorAnAddress) {
  auto& nodes = zelk::db().nodes();
  node_id_t a = nodes.allocate(), b = nodes.allocate();
  EXPECT_NE(a, 0u);
  EXPECT_GE(a, zelk::kFirstAllocatedNode);
  EXPECT_NE(a, b);
  EXPECT_FALSE(nodes.set_name(b, "Root Node")) << "the root node has that name";
}

TEST_F(NodesTest, ValuesUnderIndexAndTag) {
  node_id_t n = zelk::db().nodes().allocate();
  uint32_t v = 0x12345678;
  // As a signed number this index would be -2 and sort before 15; the walk below expects it last.
  ASSERT_TRUE(host_node_set_value(n, 0xFFFFFFFEu, &v, 4, 'A'));
  ASSERT_TRUE(host_node_set_value(n, 15, "\x05", 1, 'A'));
  // Five bytes, since the terminator is stored with the text and counted in the size.
  ASSERT_TRUE(host_node_set_value(n, 3, "text", 5, 'S'));
  EXPECT_EQ(host_node_altval(n, 0xFFFFFFFEu, 'A'), 0x12345678u);
  EXPECT_EQ(host_node_altval(n, 15, 'A'), 5u) << "a short value reads zero-extended";
  EXPECT_EQ(host_node_altval(n, 16, 'A'), 0u) << "absent";
  EXPECT_EQ(host_node_altval(n, 3, 'A'), 0u) << "another tag";
  size_t size = 0;
  const void* s = host_node_get_value(n, 3, 'S', &size);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(static_cast<const char*>(s), "text");

  // Increasing unsigned order, per tag.
  EXPECT_EQ(host_node_first_index(n, 'A'), 15u);
  EXPECT_EQ(host_node_next_index(n, 15, 'A'), 0xFFFFFFFEu);
  // NO_ADDRESS ends the walk, and is also the answer for a tag without values.
  EXPECT_EQ(host_node_next_index(n, 0xFFFFFFFEu, 'A'), NO_ADDRESS);
  EXPECT_EQ(host_node_first_index(n, 'Z'), NO_ADDRESS);

  EXPECT_TRUE(host_node_delete_value(n, 15, 'A'));
  EXPECT_FALSE(host_node_delete_value(n, 15, 'A'));
  EXPECT_EQ(host_node_first_index(n, 'A'), 0xFFFFFFFEu);
  EXPECT_EQ(host_node_get_value(n, 15, 'A', &size), nullptr);
  // A failed lookup sets the size to 0, so the 5 from the earlier read does not linger.
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(host_node_set_value(n, 1, nullptr, 4, 'A'));
}

TEST_F(NodesTest, NodeValueIsATextWithItsBytes) {
  node_id_t n = zelk::db().nodes().allocate();
  EXPECT_EQ(host_node_value_string(n), nullptr);
  // The zero in the middle shows that the length is stored and not found by searching for a
  // terminator.
  const char bytes[3] = {'a', '\0', 'b'};
  ASSERT_TRUE(host_node_set_node_value(n, bytes, 3));
  EXPECT_EQ(host_node_value_size(n), 3u);
  EXPECT_EQ(std::memcmp(host_node_value_string(n), bytes, 3), 0);
  EXPECT_EQ(host_node_value_string(n)[3], '\0') << "terminated after the bytes";
}

TEST_F(NodesTest, AddressNodesNeedNoAllocation) {
  ASSERT_TRUE(host_node_set_value(0x401000, 0, "x", 2, 'S'));
  EXPECT_STREQ(static_cast<const char*>(host_node_get_value(0x401000, 0, 'S', nullptr)), "x");
  // This was the node's last value, and removing it drops the node itself.
  host_node_delete_value(0x401000, 0, 'S');
  EXPECT_EQ(zelk::db().nodes().node(0x401000), nullptr) << "nothing kept at the address";
}

TEST_F(NodesTest, NewDatabaseHasAnEmptyRootNode) {
  ASSERT_NE(host_root_node, NO_NODE);
  EXPECT_EQ(host_node_value_string(host_root_node), nullptr);
  // The input path is kept as the root node's value, which is why a new database must clear it.
  zelk::db().set_input_path("/tmp/x.exe");
  EXPECT_STREQ(host_node_value_string(host_root_node), "/tmp/x.exe");
  zelk::new_database();
  EXPECT_EQ(host_node_value_string(host_root_node), nullptr);
}

}  // namespace
