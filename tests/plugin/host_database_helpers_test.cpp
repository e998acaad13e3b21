/*
 * Checks the helpers that sit between the plug-in and the host's database: operand targets, import
 * thunks, data items, pointer sizes, nodes and version blocks. Tests on code use SampleDatabase,
 * which loads and analyses a real program and leaves the addresses of one call and one thunk; the
 * others set up what they need themselves. Decoding an instruction fills the global
 * host_decoded_insn, so its operands must be read before anything else is decoded.
 */
#include "plugin/glue/host_database_helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin_fixture.h"
#include "win32/modules.h"

namespace {

// The sample program: main calls ext_add through its import slot; the linker's thunk for
// ext_add, a lone "jmp [slot]", stands at the end of the code.
class SampleDatabase : public PluginTest {
protected:
  // A fatal failure in here keeps the test body from running, so the tests can rely on a loaded
  // program and on both addresses. The directory of the sample comes from ZELK_FIXTURES; when that
  // is unset the tests fail rather than being skipped.
  void SetUp() override {
    PluginTest::SetUp();
    const char* fixtures = std::getenv("ZELK_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    ASSERT_TRUE(zelk::load_pe_file(std::string(fixtures) + "/sample/sample.exe"));
    zelk::analyze_database();
    const host_segment_record_t* text = host_segment_at(0x401000);
    ASSERT_NE(text, nullptr);
    // Walks the code by instruction length, since a wrong step would decode from the middle of an
    // instruction. The walk goes on after a match, so the last match wins, which suits a thunk at
    // the end of the code. It stops at bytes that do not decode.
    for (address_t ea = text->start; ea < text->end;) {
      const int length = host_decode_insn(ea);
      if (length <= 0) break;
      const bool through_memory = host_decoded_insn.ops[0].type == 2;
      if (through_memory && host_is_call_insn(ea)) call_through_slot = ea;
      if (through_memory && !host_is_call_insn(ea) && host_insn_has_feature(host_decoded_insn.instruction_type, 0x4000))
        thunk = ea;
      ea += length;
    }
    ASSERT_NE(call_through_slot, NO_ADDRESS);
    ASSERT_NE(thunk, NO_ADDRESS);
  }
  address_t call_through_slot = NO_ADDRESS;
  address_t thunk = NO_ADDRESS;
};

TEST_F(SampleDatabase, ImportJumpsAndThunks) {
  ASSERT_GT(host_decode_insn(call_through_slot), 0);
  // The slot lies in the import address table, a segment of external definitions.
  const address_t slot = operand_target(call_through_slot, host_decoded_insn.ops[0]);
  EXPECT_EQ(slot, host_decoded_insn.ops[0].addr);
  EXPECT_TRUE(in_extern_segment(slot));
  const host_segment_record_t* externs = nullptr;
  // Finds an external segment independently of the slot, to confirm the helper from the segment's
  // own type.
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* segment = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    if (segment->type == HOST_SEG_XTRN) externs = segment;
  }
  ASSERT_NE(externs, nullptr);
  EXPECT_TRUE(in_extern_segment(externs->start));
  EXPECT_FALSE(in_extern_segment(0x10));

  // The thunk is made an instruction first, and a function next, because is_import_thunk works on
  // a function record.
  ASSERT_NE(host_create_insn(thunk), 0);
  EXPECT_TRUE(is_import_jump(thunk));
  ASSERT_NE(host_add_function(thunk, NO_ADDRESS), 0);
  host_function_record_t* function = host_function_at(thunk);
  ASSERT_NE(function, nullptr);
  // Analysis may have named the address already, so the name is cleared before testing that a
  // nameless function is no thunk.
  host_set_name(thunk, "", 0);
  EXPECT_FALSE(is_import_thunk(function)) << "without a name";
  ASSERT_TRUE(host_set_name(thunk, "j_ext_add", 0));
  EXPECT_TRUE(is_import_thunk(function));
  // The record is the host's own and not a copy, so the end is moved by one byte and then moved
  // back.
  function->end += 1;
  EXPECT_FALSE(is_import_thunk(function)) << "more than its one instruction";
  function->end -= 1;
  EXPECT_FALSE(is_import_thunk(nullptr));

