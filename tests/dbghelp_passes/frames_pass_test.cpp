// The frames pass over hand-made scope symbols of a compiled fixture's function: where a
// stack symbol lands in the frame, name clashes, register lines, static locals, what is
// skipped, and the driver's messages and results.
#include <gtest/gtest.h>

#include <stdexcept>

#include "dbghelp/passes.h"
#include "dbwrite/frame_size.h"
#include "fake_symbol_handler.h"
#include "passes_support.h"
#include "plugin/glue/se_exception.h"

namespace {

using namespace passes_test;

constexpr ULONG reg_sp = 13, reg_bp = 14, reg_esi = 23, reg_edi = 24, reg_esp = 21, reg_ebp = 22;
constexpr ULONG regrel_local = SYMFLAG_REGREL | SYMFLAG_LOCAL;
constexpr ULONG member_flags = 0x20000400;

class FramesPass : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    load("pdb_c");
    // One whose prologue reserves its locals, so that the frame delta can be set.
    for (host_function_record_t* f : functions()) {
      if (!(f->flags & HOST_FUNC_FRAME)) continue;
      const uint32_t local_size = f->local_size;
      f->local_size = 0x12345;
      const bool reserves = get_frame_size(f) != 0x12345;
      f->local_size = local_size;
      if (reserves) {
        function = f;
        break;
      }
    }
    ASSERT_NE(function, nullptr);
    ASSERT_TRUE(host_prepare_frame(function));
    frame = host_get_frame(function);
    ASSERT_NE(frame, nullptr);
    prologue = get_frame_size(function);
  }

  // Empties the frame and gives it one 4-byte member "slot" at each offset.
  void slots(std::initializer_list<uint32_t> offsets) {
    host_delete_struct_members(frame, 0, 0x7FFFFFFF);
    for (uint32_t offset : offsets)
      ASSERT_EQ(host_add_struct_member(frame, ("slot" + std::to_string(offset)).c_str(), offset, member_flags,
                                       nullptr, 4),
                0);
  }
  fake_symbol local(const std::string& name, ULONG flags, ULONG reg, int32_t offset) {
    fake_symbol s;
    s.name = name;
    s.tag = SymTagData;
    s.flags = flags;
    s.reg = reg;
    s.address = static_cast<uint32_t>(offset);
    s.size = 4;
    return s;
  }
  // One call of the callback for the function, with these scope symbols.
  BOOL run(std::vector<fake_symbol> scope) {
    const uint32_t address = function->start - static_cast<uint32_t>(ImageHlp::address_delta);
    dbghelp.scopes[address] = std::move(scope);
    SYMBOL_INFO info{};
    info.Tag = SymTagFunction;
    info.Address = address;
    return ImageHlp::EnumFramesCallback(&info, 0, nullptr);
  }
  std::string member_name(uint32_t offset) {
    const host_member_record_t* m = host_member_at_offset(frame, offset);
    return m ? host_member_name(m) : "<none>";
  }
  std::string comment() {
    const char* text = host_get_area_comment(host_functions, function, 0);
    return text ? text : "";
  }

  fake_symbol_handler dbghelp;
  host_function_record_t* function = nullptr;
  host_struct_record_t* frame = nullptr;
  uint32_t prologue = 0;
};

