// The types pass over the real DbgHelp face: the collected types of a fixture PDB against
// llvm-pdbutil-14's reading of it, the pass's lines and what it stores; and its lines when
// DbgHelp enumerates nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/types_container.h"
#include "plugin_test.h"
#include "tests/support/test_regex.h"
#include "zelk/host_api.h"

namespace {

using ImageHlp::typeinfoex_t;
using ImageHlp::types_t;

std::string types_fixture_file(const std::string& name, const char* extension) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

// Answers what the command writes to standard output. The exit status is dropped, so a tool that
// cannot be started looks like one that printed nothing; CollectsThePdbsTopLevelNamedTypes guards
// against that by looking for known names first. The pointer's deleter closes the pipe on return.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// A variable that is set but empty counts as unset.
std::string pdbutil() {
  const char* tool = std::getenv("ZELK_PDBUTIL");
  return tool && *tool ? tool : "llvm-pdbutil-14";
}

// "name/tag" of the top-level named types a PDB defines: structures, classes, unions and
// enumerations that are neither forward references nor nested, and the S_UDT typedefs of
// anything but such a type.
std::set<std::string> pdbutil_named_types(const std::string& pdb) {
  std::set<std::string> out;
  // Indexes of the defined structures, classes, unions and enumerations, nested ones included. The
  // second dump is read against it, so the first has to be read to its end before.
  std::set<uint32_t> udts;
  // Matches a record's heading, such as 0x1003 | LF_STRUCTURE [size = 44] `Point`, and captures
  // the hexadecimal index, the leaf kind and the name.
  const test_support::Regex header(R"(^\s+0x([0-9A-F]+) \| (LF_\w+) \[size = \d+\] `(.*)`\s*$)");
  std::istringstream types(run(pdbutil() + " dump -types '" + pdb + "'"));
  std::string line, leaf, name;
  uint32_t index = 0;
  test_support::Match m;
  while (std::getline(types, line)) {
    if (header.match(line, &m)) {
      index = std::stoul(m[1], nullptr, 16);
      leaf = m[2];
      name = m[3];
      continue;
    }
    // The options stand on a line below the heading, so index, leaf and name are carried over from
    // there. An empty leaf means the heading's options were already read.
    if (line.find("options: ") == std::string::npos || leaf.empty()) continue;
    const bool udt = leaf == "LF_STRUCTURE" || leaf == "LF_CLASS" || leaf == "LF_UNION";
    if ((udt || leaf == "LF_ENUM") && line.find("forward ref") == std::string::npos) {
      // Noted before the nested test: a typedef of a nested type must not be listed as a typedef
      // either, though the nested type itself is left out of the result.
      udts.insert(index);
      // The numbers are the SymTag values that collected() appends: 11 for a UDT, 12 for an
      // enumeration and, further down, 17 for a typedef. "Point" becomes "Point/11".
      if (line.find("is nested") == std::string::npos) out.insert(name + (udt ? "/11" : "/12"));
    }
    leaf.clear();
  }
  const test_support::Regex udt_symbol(R"(S_UDT \[size = \d+\] `(.*)`)");
  const test_support::Regex original(R"(original type = 0x([0-9A-F]+))");
  std::istringstream globals(run(pdbutil() + " dump -globals '" + pdb + "'"));
  std::string typedef_name;
  while (std::getline(globals, line)) {
    if (udt_symbol.search(line, &m)) {
      typedef_name = m[1];
    } else if (!typedef_name.empty() && original.search(line, &m)) {
      // The S_UDT line gives the name and a later line the type it stands for. A name for an index
      // in udts is that type's own entry and is skipped; count_t stands for something else and
      // becomes "count_t/17".
      if (!udts.count(std::stoul(m[1], nullptr, 16))) out.insert(typedef_name + "/17");
      typedef_name.clear();
    }
  }
  return out;
}

class TypesPass : public dbghelp_test::PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(ImageHlp::LoadDbgHelp());
    ASSERT_EQ(ImageHlp::legacy_api, 0);
    bound = true;
  }
  // Undone in reverse order: module, session, binding. The first two calls go through pointers the
  // binding supplies, so UnloadDbgHelp comes after them. The conditions skip steps a test never
  // reached, as when it does not call load().
  void TearDown() override {
    if (module_base) ImageHlp::pSymUnloadModule64(ImageHlp::fake_process_handle, module_base);
    if (initialised) ImageHlp::pSymCleanup(ImageHlp::fake_process_handle);
    module_base = 0;
    if (bound) ImageHlp::UnloadDbgHelp();
    PluginTest::TearDown();
  }
  // The fixture's executable in the database and its PDB loaded at the database's base.
  void load(const std::string& fixture) {
    // The executable goes first, because the PDB's base is computed from the database's lowest
    // address.
    const zelk::LoadResult loaded = zelk::load_pe_file(types_fixture_file(fixture, ".exe"));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_TRUE(ImageHlp::pSymInitialize(ImageHlp::fake_process_handle, nullptr, FALSE));
    initialised = true;
    const std::string pdb = types_fixture_file(fixture, ".pdb");
    // A PDB has no load address of its own, so base and size are passed in. The mask rounds down
    // to a 64 KB boundary: a lowest address of 0x401000 gives 0x400000.
    module_base = ImageHlp::pSymLoadModule64(ImageHlp::fake_process_handle, nullptr, pdb.c_str(), nullptr,
                                             host_database_info.min_address & 0xFFFF0000u, 0x100000);
    ASSERT_NE(module_base, 0u);
  }
  // In the "name/tag" form of pdbutil_named_types. Being a set, it leaves the order and repeats of
  // the records out of the comparison.
  std::set<std::string> collected(const types_t& types) {
    std::set<std::string> out;
    for (const typeinfoex_t& r : types.get<1>()) out.insert(r.display_name() + "/" + std::to_string(r.SymTag));
    return out;
  }
  bool bound = false;
  bool initialised = false;
};

