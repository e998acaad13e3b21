// What the builder tests share: the stand-in for DbgHelp's type queries under the plug-in
// with a known compiler model, and scopes of hand-made parameters and locals.
#pragma once

#include <string>
#include <vector>

#include "dbghelp/scope_symbols.h"
#include "fake_type_info.h"
#include "tests/support/hex_text.h"
#include "plugin_test.h"

namespace dbghelp_build_test {

using dbghelp_test::fake_type;
using dbghelp_test::fixture_file;
using test_support::hex;
using test_support::hex_byte;
using dbghelp_test::ModelTest;

// One parameter (or local) of a scope, as GetScopeSymbols collects it.
inline ImageHlp::scope_symbol_t scope_symbol(const std::string& name, ULONG flags, ULONG reg = 0,
                                             ULONG tag = SymTagData) {
  ImageHlp::scope_symbol_t s{};
  s.info.SizeOfStruct = sizeof s.info;
  s.info.Tag = tag;
  s.info.Flags = flags;
  s.info.Register = reg;
  s.name = name;
  return s;
}

// The same symbol with a type: a parameter names only an argument of its type.
inline ImageHlp::scope_symbol_t typed(ImageHlp::scope_symbol_t s, ULONG type) {
  s.info.TypeIndex = type;
  return s;
}

// A scope of those symbols, in that order.
inline ImageHlp::scope_symbols_t scope_of(const std::vector<ImageHlp::scope_symbol_t>& symbols) {
  ImageHlp::scope_symbols_t scope;
  for (const ImageHlp::scope_symbol_t& s : symbols) scope.push_back(s);
  return scope;
}

// The plug-in with the stand-in bound.
class BuildTest : public ModelTest {
protected:
  dbghelp_test::fake_type_info types;
};

} // namespace dbghelp_build_test
