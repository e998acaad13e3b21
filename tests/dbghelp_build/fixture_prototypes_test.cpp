// Prototypes of real functions through the DbgHelp face: the type string and parameter names
// that ImageHlp::BuildType writes for a function (with its scope symbols) are those the DIA
// road writes for the same function of the same PDB.
#include <algorithm>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/build_type.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/typeinfo_record.h"
#include "dia/state/loader_state.h"
#include "dia_road.h"
#include "build_support.h"
#include "zelk/host_api.h"

namespace dbghelp_build_test {
namespace {

class FixturePrototypes : public ModelTest {
protected:
  void load(const std::string& fixture) {
    const std::string exe = fixture_file(fixture, ".exe");
    const zelk::LoadResult loaded = zelk::load_pe_file(exe);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    node_id_t header = NO_NODE;
    host_node_by_name(&header, "$ PE header", 0, 0);
    ASSERT_NE(header, NO_NODE);
    image_base = host_node_altval(header, 0xFFFFFFFEu, 'A');
    ASSERT_TRUE(open_dia_session(fixture_file(fixture, ".pdb")));
    reset_global_tables();
    foreign_import = false;

    ASSERT_TRUE(ImageHlp::LoadDbgHelp());
    ASSERT_EQ(ImageHlp::legacy_api, 0);
    ASSERT_TRUE(ImageHlp::pSymInitialize(ImageHlp::fake_process_handle, nullptr, FALSE));
    initialised = true;
    module_base = ImageHlp::pSymLoadModule64(ImageHlp::fake_process_handle, nullptr, exe.c_str(), nullptr,
                                             image_base, 0);
    ASSERT_NE(module_base, 0u);
  }
  void TearDown() override {
    if (module_base) ImageHlp::pSymUnloadModule64(ImageHlp::fake_process_handle, module_base);
    if (initialised) ImageHlp::pSymCleanup(ImageHlp::fake_process_handle);
    ImageHlp::UnloadDbgHelp();
    reset_global_tables();
    module_base = 0;
    close_dia_session();
    ModelTest::TearDown();
  }

  // Bytes and names of the function's prototype through DbgHelp, its parameters from the scope.
  std::string through_dbghelp(const char* name) {
    SYMBOL_INFO* info = find_symbol(name);
    if (!info) return "<no symbol>";
    const ImageHlp::typeinfoex_t record(*info);
    ImageHlp::scope_symbols_t scope;
    const bool have_scope = ImageHlp::GetScopeSymbols(info->Address, scope);
    ImageHlp::ResetContext();
    return built([&](type_string_t& type, fields_string_t& fields) {
      return ImageHlp::BuildType(record, type, &fields, have_scope ? &scope : nullptr, false);
    });
  }
  // The symbol of that name through the face, held in buffer until the next call; null when none.
  SYMBOL_INFO* find_symbol(const char* name) {
    buffer.assign(sizeof(SYMBOL_INFO) + 512, 0);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = 512;
    return ImageHlp::pSymFromName(ImageHlp::fake_process_handle, name, info) ? info : nullptr;
  }
  // The parameter names of a function of folded_prototypes built from its scope without the
  // parameter dropped (as another engine builds it, or a compiler that writes no record for it).
  std::string names_without(const char* function, const char* dropped) {
    SYMBOL_INFO* info = find_symbol(function);
    if (!info) return "<no " + std::string(function) + ">";
    const ImageHlp::typeinfoex_t record(*info);
    ImageHlp::scope_symbols_t scope;
    const bool found = ImageHlp::GetScopeSymbols(info->Address, scope);
    ImageHlp::ResetContext();
    if (!found) return "<no scope>";
    const auto gone = std::find_if(scope.begin(), scope.end(), [&](const auto& s) { return s.name == dropped; });
    if (gone == scope.end()) return "<no " + std::string(dropped) + ">";
    scope.erase(gone);
    type_string_t type;
    fields_string_t fields;
    if (!ImageHlp::BuildType(record, type, &fields, &scope, false)) return "<nothing>";
    return hex(fields);
  }
  template <typename Build>
  static std::string built(Build build) {
    type_string_t type;
    fields_string_t fields;
    try {
      if (!build(type, fields)) return "<nothing>";
    } catch (const std::exception&) {
      return "<not convertible>";
    }
    return hex(type) + " | " + hex(fields);
  }

