// The symbols pass over hand-made symbols at the addresses of a compiled fixture: which name
// an address keeps, what is made of function symbols, cancel, failures and the totals.
#include <gtest/gtest.h>

#include "dbghelp/passes.h"
#include "fake_symbol_handler.h"
#include "passes_support.h"

namespace {

using namespace passes_test;

class SymbolsPass : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    load("pdb_c");
    fns = functions();
    ASSERT_GE(fns.size(), 4u);
    data = segment_named(".data");
    ASSERT_NE(data, nullptr);
  }
  fake_symbol sym(const std::string& name, uint32_t ea, ULONG tag, ULONG size = 0) {
    return {.name = name, .address = ea, .tag = tag, .size = size};
  }

  fake_symbol_handler dbghelp;
  std::vector<host_function_record_t*> fns;
  host_segment_record_t* data = nullptr;
};

TEST_F(SymbolsPass, WhichNameAnAddressKeeps) {
  const uint32_t f0 = fns[0]->start, f1 = fns[1]->start, f2 = fns[2]->start, f3 = fns[3]->start;
  const std::string f3_before = name_at(f3);
  dbghelp.all = {sym("fn0", f0, SymTagFunction), sym("pub1", f1, SymTagPublicSymbol), sym("fn1", f1, SymTagFunction),
                 sym("first", f2, SymTagData),   sym("second", f2, SymTagData),        sym("", f3, SymTagFunction),
                 sym("outside", 0x10, SymTagFunction)};
  dbghelp.publics = {sym("_fn0@0", f0, SymTagPublicSymbol), sym("g_pub", data->start, SymTagPublicSymbol),
                     sym("outside_pub", 0x20, SymTagPublicSymbol)};

  EXPECT_TRUE(ImageHlp::LoadSymbols());

  EXPECT_EQ(name_at(f0), "_fn0@0");  // a public replaces an earlier name
  EXPECT_EQ(name_at(f1), "pub1");    // and is not replaced by a later one
  EXPECT_EQ(name_at(f2), "first");  // of two non-public names the first
  EXPECT_EQ(name_at(f3), f3_before);  // the empty first name holds the address
  EXPECT_EQ(name_at(data->start), "g_pub");
  EXPECT_EQ(host_name_address("outside"), NO_ADDRESS);
  EXPECT_EQ(host_name_address("outside_pub"), NO_ADDRESS);
  // Symbols outside the database are not asked about Cancel.
  EXPECT_EQ(zelk::ui::cancel_queries(), 8u);
  EXPECT_TRUE(contains(log(), "[PDB] Loading symbols...done: 5 symbols\n")) << log();
  EXPECT_TRUE(contains(log(), "[PDB] Total 4 symbols named, 0 data types created, 0 functions created, 0 typeinfos set\n"))
      << log();
}

TEST_F(SymbolsPass, EnumeratesTwiceFromTheGlobalScope) {
  module_base = 0x1234500000400000ull;
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_EQ(dbghelp.options_set, (std::vector<DWORD>{0x10, 0x4010}));
  EXPECT_EQ(dbghelp.module_bases, (std::vector<uint64_t>{0x400000, 0x400000}));
  EXPECT_EQ(dbghelp.contexts_set, (std::vector<uint64_t>{0, 0}));
  EXPECT_TRUE(contains(log(), "[PDB] Loading symbols...done: 0 symbols\n")) << log();
}

TEST_F(SymbolsPass, AddressesMovedByTheDelta) {
  ImageHlp::address_delta = 0x1000;
  dbghelp.all = {sym("moved", fns[0]->start - 0x1000, SymTagFunction)};
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_EQ(name_at(fns[0]->start), "moved");
}

