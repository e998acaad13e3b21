// The scope of a function through SymSetContext and a scope-wide SymEnumSymbols: what each
// record holds and what the deque keeps when the scope cannot be read.
#include <gtest/gtest.h>

#include "dbghelp/binding.h"
#include "dbghelp/scope_symbols.h"
#include "dia/state/loader_state.h"
#include "loader_test_support.h"
#include "zelk/ui_script.h"

namespace {

using namespace dbghelp_loaders_test;

class ScopeSymbols : public DbgHelpTest {
protected:
  void bind() {
    fake::install();
    ASSERT_TRUE(ImageHlp::LoadDbgHelp());
    module_base = 0x400000;
  }
  // A deque holding one record from before.
  static ImageHlp::scope_symbols_t previous() {
    ImageHlp::scope_symbols_t symbols(1);
    symbols[0].name = "previous";
    return symbols;
  }
};

TEST_F(ScopeSymbols, RecordsOfTheScope) {
  fake::scope_entry_t sized = fake::scope_symbol("count", 7, 4, SYMFLAG_PARAMETER | SYMFLAG_REGREL);
  sized.info.Register = 22;
  sized.info.Address = static_cast<ULONG64>(-8);
  sized.info.Scope = 99;
  fake::scope_entry_t unsized = fake::scope_symbol("buffer", 8, 0, SYMFLAG_LOCAL | SYMFLAG_REGREL);
  unsized.symbol_size = 16;
  unsized.info.NameLen = 3;  // shorter than the name before its terminating zero
  fake::config.scope = {sized, unsized};
  bind();

  ImageHlp::scope_symbols_t symbols = previous();
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].name, "count");
  EXPECT_EQ(symbols[0].info.Size, 4u);
  EXPECT_EQ(symbols[0].info.Flags, SYMFLAG_PARAMETER | SYMFLAG_REGREL);
  EXPECT_EQ(symbols[0].info.Register, 22u);
  EXPECT_EQ(symbols[0].info.Address, static_cast<ULONG64>(-8));
  EXPECT_EQ(symbols[0].info.Index, 7u);
  EXPECT_EQ(symbols[0].info.Scope, 99u);  // SymGetScope failed: as enumerated
  EXPECT_EQ(symbols[1].name, "buffer");
  EXPECT_EQ(symbols[1].info.Size, 16u);  // the callback's size for a symbol without one
  EXPECT_EQ(symbols[1].info.NameLen, 3u);
  for (const auto& symbol : symbols) EXPECT_EQ(symbol.info.Name[0], 0);
  EXPECT_EQ(calls_of({"SymSetContext", "SymEnumSymbols"}),
            (std::vector<std::string>{"SymSetContext(0x401000)", "SymEnumSymbols(0x0, NULL)"}));

  // A second call replaces the records.
  fake::config.scope = {fake::scope_symbol("other", 9, 4, SYMFLAG_LOCAL)};
  fake::install();
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(0x401010, symbols));
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].name, "other");
}

TEST_F(ScopeSymbols, ScopeFromSymGetScope) {
  fake::config.scope = {fake::scope_symbol("value", 5, 4, SYMFLAG_LOCAL)};
  fake::config.scope_result_for_index = 0x100;
  bind();
  ImageHlp::scope_symbols_t symbols;
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  EXPECT_EQ(symbols.at(0).info.Scope, 0x105u);
  EXPECT_EQ(calls_of({"SymGetScope"}), std::vector<std::string>{"SymGetScope(0x400000, 5)"});
}

TEST_F(ScopeSymbols, WithoutSymGetScope) {
  fake::scope_entry_t entry = fake::scope_symbol("value", 5, 4, SYMFLAG_LOCAL);
  entry.info.Scope = 3;
  fake::config.scope = {entry};
  fake::config.scope_result_for_index = 0x100;
  fake::config.dbghelp_lacks = {"SymGetScope"};
  bind();
  ImageHlp::scope_symbols_t symbols;
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  EXPECT_EQ(symbols.at(0).info.Scope, 3u);
}

TEST_F(ScopeSymbols, NothingReadKeepsOrEmptiesTheDeque) {
  bind();
  ImageHlp::scope_symbols_t symbols = previous();
  // Address 0: nothing asked, the records stay.
  EXPECT_FALSE(ImageHlp::GetScopeSymbols(0, symbols));
  EXPECT_EQ(symbols.size(), 1u);
  EXPECT_TRUE(fake::calls.empty());
  // A scope without symbols: the calls succeed, the deque is empty.
  EXPECT_FALSE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  EXPECT_TRUE(symbols.empty());
  // The scope cannot be set.
  fake::config.set_context = FALSE;
  fake::config.scope = {fake::scope_symbol("value", 5, 4, SYMFLAG_LOCAL)};
  fake::install();
  symbols = previous();
  EXPECT_FALSE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  EXPECT_TRUE(symbols.empty());
}

// DbgHelp refuses the context it already has with no error (two functions the linker folded
// into one body): that scope is the one asked for and is read.
TEST_F(ScopeSymbols, TheContextAlreadySetIsRead) {
  fake::config.set_context = FALSE;
  fake::config.set_context_error = ERROR_SUCCESS;
  fake::config.scope = {fake::scope_symbol("value", 5, 4, SYMFLAG_LOCAL)};
  bind();
  ImageHlp::scope_symbols_t symbols = previous();
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].name, "value");
}

TEST_F(ScopeSymbols, WithoutSymSetContext) {
  fake::config.dbghelp_lacks = {"SymSetContext"};
  fake::config.scope = {fake::scope_symbol("value", 5, 4, SYMFLAG_LOCAL)};
  bind();
  ImageHlp::scope_symbols_t symbols = previous();
  EXPECT_FALSE(ImageHlp::GetScopeSymbols(0x401000, symbols));
  EXPECT_EQ(symbols.size(), 1u);
  ImageHlp::ResetContext();
  EXPECT_TRUE(fake::calls.empty());
}

TEST_F(ScopeSymbols, CancelKeepsWhatWasCollected) {
  fake::config.scope = {fake::scope_symbol("first", 1, 4, SYMFLAG_LOCAL), fake::scope_symbol("second", 2, 4, SYMFLAG_LOCAL)};
  bind();
  zelk::ui::cancel_at(2);
  ImageHlp::scope_symbols_t symbols;
  EXPECT_FALSE(ImageHlp::GetScopeSymbols(0x401000, symbols));  // the enumeration was stopped
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].name, "first");
}

TEST_F(ScopeSymbols, CallbackWithoutInfoOrContext) {
  bind();
  fake::scope_entry_t entry = fake::scope_symbol("x", 1, 4, 0);
  EXPECT_FALSE(ImageHlp::EnumScopeCallback(nullptr, 0, nullptr));
  EXPECT_FALSE(ImageHlp::EnumScopeCallback(&entry.info, 0, nullptr));
}

TEST_F(ScopeSymbols, ResetContextSetsTheGlobalScope) {
  bind();
  ImageHlp::ResetContext();
  EXPECT_EQ(fake::calls, std::vector<std::string>{"SymSetContext(0x0)"});
}

} // namespace