// A symbol without type information names the host's member at its frame offset.
TEST_F(FramesPass, FrameOffsets) {
  struct row {
    uint16_t flags;
    int32_t extra_locals;  // local-variable size beyond what the prologue reserves
    uint32_t local_size;       // 0: prologue + extra_locals
    ULONG reg;
    int32_t offset;
    int64_t expect;  // -1: skipped
  };
  const row rows[] = {
      {0x10, 0, 0x20, reg_ebp, -8, 0x18},       // frame pointer: from the local size
      {0x110, 8, 0, reg_ebp, 4, 12},            // BP-based: from the delta
      {0x10, 0, 0x20, reg_bp, -4, 0x1C},
      {0x00, 0, 0, reg_esp, 4, 4},              // ESP: from the delta, whatever the flags
      {0x10, 4, 0, reg_sp, 8, 12},
      {0x00, 0, 0x20, reg_ebp, -8, -1},         // EBP without a frame pointer
      {0x10, 0, 0x20, 30006, -8, -1},           // another register
      {0x00, 0, 0, reg_esp, -4, -1},            // below the frame's start
  };
  for (const row& r : rows) {
    // Settle the host's own layout (the previous row re-analysed the function) before
    // putting ours in.
    host_prepare_frame(function);
    function->flags = static_cast<uint16_t>((function->flags & ~0x110) | r.flags);
    function->local_size = r.local_size ? r.local_size : prologue + r.extra_locals;
    slots({0x18, 0x1C, 4, 8, 12});
    EXPECT_TRUE(run({local("v", regrel_local, r.reg, r.offset)}));
    for (uint32_t offset : {0x18u, 0x1Cu, 4u, 8u, 12u})
      EXPECT_EQ(member_name(offset), int64_t(offset) == r.expect ? "v" : "slot" + std::to_string(offset))
          << "reg " << r.reg << " offset " << r.offset << " at " << offset;
  }
}

TEST_F(FramesPass, NameClashMovesTheOldMember) {
  function->flags = static_cast<uint16_t>(function->flags & ~0x100);
  function->local_size = 0x20;
  slots({4, 8, 0x18});
  host_set_member_name(frame, 4, "i");
  host_set_member_name(frame, 8, "i_2");
  EXPECT_TRUE(run({local("i", regrel_local | SYMFLAG_PARAMETER, reg_ebp, -8)}));
  EXPECT_EQ(member_name(4), "i_3");
  EXPECT_EQ(member_name(8), "i_2");
  EXPECT_EQ(member_name(0x18), "i");
}

TEST_F(FramesPass, RegisterVariablesInTheComment) {
  host_set_area_comment(host_functions, function, "kept", 0);
  EXPECT_TRUE(run({local("s", regrel_local, reg_esp, 0)}));
  EXPECT_EQ(comment(), "kept");

  EXPECT_TRUE(run({local("p", SYMFLAG_REGISTER | SYMFLAG_PARAMETER | SYMFLAG_LOCAL, reg_esi, 0),
                   local("q", SYMFLAG_REGISTER | SYMFLAG_LOCAL, reg_edi, 0),
                   local("r", SYMFLAG_REGISTER | SYMFLAG_LOCAL, 30006, 0)}));
  EXPECT_EQ(comment(), "esi=p (REGISTER|PARAMETER|LOCAL)\nedi=q (REGISTER|LOCAL)\n30006=r (REGISTER|LOCAL)");
}

// Address-based locals are named at their addresses; frame-relative, TLS and constant ones
// have no address of the program.
TEST_F(FramesPass, StaticLocals) {
  const host_segment_record_t* data = segment_named(".data");
  ASSERT_NE(data, nullptr);
  ImageHlp::address_delta = 0x100;
  const uint32_t at = data->start - 0x100;
  EXPECT_TRUE(run({local("s0", 0, 0, at), local("s1", SYMFLAG_LOCAL, 0, at + 4),
                   local("fr", SYMFLAG_FRAMEREL | SYMFLAG_LOCAL, 0, at + 8),
                   local("tls", SYMFLAG_TLSREL | SYMFLAG_LOCAL, 0, at + 12),
                   local("k", SYMFLAG_CONSTANT, 0, at + 16), local("", SYMFLAG_LOCAL, 0, at + 20)}));
  EXPECT_EQ(name_at(data->start), "s0");
  EXPECT_EQ(name_at(data->start + 4), "s1");
  for (const char* skipped : {"fr", "tls", "k"}) EXPECT_EQ(host_name_address(skipped), NO_ADDRESS) << skipped;
}

