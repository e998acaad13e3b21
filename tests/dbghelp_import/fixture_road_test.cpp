// The named types of real fixtures through the DbgHelp face: what ImageHlp's types pass
// leaves in the database is what the DIA road leaves for the same PDB.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database_summary.h"
#include "dbghelp/binding.h"
#include "dbghelp/passes.h"
#include "dia_road.h"
#include "import_support.h"
#include "tests/support/test_regex.h"

namespace dbghelp_import_test {
namespace {

// What the two roads tell apart by design is left out of both sides: DbgHelp reports no
// const or volatile, and it refers to an unnamed nested type by its own name ("__unnamed$n"),
// where the DIA road qualifies it ("Outer::__unnamed$n"); both forms of such a type then
// read the same. The compiler's typedefs of unnamed types are named after ids that differ
// between the roads (DIA symbol id, DbgHelp type index) and are not compared.
std::vector<std::string> comparable(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) { return line.rfind("type __unnamed$", 0) == 0; });
  static const test_support::Regex scope_of_unnamed(R"(([A-Za-z_][A-Za-z0-9_]*::)+(?=__unnamed\$))");
  for (std::string& line : lines) {
    for (const char* q : {"const volatile ", "const ", "volatile "})
      for (size_t at; (at = line.find(q)) != std::string::npos;) line.erase(at, std::strlen(q));
    line = scope_of_unnamed.replace(line, "");
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// The lines only one side has, for a readable failure.
std::string difference(const std::vector<std::string>& dbghelp, const std::vector<std::string>& dia) {
  std::string out;
  for (const std::string& line : dbghelp)
    if (std::find(dia.begin(), dia.end(), line) == dia.end()) out += "\n  DbgHelp only: " + line;
  for (const std::string& line : dia)
    if (std::find(dbghelp.begin(), dbghelp.end(), line) == dbghelp.end()) out += "\n  DIA only:     " + line;
  return out;
}

class FixtureRoads : public dbghelp_test::PluginTest {
protected:
  std::vector<std::string> through_dia(const std::string& fixture) {
    reset_global_tables();
    if (load_fixture_database(fixture) == 0) return {"<no database>"};
    if (!import_through_dia(fixture_file(fixture, ".pdb"))) return {"<no DIA session>"};
    reset_global_tables();
    return database_summary();
  }

  // The fixture's executable as the database and its module loaded through the DbgHelp face
  // at the image base, as the own-PDB load has them while run goes; run's answer, or why there
  // was none.
  template <typename Run>
  std::vector<std::string> with_dbghelp(const std::string& fixture, Run run) {
    reset_global_tables();
    const uint32_t image_base = load_fixture_database(fixture);
    if (image_base == 0) return {"<no database>"};
    if (!ImageHlp::LoadDbgHelp() || ImageHlp::legacy_api) return {"<no DbgHelp>"};
    std::vector<std::string> result{"<no module>"};
    if (ImageHlp::pSymInitialize(ImageHlp::fake_process_handle, nullptr, FALSE)) {
      const std::string exe = fixture_file(fixture, ".exe");
      module_base = ImageHlp::pSymLoadModule64(ImageHlp::fake_process_handle, nullptr, exe.c_str(), nullptr,
                                               image_base, 0);
      if (module_base != 0) {
        ImageHlp::address_delta = static_cast<int32_t>(image_base - static_cast<uint32_t>(module_base));
        result = run();
        ImageHlp::pSymUnloadModule64(ImageHlp::fake_process_handle, module_base);
      }
      ImageHlp::pSymCleanup(ImageHlp::fake_process_handle);
    }
    ImageHlp::UnloadDbgHelp();
    reset_global_tables();
    return result;
  }
  std::vector<std::string> through_dbghelp(const std::string& fixture) {
    return with_dbghelp(fixture, [] {
      return ImageHlp::LoadTypes() ? database_summary() : std::vector<std::string>{"<types pass failed>"};
    });
  }
  // Name and item kind at the database address of a static member, once the types pass ran.
  std::vector<std::string> static_member_after_types_pass(const char* name) {
    return with_dbghelp("pdb_cpp", [name]() -> std::vector<std::string> {
      struct search_t {
        const char* name;
        ULONG64 address = 0;
      } search{name};
      ImageHlp::pSymEnumSymbols(
          ImageHlp::fake_process_handle, module_base, "*",
          [](PSYMBOL_INFO info, ULONG, PVOID context) -> BOOL {
            auto* s = static_cast<search_t*>(context);
            if (std::strcmp(info->Name, s->name) == 0) s->address = info->Address;
            return TRUE;
          },
          &search);
      if (search.address == 0) return {"<no symbol>"};
      const uint32_t ea = static_cast<uint32_t>(ImageHlp::address_delta) + static_cast<uint32_t>(search.address);
      if (!ImageHlp::LoadTypes()) return {"<types pass failed>"};
      char text[256] = {};
      host_get_name(NO_ADDRESS, ea, text, sizeof text);
      const bool data = (host_get_flags(ea) & 0x600) == 0x400;
      return {text, data ? "data" : "no data"};
    });
  }
};

TEST_F(FixtureRoads, TypesOfTheCppFixtureAsTheDiaRoadImportsThem) {
  const std::vector<std::string> dia = comparable(through_dia("pdb_cpp"));
  const std::vector<std::string> dbghelp = comparable(through_dbghelp("pdb_cpp"));
  EXPECT_GT(dia.size(), 10u);
  EXPECT_TRUE(dbghelp == dia) << difference(dbghelp, dia);
}

TEST_F(FixtureRoads, TypesOfTheTypeFixtureAsTheDiaRoadImportsThem) {
  const std::vector<std::string> dia = comparable(through_dia("diatype_basic"));
  const std::vector<std::string> dbghelp = comparable(through_dbghelp("diatype_basic"));
  EXPECT_GT(dia.size(), 10u);
  EXPECT_TRUE(dbghelp == dia) << difference(dbghelp, dia);
}

} // namespace
} // namespace dbghelp_import_test

namespace dbghelp_import_test {
namespace {

TEST_F(FixtureRoads, StaticMembersOnlyForTheOwnPdb) {
  const std::vector<std::string> own = static_member_after_types_pass("Outer::shared");
  ASSERT_EQ(own.size(), 2u) << own[0];
  EXPECT_NE(own[0], "");
  EXPECT_EQ(own[1], "data");
  foreign_import = true;
  const std::vector<std::string> foreign = static_member_after_types_pass("Outer::shared");
  EXPECT_EQ(foreign, (std::vector<std::string>{"", "no data"}));
}

} // namespace
} // namespace dbghelp_import_test
