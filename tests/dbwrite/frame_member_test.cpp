// The placement of a stack variable in a function's frame that both roads share: where a
// register and offset land, the places no member may take, and what the placement does with
// clashing and empty names, the host's own members and the variable's type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbwrite/frame_member.h"
#include "dbwrite/loader_counters.h"
#include "fixture_db.h"
#include "zelk/host_api.h"

namespace {

using namespace dbwrite_test;

constexpr uint32_t reg_sp = 13, reg_bp = 14, reg_esp = 21, reg_ebp = 22, reg_esi = 23;
constexpr item_flags_t dword_data = 0x20000400;

TEST(FrameMemberOffset, RegistersAndThePlacesAMemberMayNotTake) {
  struct row {
    uint16_t flags;
    uint32_t local_size;
    uint16_t saved;
    uint32_t delta;
    uint32_t reg;
    int32_t register_offset;
    uint32_t size;
    int64_t expect;  // -1: refused
  } rows[] = {
      {0x10, 0x20, 4, 0, reg_ebp, -8, 4, 0x18},        // frame pointer: from the local size
      {0x10, 0x20, 4, 0, reg_bp, -4, 4, 0x1C},         // ends where the saved registers begin
      {0x110, 0x28, 4, 8, reg_ebp, 4, 4, 12},          // BP-based: from the delta
      {0x00, 0x20, 4, 0, reg_esp, 4, 4, 4},            // ESP: from the delta, whatever the flags
      {0x10, 0x20, 4, 4, reg_sp, 8, 4, 12},
      {0x10, 0x20, 4, 0, reg_ebp, 8, 4, 0x28},         // the first argument
      {0x00, 0x20, 4, 0, reg_ebp, -8, 4, -1},          // EBP without a frame pointer
      {0x10, 0x20, 4, 0, reg_esi, -8, 4, -1},          // another register
      {0x00, 0x20, 4, 0, reg_esp, -4, 4, -1},          // before the frame's start
      {0x00, 0x20, 4, 0, reg_esp, 0x10, 0xFFFFFFF8, -1},  // wraps past 4 GiB
      {0x10, 0x20, 4, 0, reg_ebp, 0, 4, -1},           // the saved EBP
      {0x10, 0x20, 4, 0, reg_ebp, 4, 4, -1},           // the return address
      {0x10, 0x20, 4, 0, reg_ebp, 0, 0, -1},           // no size, at the saved EBP
      {0x10, 0x20, 4, 0, reg_ebp, -16, 32, -1},        // a whole over both and the arguments
      {0x10, 0x20, 12, 0, reg_ebp, 8, 4, -1},          // more registers saved
      {0x10, 0x20, 12, 0, reg_ebp, 16, 4, 0x30},
  };
  for (const row& r : rows) {
    host_function_record_t f{};
    f.flags = r.flags;
    f.local_size = r.local_size;
    f.saved_registers_size = r.saved;
    uint32_t offset = 0;
    const bool placed =
        frame_member_offset(f, r.delta, r.reg, static_cast<uint32_t>(r.register_offset), r.size, offset);
    EXPECT_EQ(placed ? int64_t(offset) : -1, r.expect)
        << "flags " << r.flags << " reg " << r.reg << " offset " << r.register_offset << " size " << r.size;
  }
}

// A type the test makes up: its flags, whether the host takes it, and where it was set.
class made_up_type : public frame_local_type_t {
public:
  explicit made_up_type(item_flags_t flags, bool taken = true) : flags_(flags), taken_(taken) {}
  bool has_type() const override { return true; }
  uint64_t size() const override { return 4; }
  item_flags_t data_flags() const override { return flags_; }
  host_operand_info_t* operand_info(host_operand_info_t&, uint32_t) const override { return nullptr; }
  bool set_member_type(host_struct_record_t*, host_member_record_t* member) const override {
    const char* name = host_member_name(member);
    set_at.push_back(name ? name : "");
    return taken_;
  }
  bool type_text(type_string_t&) const override { return false; }