TEST_F(TypesPass, CollectsThePdbsTopLevelNamedTypes) {
  load("pdb_cpp");
  types_t types;
  ASSERT_TRUE(ImageHlp::pSymEnumTypes(ImageHlp::fake_process_handle, module_base, &ImageHlp::EnumTypesCallback,
                                      &types));
  const std::set<std::string> expected = pdbutil_named_types(types_fixture_file("pdb_cpp", ".pdb"));
  // Known names are looked for first, since an empty reading of the PDB would equal an empty
  // collection and prove nothing.
  for (const char* type : {"Point/11", "Derived/11", "Value/11", "util::Pair/11", "Color/12", "count_t/17"})
    ASSERT_TRUE(expected.count(type)) << type << ": llvm-pdbutil's reading is not the one expected";
  EXPECT_FALSE(expected.count("Outer::Inner/11"));
  EXPECT_EQ(collected(types), expected);
  // Every record is a definition: the declarations DbgHelp also lists never win.
  for (const typeinfoex_t& r : types.get<1>()) {
    // A forward declaration has neither length nor children, so both being above zero marks a
    // definition.
    if (r.SymTag == SymTagUDT) {
      EXPECT_GT(r.Length, 0u) << r.display_name();
      EXPECT_GT(r.ChildrenCount, 0u) << r.display_name();
    }
  }
}