  // A copy, so that changing the operand type leaves the decoded instruction alone.
  host_insn_operand_t operand = host_decoded_insn.ops[0];
  operand.type = 5;
  operand.value = 0x401000;
  EXPECT_EQ(operand_target(call_through_slot, operand), 0x401000u) << "an immediate takes its value";
  operand.type = 1;
  EXPECT_EQ(operand_target(call_through_slot, operand), NO_ADDRESS) << "a register refers to nothing";
}

TEST_F(SampleDatabase, DataItems) {
  const address_t data = host_segment_at(0x401000)->end;  // an address after the code
  const host_segment_record_t* segment = host_segment_at(data);
  ASSERT_NE(segment, nullptr);
  // The flags passed in hold more than the item may keep: of 0x2CC00600, the bits 0x0C000200 are
  // gone in what is read back under the mask, leaving 0x20C00400.
  EXPECT_TRUE(create_data_item(segment->start, 0x2CC00600, nullptr, 4));
  EXPECT_EQ(host_get_flags(segment->start) & 0xFFF00600u, 0x20C00400u);
  // Eight bytes on, clear of the four-byte item just created.
  EXPECT_FALSE(create_data_item(segment->start + 8, 0x50000400, nullptr, 0)) << "a string has no element size";
  EXPECT_FALSE(create_data_item(0x10, 0x20000400, nullptr, 4)) << "outside the program";
}

// The low two bits of the model choose the pair of sizes and the higher bits choose which of the
// pair data and code take. For 0x0B, low bits 3 give 4 and 6, and the remaining 8 makes data far
// (6) and code near (4). With low bits 1 the integer size decides as well: 4 gives eight-byte
// pointers, 2 gives one or two bytes.
TEST_F(PluginTest, PointerSizes) {
  struct Case {
    uint8_t model, int_size;
    uint32_t near, far, data, code;
  };
  const Case cases[] = {
      {0x01, 4, 8, 8, 8, 8}, {0x01, 2, 1, 2, 1, 1}, {0x03, 4, 4, 6, 4, 4},
      {0x0B, 4, 4, 6, 6, 4},  // memory model 8: data far, code near
      {0x0F, 4, 4, 6, 4, 6},  // memory model 12: data near, code far
      {0x06, 4, 2, 4, 4, 4},  // memory model 4: far for both
  };
  for (const Case& c : cases) {
    // The helpers take no model as an argument; they read it from this global at each call.
    host_database_info.compiler_model = c.model;
    host_database_info.int_size = c.int_size;
    EXPECT_EQ(near_ptr_size(), c.near) << int(c.model);
    EXPECT_EQ(far_ptr_size(), c.far) << int(c.model);
    EXPECT_EQ(ptr_size_for_type(HOST_FF_DATA), c.data) << int(c.model);
    EXPECT_EQ(ptr_size_for_type(HOST_FF_CODE), c.code) << int(c.model);
  }
}

// Opening without the create flag must not bring the node into being, so the first open gives
// NO_NODE. Clearing a bit that was not set still succeeds and leaves the value at 2.
TEST_F(PluginTest, Nodes) {
  EXPECT_FALSE(node_update_flags(NO_NODE, 2, true));
  node_t node = open_node("$ enum flags", 0, false);
  EXPECT_EQ(node.id, NO_NODE);
  node = open_node("$ enum flags", 0, true);
  ASSERT_NE(node.id, NO_NODE);
  EXPECT_TRUE(node_update_flags(node.id, 0x2, true));
  EXPECT_TRUE(node_update_flags(node.id, 0x4, false));
  // The flags live in the node itself, under tag 'A' at index -5 taken as unsigned.
  EXPECT_EQ(node_read_value(node, static_cast<uint32_t>(-5), 'A'), 2u);

  const char name[] = "kernel32";
  EXPECT_TRUE(node_write_value(node, 3, name, sizeof name, 'S'));
  char buffer[260];
  // The value was stored with its NUL, nine bytes in all, but the length returned leaves the NUL
  // out.
  EXPECT_EQ(node_string(node, 3, buffer, sizeof buffer, 'S'), 8);
  EXPECT_STREQ(buffer, name);
  EXPECT_EQ(node_string(node, 4, buffer, sizeof buffer, 'S'), -1);
  EXPECT_EQ(node_first_index(node, 'S'), 3u);
  EXPECT_EQ(node_next_index(node, 3, 'S'), NO_ADDRESS);
}

TEST_F(PluginTest, VersionBlocks) {
  VS_FIXEDFILEINFO info;
  // Filled with a pattern so that zeros show the call cleared the block even though it found no
  // version. The signature is the first field and dwFileDateLS the last, so both ends are covered.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(get_module_version(GetModuleHandleA(nullptr), &info), 0) << "the test program has no version";
  EXPECT_EQ(info.dwSignature, 0u);
  EXPECT_EQ(info.dwFileDateLS, 0u);
  EXPECT_EQ(get_file_version(nullptr, &info), 0);

  EXPECT_EQ(get_module_version(GetModuleHandleA("kernel32.dll"), &info), 1);
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
}

} // namespace