TEST_F(SymbolsPass, FunctionSymbols) {
  host_function_record_t* outer = fns[0];
  const uint32_t inner = host_item_end(outer->start);
  const uint32_t outer_start = outer->start;
  const uint32_t thunk = fns[1]->start;
  ASSERT_LT(inner, outer->end);
  dbghelp.all = {sym("inner", inner, SymTagFunction), sym("thunk", thunk, SymTagThunk)};

  EXPECT_TRUE(ImageHlp::LoadSymbols());

  // The function around the symbol gives way to one at the symbol, and is made again over
  // the code before it (not counted: no symbol made it).
  host_function_record_t* made = host_function_at(inner);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->start, inner);
  const host_function_record_t* at_old = host_function_at(outer_start);
  ASSERT_NE(at_old, nullptr);
  EXPECT_EQ(at_old->start, outer_start);
  EXPECT_EQ(at_old->end, inner);
  // An existing function is kept and marked.
  const host_function_record_t* marked = host_function_at(thunk);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked->start, thunk);
  EXPECT_TRUE(marked->flags & HOST_FUNC_THUNK);
  EXPECT_TRUE(contains(log(), "0 data types created, 1 function created, 0 typeinfos set\n")) << log();
}

// A size far past the code must not undefine what follows it.
TEST_F(SymbolsPass, OversizedFunctionStaysInItsSegment) {
  ASSERT_TRUE(host_create_data(data->start, 0x20000400, 4, NO_ADDRESS));
  const uint32_t inner = host_item_end(fns[0]->start);
  for (ULONG size : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
    dbghelp.all = {sym("big", inner, SymTagFunction, size)};
    EXPECT_TRUE(ImageHlp::LoadSymbols());
    EXPECT_EQ(host_get_flags(data->start) & HOST_FF_CLASS_MASK, HOST_FF_DATA) << std::hex << size;
    ASSERT_NE(host_function_at(inner), nullptr);
    EXPECT_EQ(host_function_at(inner)->start, inner);
  }
}

// Cancel ends the running enumeration only; the second one, the names and totals follow.
TEST_F(SymbolsPass, CancelEndsOneEnumeration) {
  dbghelp.all = {sym("a0", fns[0]->start, SymTagFunction), sym("a1", fns[1]->start, SymTagFunction),
                 sym("a2", fns[2]->start, SymTagFunction)};
  dbghelp.publics = {sym("p3", fns[3]->start, SymTagPublicSymbol)};
  zelk::ui::cancel_at(2);
  EXPECT_TRUE(ImageHlp::LoadSymbols());
  EXPECT_EQ(name_at(fns[0]->start), "a0");
  EXPECT_EQ(host_name_address("a1"), NO_ADDRESS);
  EXPECT_EQ(host_name_address("a2"), NO_ADDRESS);
  EXPECT_EQ(name_at(fns[3]->start), "p3");
  EXPECT_TRUE(contains(log(), "[PDB] Total 2 symbols named, ")) << log();
}

TEST_F(SymbolsPass, FailedEnumerations) {
  struct row {
    std::vector<int> failing;
    size_t warnings;
    bool result;
  };
  for (const row& r : {row{{0, 1}, 2, false}, row{{0}, 1, true}, row{{1}, 1, false}}) {
    zelk::ui::reset();
    dbghelp.module_enumerations = 0;
    dbghelp.failing_enumerations = r.failing;
    dbghelp.all = {sym("one", fns[0]->start, SymTagFunction)};
    dbghelp.publics = dbghelp.all;
    EXPECT_EQ(ImageHlp::LoadSymbols(), r.result);
    const std::vector<std::string> warnings = zelk::ui::warnings();
    ASSERT_EQ(warnings.size(), r.warnings);
    for (const std::string& w : warnings) EXPECT_TRUE(contains(w, "SymEnumSymbols error 00000057")) << w;
    if (r.failing.size() == 2) {
      EXPECT_TRUE(contains(log(), "done: 0 symbols\n")) << log();
      EXPECT_TRUE(
          contains(log(), "[PDB] Total 0 symbols named, 0 data types created, 0 functions created, 0 typeinfos set\n"))
          << log();
    } else {
      EXPECT_TRUE(contains(log(), "[PDB] Total 1 symbol named, ")) << log();
    }
  }
}

} // namespace