TEST_F(TypesPass, QueriesOverRealRecords) {
  load("dia_globals");
  types_t types;
  ASSERT_TRUE(ImageHlp::pSymEnumTypes(ImageHlp::fake_process_handle, module_base, &ImageHlp::EnumTypesCallback,
                                      &types));
  // The pointer leads into the container and holds while types is left unchanged.
  auto find = [&](const char* name) -> const typeinfoex_t* {
    for (const typeinfoex_t& r : types.get<1>())
      if (r.display_name() == name) return &r;
    return nullptr;
  };
  const typeinfoex_t* pair = find("Pair");
  const typeinfoex_t* shade = find("Shade");
  ASSERT_TRUE(pair && shade);
  host_operand_info_t info;
  EXPECT_EQ(ImageHlp::TypeFlags(*pair), 0x60000400u);
  EXPECT_EQ(ImageHlp::TypeSize(*pair), 8u);
  ASSERT_EQ(ImageHlp::TypeOperandInfo(*pair, &info, 0xFFFFFFFFu), &info);
  // LoadTypes has not run here, yet the id has to be the one the host knows "Pair" by. Ruling out
  // 0xFFFFFFFF first keeps two failed lookups from comparing equal.
  EXPECT_NE(info.tid, 0xFFFFFFFFu);
  EXPECT_EQ(info.tid, static_cast<uint32_t>(host_struct_by_name("Pair")));
  EXPECT_EQ(ImageHlp::TypeFlags(*shade), 0x20000400u | 0x08800000u);
  EXPECT_EQ(ImageHlp::TypeSize(*shade), 4u);
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(ImageHlp::TypeOperandInfo(*shade, &info, 0xFFFFFFFFu), &info);
  EXPECT_NE(info.ec.tid, 0xFFFFFFFFu);
  EXPECT_EQ(info.ec.serial, 0u);
  // Still the fill value, so the query wrote nothing to this byte.
  EXPECT_EQ(info.raw[5], 0xAB);
}

TEST_F(TypesPass, ImportsWhatItCollectedAndPrintsItsLines) {
  load("pdb_cpp");
  EXPECT_TRUE(ImageHlp::LoadTypes());
  const std::string& log = zelk::ui::message_log();
  EXPECT_NE(log.find("[PDB] Loading types...done\n[PDB] Creating types...done\n[PDB] Total "), std::string::npos)
      << log;
  // PluginTest::SetUp zeroed the counters, so anything above zero comes from this pass.
  EXPECT_GT(struct_count, 0u);
  EXPECT_GT(enum_count, 0u);
  // The noun follows the count: " struct, " for exactly one, " structs, " otherwise.
  EXPECT_NE(log.find(" struct" + std::string(struct_count == 1 ? "" : "s") + ", "), std::string::npos);
  for (const char* name : {"Point", "Diamond", "Outer", "Value", "util::Pair"})
    EXPECT_NE(host_struct_by_name(name), NO_NODE) << name;
  EXPECT_NE(host_enum_by_name("Color"), NO_NODE);
  EXPECT_TRUE(zelk::ui::warnings().empty());
}

TEST_F(TypesPass, ATypeTooLargeToStoreCostsOnlyItself) {
  load("diatype_huge");
  EXPECT_TRUE(ImageHlp::LoadTypes());
  const std::string& log = zelk::ui::message_log();
  EXPECT_NE(log.find("[PDB] Creating types...done\n"), std::string::npos) << log;
  // The small types beside the huge one still have to reach the database, and the pass still has
  // to report success.
  EXPECT_NE(host_struct_by_name("Small"), NO_NODE);
  EXPECT_NE(host_enum_by_name("Tiny"), NO_NODE);
}

// DbgHelp entry points of a module without types.
BOOL no_types(HANDLE, ULONG64, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID) { return TRUE; }
BOOL failing_types(HANDLE, ULONG64, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID) {
  // Leaves an error code behind, as a failing Win32 call does, before the FALSE that the pass
  // turns into its warning.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

TEST_F(TypesPass, NothingCollectedStillEndsWithTheTotals) {
  ImageHlp::pSymEnumTypes = &no_types;
  // A leftover count: the totals expected below say 0 structs, so the pass has to reset the
  // counter itself. That text also has no "Creating types" line, as nothing was collected.
  struct_count = 3;
  EXPECT_TRUE(ImageHlp::LoadTypes());
  EXPECT_EQ(zelk::ui::message_log(),
            "[PDB] Loading types...done\n[PDB] Total 0 structs, 0 enums, 0 typedefs, 0 typeinfos set, 0 data types "
            "created, 0 functions created\n");
  ImageHlp::pSymEnumTypes = &failing_types;
  EXPECT_FALSE(ImageHlp::LoadTypes());
  // Asserted rather than expected, because the next line indexes the first warning.
  ASSERT_EQ(zelk::ui::warnings().size(), 1u);
  EXPECT_NE(zelk::ui::warnings()[0].find("SymEnumTypes error"), std::string::npos) << zelk::ui::warnings()[0];
}

} // namespace