  mutable std::vector<std::string> set_at;

private:
  item_flags_t flags_;
  bool taken_;
};

class FrameMember : public DbwriteTest {
protected:
  void SetUp() override {
    DbwriteTest::SetUp();
    ASSERT_TRUE(load_fixture("pdb_c"));
    for (uint32_t i = 0; i < host_area_count(host_functions) && !function; ++i) {
      auto* f = static_cast<host_function_record_t*>(host_area_by_index(host_functions, i));
      if (f->flags & HOST_FUNC_FRAME) function = f;
    }
    ASSERT_NE(function, nullptr);
    ASSERT_TRUE(host_prepare_frame(function));
    frame.function = function;
    frame.frame = host_get_frame(function);
    frame.address = function->start;
    frame.delta = 0;
    ASSERT_NE(frame.frame, nullptr);
    host_delete_struct_members(frame.frame, 0, 0x7FFFFFFF);
    // A frame pointer, 0x20 bytes of locals and EBP saved: EBP-relative x lands at 0x20 + x.
    function->flags = static_cast<uint16_t>((function->flags & ~HOST_FUNC_BP_FRAME) | HOST_FUNC_FRAME);
    function->local_size = 0x20;
    function->saved_registers_size = 4;
    named_count = data_count = typeinfo_count = 0;
  }
  void place(const std::string& name, int32_t ebp_offset, const frame_local_type_t& type) {
    place_frame_member(frame, frame_local_t{name, reg_ebp, static_cast<uint32_t>(ebp_offset), 4}, type);
  }
  std::string member_name(uint32_t offset) {
    const host_member_record_t* m = host_member_at_offset(frame.frame, offset);
    const char* name = m ? host_member_name(m) : "<none>";
    return name ? name : "";
  }

  host_function_record_t* function = nullptr;
  function_frame_t frame{};
};

// Members without names are never taken for the "" of a clash: the host finds its first
// anonymous member by the empty name.
TEST_F(FrameMember, UnnamedVariablesKeepNoName) {
  const made_up_type dword(dword_data);
  place("", 8, dword);
  place("", 12, dword);
  place("p", 16, dword);
  EXPECT_EQ(member_name(0x28), "");
  EXPECT_EQ(member_name(0x2C), "");
  EXPECT_EQ(member_name(0x30), "p");
  EXPECT_EQ(named_count, 3u);
  EXPECT_EQ(dword.set_at, (std::vector<std::string>{"", "", "p"}));
}

// A second variable of one name at another offset moves the first out of the way; one that a
// variable already holds at its own offset is replaced.
TEST_F(FrameMember, ClashingNames) {
  const made_up_type dword(dword_data);
  place("i", -12, dword);
  place("i", -8, dword);
  place("i", -4, dword);
  EXPECT_EQ(member_name(0x14), "i_2");
  EXPECT_EQ(member_name(0x18), "i_3");
  EXPECT_EQ(member_name(0x1C), "i");
  place("i", -4, dword);
  EXPECT_EQ(member_name(0x1C), "i");
  EXPECT_EQ(member_name(0x18), "i_3");
}

// A variable over the saved registers or the return address leaves the frame as it was.
TEST_F(FrameMember, CoveredSlotsAreLeftAlone) {
  const made_up_type dword(dword_data);
  place("first", 8, dword);
  place_frame_member(frame, frame_local_t{"whole", reg_ebp, static_cast<uint32_t>(-16), 32}, dword);
  place("saved", 0, dword);
  EXPECT_EQ(member_name(0x28), "first");
  EXPECT_EQ(member_name(0x10), "<none>");
  EXPECT_EQ(member_name(0x20), "<none>");
  EXPECT_EQ(named_count, 1u);
  EXPECT_EQ(dword.set_at, (std::vector<std::string>{"first"}));
}

// A variable without a data type names the host's own member that begins at its offset and
// types it; a member that only covers the offset is another variable and keeps its name and
// type.
TEST_F(FrameMember, NoDataTypeNamesOnlyTheMemberAtTheOffset) {
  ASSERT_EQ(host_add_struct_member(frame.frame, "slot", 0x18, dword_data, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(frame.frame, "wide", 0x10, dword_data, nullptr, 8), 0);
  const made_up_type code(0x600);
  place("v", -8, code);
  place("w", -12, code);
  EXPECT_EQ(member_name(0x18), "v");
  EXPECT_EQ(member_name(0x10), "wide");
  EXPECT_EQ(code.set_at, (std::vector<std::string>{"slot"}));  // typed, then named
  EXPECT_EQ(named_count, 1u);
  EXPECT_EQ(typeinfo_count, 1u);
}

}  // namespace