TEST_F(FramesPass, SymbolsThatAreSkipped) {
  SYMBOL_INFO info{};
  info.Tag = SymTagData;
  info.Address = function->start;
  EXPECT_TRUE(ImageHlp::EnumFramesCallback(&info, 0, nullptr));
  info.Tag = SymTagFunction;
  info.Address = host_item_end(function->start);  // inside, not a start
  EXPECT_TRUE(ImageHlp::EnumFramesCallback(&info, 0, nullptr));
  EXPECT_TRUE(dbghelp.contexts_set.empty());
  EXPECT_FALSE(ImageHlp::EnumFramesCallback(nullptr, 0, nullptr));
  zelk::ui::cancel_at(zelk::ui::cancel_queries() + 1);
  info.Address = function->start;
  EXPECT_FALSE(ImageHlp::EnumFramesCallback(&info, 0, nullptr));
}

// An exception while one function is handled ends that function's work only.
TEST_F(FramesPass, ExceptionEndsOneFunction) {
  slots({0x18});
  function->flags = static_cast<uint16_t>((function->flags & ~0x100) | 0x10);
  function->local_size = 0x20;
  dbghelp.scopes[function->start] = {local("v", regrel_local, reg_ebp, -8)};
  ImageHlp::pSymSetContext = [](HANDLE, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT) -> BOOL {
    if (frame && frame->InstructionOffset) throw std::runtime_error("scope");
    return TRUE;
  };
  SYMBOL_INFO info{};
  info.Tag = SymTagFunction;
  info.Address = function->start;
  EXPECT_TRUE(ImageHlp::EnumFramesCallback(&info, 0, nullptr));
  EXPECT_EQ(member_name(0x18), "slot24");
}

// A processor fault leaves nothing to trust: it is reported and ends the load.
TEST_F(FramesPass, ProcessorFaultEndsTheLoad) {
  ImageHlp::pSymSetContext = [](HANDLE, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT) -> BOOL {
    volatile int* bad = reinterpret_cast<int*>(16);
    if (frame && frame->InstructionOffset) (void)*bad;
    return TRUE;
  };
  SYMBOL_INFO info{};
  info.Tag = SymTagFunction;
  info.Address = function->start;
  EXPECT_THROW(ImageHlp::EnumFramesCallback(&info, 0, nullptr), se_exception);
  EXPECT_TRUE(contains(log(), "[PDB] function frames: ")) << log();
}

class FramesDriver : public FramesPass {};

TEST_F(FramesDriver, EnumeratesTheModuleAndPrintsTotals) {
  function->flags = static_cast<uint16_t>((function->flags & ~0x100) | 0x10);
  dbghelp.all = {fake_symbol{"f", function->start, SymTagFunction}};
  slots({});
  module_base = 0x500000000ull | module_base;
  EXPECT_TRUE(ImageHlp::LoadFrames());
  EXPECT_EQ(dbghelp.options_set.back(), 0x10u);
  EXPECT_EQ(dbghelp.module_bases.back(), module_base & 0xFFFFFFFFu);
  EXPECT_TRUE(contains(log(), "[PDB] Loading function frames...done\n")) << log();
  EXPECT_TRUE(contains(log(), "[PDB] Total 0 local names set, 0 data types created, 0 functions created, 0 typeinfos "
                              "set\n"))
      << log();
}

TEST_F(FramesDriver, EndsEarly) {
  // The wait for the auto-analysis interrupted.
  host_interrupt_analysis(1);
  EXPECT_FALSE(ImageHlp::LoadFrames());
  host_interrupt_analysis(0);
  EXPECT_FALSE(contains(log(), "Loading function frames")) << log();
  EXPECT_EQ(dbghelp.module_enumerations, 0);

  // A failed enumeration still ends the progress line and prints the totals.
  dbghelp.failing_enumerations = {0};
  EXPECT_FALSE(ImageHlp::LoadFrames());
  EXPECT_TRUE(contains(log(), "[PDB] Loading function frames...done\n")) << log();
}

// Frames are laid out by x86 registers: another processor gets none, and the load goes on.
TEST_F(FramesDriver, OtherProcessor) {
  host_processor.id = 1;
  EXPECT_TRUE(ImageHlp::LoadFrames());
  EXPECT_EQ(dbghelp.module_enumerations, 0);
  EXPECT_TRUE(contains(log(), "[PDB] Function frames and SP deltas are not applied: the database's processor is not x86\n"))
      << log();
}

} // namespace