  uint32_t image_base = 0;
  bool initialised = false;
  std::vector<unsigned char> buffer;
};

TEST_F(FixturePrototypes, StdcallsFunctionsAsTheDiaRoadBuildsThem) {
  load("stdcalls");
  const std::vector<std::pair<const char*, const char16_t*>> functions = {
      {"std4_unopt", u"std4_unopt"},     {"fast4_unopt", u"fast4_unopt"}, {"cdecl2_unopt", u"cdecl2_unopt"},
      {"calls_unopt", u"calls_unopt"},   {"std4_opt", u"std4_opt"},       {"fast4_opt", u"fast4_opt"},
      {"mainCRTStartup", u"mainCRTStartup"},
  };
  for (const auto& [narrow, wide] : functions) {
    const std::string dbghelp = through_dbghelp(narrow);
    EXPECT_EQ(dbghelp, dia_prototype(wide)) << narrow;
    EXPECT_EQ(dbghelp.find('<'), std::string::npos) << narrow << ": " << dbghelp;
  }
}

TEST_F(FixturePrototypes, PdbCppFunctionsAsTheDiaRoadBuildsThem) {
  load("pdb_cpp");
  const std::vector<std::pair<const char*, const char16_t*>> functions = {
      {"add_cdecl", u"add_cdecl"},         {"add_stdcall", u"add_stdcall"}, {"add_fastcall", u"add_fastcall"},
      {"sum_variadic", u"sum_variadic"},   {"use_types", u"use_types"},     {"nested_blocks", u"nested_blocks"},
      {"Derived::method", u"Derived::method"}, {"Node::ref_point", u"Node::ref_point"},
  };
  for (const auto& [narrow, wide] : functions) {
    const std::string dbghelp = through_dbghelp(narrow);
    EXPECT_EQ(dbghelp, dia_prototype(wide)) << narrow;
    EXPECT_EQ(dbghelp.find('<'), std::string::npos) << narrow << ": " << dbghelp;
  }
  // count_t count_chars(count_t limit, const char* text): this road writes no qualifier,
  // where the DIA road marks the char const (0x72).
  std::string dia = dia_prototype(u"count_chars");
  const size_t qualified = dia.find("0A 72");
  ASSERT_NE(qualified, std::string::npos) << dia;
  dia.replace(qualified, 5, "0A 32");
  EXPECT_EQ(through_dbghelp("count_chars"), dia);
}

// The fields of a prototype whose parameters have these names ("" for none).
std::string names_hex(const std::vector<std::string>& names) {
  fields_string_t fields;
  for (const std::string& name : names) fields.append_name(name);
  return hex(fields);
}

std::string fields_part(const std::string& built) {
  const size_t bar = built.find(" | ");
  return bar == std::string::npos ? built : built.substr(bar + 3);
}

// At -O2 the optimiser leaves parameters without a place: the scope lists them all the same
// (with no location), so every parameter names its own argument, as on the DIA road.
TEST_F(FixturePrototypes, ParametersWithoutAPlaceKeepTheirArguments) {
  load("folded_prototypes");
  for (const auto& [narrow, wide] : std::vector<std::pair<const char*, const char16_t*>>{
           {"skip_first", u"skip_first"}, {"skip_pointer", u"skip_pointer"}}) {
    // The same as the DIA road's, but for the const it alone writes.
    std::string dia = dia_prototype(wide);
    for (size_t at; (at = dia.find("0A 72")) != std::string::npos;) dia.replace(at, 5, "0A 32");
    EXPECT_EQ(through_dbghelp(narrow), dia) << narrow;
  }
  EXPECT_EQ(fields_part(through_dbghelp("skip_first")), names_hex({"unused", "value"}));

  // The scope record of the dropped parameter: a parameter with no place.
  SYMBOL_INFO* info = find_symbol("skip_first");
  ASSERT_NE(info, nullptr);
  ImageHlp::scope_symbols_t scope;
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(info->Address, scope));
  ImageHlp::ResetContext();
  ASSERT_EQ(scope.size(), 2u);
  EXPECT_EQ(scope[0].name, "unused");
  EXPECT_EQ(scope[0].info.Flags, SYMFLAG_LOCAL | SYMFLAG_PARAMETER | SYMFLAG_NULL);
  EXPECT_EQ(scope[1].name, "value");
}

// A scope that lacks a parameter: the others still name the arguments of their type, the lost
// one's argument stays unnamed; between two of one type, the last names its own argument,
// found by its stack place.
TEST_F(FixturePrototypes, AScopeWithoutAParameterLeavesItsArgumentUnnamed) {
  load("folded_prototypes");
  EXPECT_EQ(names_without("skip_pointer", "unused"), names_hex({"", "n", "text"}));
  EXPECT_EQ(names_without("skip_middle", "unused"), names_hex({"first", "", "used"}));
}

// Parameters that do not lie where the declared convention puts them (clang -O2 passes an
// internal function's first arguments in ECX and EDX, a __stdcall method has this on the
// stack, a structure returned by value a hidden pointer): each names its own argument, on both
// roads.
TEST_F(FixturePrototypes, ParametersNameTheirOwnArgumentsWhereverTheyLie) {
  load("parameter_order");
  const struct {
    const char* narrow;
    const char16_t* wide;
    std::vector<std::string> names;
  } cases[] = {
      {"option_value", u"option_value", {"argc", "argv", "i"}},
      {"chunk_dup", u"chunk_dup", {"ch", "pos", "len"}},
      {"progress_sink::on_progress", u"progress_sink::on_progress", {"done", "all", "code"}},
      {"open_key", u"open_key", {"key", "sub_key", "options", "access", "result"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fields_part(through_dbghelp(c.narrow)), names_hex(c.names)) << c.narrow;
    EXPECT_EQ(fields_part(dia_prototype(c.wide)), names_hex(c.names)) << c.narrow;
  }
}

// A parameter the optimiser dropped from the list (as Visual Studio drops one): the stack
// places of the parameters around it show the gap, and the next one names its own argument,
// not the dropped one's of the same size and type.
TEST_F(FixturePrototypes, ADroppedParameterShowsByTheStackPlacesAroundIt) {
  load("parameter_order");
  const std::string expected = names_hex({"key", "sub_key", "", "access", "result"});
  EXPECT_EQ(names_without("open_key", "options"), expected);
  EXPECT_EQ(fields_part(dia_prototype(u"open_key", u"options")), expected);
}

// /opt:icf folds scaled_width and scaled_height into one body: the second function's scope is
// the context already set, which DbgHelp refuses with no error; it is read all the same.
TEST_F(FixturePrototypes, FoldedFunctionsShareTheScopeAlreadySet) {
  load("folded_prototypes");
  SYMBOL_INFO* info = find_symbol("scaled_width");
  ASSERT_NE(info, nullptr);
  const ULONG64 width = info->Address;
  info = find_symbol("scaled_height");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->Address, width);

  ImageHlp::ResetContext();
  ImageHlp::scope_symbols_t first, second;
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(width, first));
  ASSERT_TRUE(ImageHlp::GetScopeSymbols(width, second));
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].name, first[i].name);
  ImageHlp::ResetContext();
}

} // namespace
} // namespace dbghelp_build_test
