// Both passes over hand-made symbols that carry type indexes, answered by a stand-in for
// DbgHelp's type queries: the far and thunk flags, external definitions, data whose type is
// no data, and frame members whose place is taken.
#include <gtest/gtest.h>

#include "dbghelp/passes.h"
#include "dbwrite/codeview_numbers.h"
#include "fake_symbol_handler.h"
#include "fake_type_info.h"
#include "passes_support.h"

namespace {

using namespace passes_test;

constexpr ULONG id_int = 100, id_function = 101, id_function_type = 102, id_near_function = 103, id_near_type = 104;

class TypedSymbols : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    load("pdb_c");
    fns = functions();
    ASSERT_GE(fns.size(), 3u);
    types.base(id_int, codeview::btInt, 4);
    types.with_type(id_function, SymTagFunction, id_function_type, 0x10);
    types.add(id_function_type, {{TI_GET_SYMTAG, SymTagFunctionType},
                                 {TI_GET_TYPEID, id_int},
                                 {TI_GET_CALLING_CONVENTION, codeview::CV_CALL_FAR_C}});
  }
  fake_symbol sym(const std::string& name, uint32_t ea, ULONG tag, ULONG type_index) {
    return {.name = name, .address = ea, .tag = tag, .type_index = type_index};
  }

  fake_symbol_handler dbghelp;
  dbghelp_test::fake_type_info types;  // after the handler, which clears the type entries
  std::vector<host_function_record_t*> fns;
};

// The far flag comes from the function type of a typed function; one commit sets both flags.
TEST_F(TypedSymbols, ThunkAndFarFlags) {
  const uint32_t far_thunk = fns[0]->start, near_function = fns[1]->start, untyped = fns[2]->start;
  types.add(id_near_type, {{TI_GET_SYMTAG, SymTagFunctionType}, {TI_GET_CALLING_CONVENTION, codeview::CV_CALL_NEAR_C}});
  types.with_type(id_near_function, SymTagFunction, id_near_type, 0x10);
  dbghelp.all = {sym("far_thunk", far_thunk, SymTagThunk, id_function),
                 sym("near", near_function, SymTagFunction, id_near_function),
                 sym("untyped", untyped, SymTagFunction, 0)};
  const uint16_t untyped_flags = host_function_at(untyped)->flags;
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_EQ(host_function_at(far_thunk)->flags & (HOST_FUNC_THUNK | HOST_FUNC_FAR), HOST_FUNC_THUNK | HOST_FUNC_FAR);
  EXPECT_EQ(host_function_at(near_function)->flags & (HOST_FUNC_THUNK | HOST_FUNC_FAR), 0);
  EXPECT_EQ(host_function_at(untyped)->flags, untyped_flags);
}

// In a segment of external definitions any typed symbol is a pointer-sized offset item.
TEST_F(TypedSymbols, ExternalDefinitions) {
  const host_segment_record_t* externs = nullptr;
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    if (seg->type == HOST_SEG_XTRN) externs = seg;
  }
  ASSERT_NE(externs, nullptr);
  dbghelp.all = {sym("ext_label", externs->start, SymTagLabel, id_int)};
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_EQ(host_get_flags(externs->start) & 0xFFF00600, 0x20500400u);
  EXPECT_EQ(host_item_end(externs->start) - externs->start, 4u);
  EXPECT_TRUE(contains(log(), "1 data type created, ")) << log();
}

// A data symbol whose type gives no data flags makes no item.
TEST_F(TypedSymbols, DataOfAFunctionType) {
  const host_segment_record_t* data = segment_named(".data");
  ASSERT_NE(data, nullptr);
  const uint32_t ea = data->start + 0x40;
  dbghelp.all = {sym("odd", ea, SymTagData, id_function_type), sym("plain", ea + 8, SymTagData, id_int)};
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_NE(host_get_flags(ea) & HOST_FF_CLASS_MASK, HOST_FF_DATA);
  EXPECT_EQ(host_get_flags(ea + 8) & 0xF0000600, 0x20000400u);
  EXPECT_TRUE(contains(log(), "2 symbols named, 1 data type created, ")) << log();
}

class TypedFrames : public TypedSymbols {
protected:
  void SetUp() override {
    TypedSymbols::SetUp();
    for (host_function_record_t* f : fns)
      if (f->flags & HOST_FUNC_FRAME) function = f;
    ASSERT_NE(function, nullptr);
    ASSERT_TRUE(host_prepare_frame(function));
    frame = host_get_frame(function);
    host_delete_struct_members(frame, 0, 0x7FFFFFFF);
    function->flags = static_cast<uint16_t>((function->flags | HOST_FUNC_FRAME) & ~HOST_FUNC_BP_FRAME);
    function->local_size = 0x20;
  }
  BOOL run(std::vector<fake_symbol> scope) {
    dbghelp.scopes[function->start] = std::move(scope);
    SYMBOL_INFO info{};
    info.Tag = SymTagFunction;
    info.Address = function->start;
    return ImageHlp::EnumFramesCallback(&info, 0, nullptr);
  }
  fake_symbol local(const std::string& name, ULONG reg, int32_t offset) {
    fake_symbol s = sym(name, static_cast<uint32_t>(offset), SymTagData, id_int);
    s.flags = SYMFLAG_REGREL | SYMFLAG_LOCAL;
    s.reg = reg;
    return s;
  }

  host_function_record_t* function = nullptr;
  host_struct_record_t* frame = nullptr;
};

TEST_F(TypedFrames, TypedLocalBecomesAMember) {
  EXPECT_TRUE(run({local("v", 22, -8)}));
  const host_member_record_t* m = host_member_by_name(frame, "v");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->start_offset, 0x18u);
  EXPECT_EQ(m->end_offset, 0x1Cu);
  EXPECT_EQ(m->flag & 0xF0000600, 0x20000400u);
}

// A member in the way that cannot be moved keeps its own name and type.
TEST_F(TypedFrames, MemberInTheWayKeepsItsType) {
  ASSERT_EQ(host_add_struct_member(frame, "word", 0x16, 0x10000400, nullptr, 4), 0);
  EXPECT_TRUE(run({local("v", 22, -8)}));
  const host_member_record_t* m = host_member_at_offset(frame, 0x18);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(host_member_name(m)), "word");
  EXPECT_EQ(m->flag & 0xF0000600, 0x10000400u);
  EXPECT_EQ(host_get_member_type(m), nullptr);
  EXPECT_EQ(host_get_member_comment(m, 1), nullptr);
  EXPECT_EQ(host_member_by_name(frame, "v"), nullptr);
}

// Below the frame's start: nothing is deleted or added.
TEST_F(TypedFrames, OutsideTheFrame) {
  ASSERT_EQ(host_add_struct_member(frame, "keep", 0, 0x20000400, nullptr, 4), 0);
  EXPECT_TRUE(run({local("v", 22, -0x24), local("w", 21, -0x40)}));
  EXPECT_EQ(frame->member_count, 1u);
  EXPECT_NE(host_member_by_name(frame, "keep"), nullptr);
}

} // namespace
