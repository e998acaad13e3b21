// SymEnumLines against llvm-pdbutil's line tables.
#include <cstdio>
#include <set>
#include <tuple>

#include "face_support.h"
#include "pdbutil.h"

namespace face_test {
namespace {

// Copies the line records of loaded PDB fixtures through SymEnumLines and compares them with what
// llvm-pdbutil prints for the same PDB. A collecting callback appends each record to a vector
// handed over as the context, and the tests then turn that vector into a set or walk it by index.
// The same records supply the names for the object and file filters, for the checksum queries and
// for the run whose callback unloads the module. A module must be loaded before its base can be
// used in a call.
struct LineSeen {
  SRCCODEINFO info;
};

// The context must point to a vector of LineSeen. The record is copied by value, so the list does
// not depend on the pointer once the callback returns.
BOOL collect_line(PSRCCODEINFO info, PVOID context) {
  static_cast<std::vector<LineSeen>*>(context)->push_back({*info});
  return TRUE;
}

class Lines : public ::testing::TestWithParam<const char*> {};

TEST_P(Lines, MatchLlvmPdbutil) {
  Loaded m(GetParam());
  std::vector<LineSeen> list;
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, nullptr, collect_line, &list));
  using Key = std::tuple<std::string, uint32_t, uint32_t>;
  // Sets ignore order and repeats, so the test asks which file, line and RVA triples exist and not
  // how often or in what order they come.
  std::set<Key> ours, theirs;
  for (const LineSeen& l : list) {
    EXPECT_EQ(l.info.SizeOfStruct, sizeof(SRCCODEINFO));
    EXPECT_EQ(l.info.ModBase, m.base());
    EXPECT_NE(l.info.LineNumber, 0xFEEFEEu) << "hidden line reported";
    EXPECT_NE(l.info.LineNumber, 0xF00F00u) << "hidden line reported";
    EXPECT_NE(std::string(l.info.Obj).find(".obj"), std::string::npos) << l.info.Obj;
    // The tool's side is kept in RVAs, so the base is taken off: 0x401010 in a module at 0x400000
    // becomes 0x1010.
    ours.emplace(l.info.FileName, l.info.LineNumber, static_cast<uint32_t>(l.info.Address - m.base()));
  }
  // The dump also lists the two hidden-line markers, which are dropped here. File names go from
  // UTF-8 to ANSI so that both sides compare byte for byte.
  for (const UtilLine& l : util_lines(fixture(GetParam(), ".pdb")))
    if (l.line != 0xFEEFEE && l.line != 0xF00F00) theirs.emplace(win32::ansi_from_utf16(win32::utf16_from_utf8(l.file)), l.line, l.rva);
  // Two empty sets would also be equal.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Lines, ::testing::Values("dia_lines", "pdb_cpp", "spdelta"));

TEST(LineFilters, ObjectAndFileNamesSelect) {
  Loaded m("pdb_cpp");
  std::vector<LineSeen> all, main_only, none;
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, nullptr, collect_line, &all));
  ASSERT_FALSE(all.empty());
  std::string file = all.front().info.FileName;
  // Without a separator npos + 1 wraps to 0 and the whole name is kept.
  std::string base_name = file.substr(file.find_last_of("\\/") + 1);
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, base_name.c_str(), collect_line, &main_only));
  EXPECT_FALSE(main_only.empty());
  EXPECT_LT(main_only.size(), all.size());
  for (const LineSeen& l : main_only) EXPECT_EQ(file, l.info.FileName);
  // A filter that selects nothing is still a success.
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), "no-such.obj", nullptr, collect_line, &none));
  EXPECT_TRUE(none.empty());
}

// The checksum of each file SymEnumLines names is the one llvm-pdbutil reads (clang writes MD5);
// a name no file has gives none.
TEST(SourceFileChecksums, MatchLlvmPdbutil) {
  Loaded m("pdb_cpp");
  std::vector<LineSeen> all;
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, nullptr, collect_line, &all));
  ASSERT_FALSE(all.empty());
  const std::string listing = pdbutil("dump -l " + fixture("pdb_cpp", ".pdb"));
  std::set<std::string> files;
  for (const LineSeen& l : all) files.insert(l.info.FileName);
  for (const std::string& file : files) {
    DWORD kind = 0, written = 0;
    BYTE checksum[64] = {};
    ASSERT_TRUE(api().SymGetSourceFileChecksum(process, m.base(), file.c_str(), &kind, checksum, sizeof checksum, &written))
        << file;
    EXPECT_EQ(kind, 1u) << file;
    ASSERT_EQ(written, 16u) << file;
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites, so 16 bytes need
    // 32 characters plus one: 33.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", checksum[i]);
    EXPECT_NE(listing.find(file + " (MD5: " + hex + ")"), std::string::npos) << file << " " << hex;
    // A buffer too small takes what fits.
    ASSERT_TRUE(api().SymGetSourceFileChecksum(process, m.base(), file.c_str(), &kind, checksum, 4, &written));
    EXPECT_EQ(written, 4u);
  }
  DWORD kind = 0, written = 0;
  BYTE checksum[16];
  EXPECT_FALSE(api().SymGetSourceFileChecksum(process, m.base(), "/no/such/file.c", &kind, checksum, sizeof checksum,
                                              &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// A callback that unloads the module mid-way: the lines still come, all of them and the same,
// from the module the enumeration started with.
struct Unloading {
  DWORD64 base;
  std::vector<LineSeen> seen;
};

TEST(LineReentry, UnloadingTheModuleMidwayLeavesTheEnumerationWhole) {
  std::vector<LineSeen> all;
  {
    Loaded m("pdb_cpp");
    ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, nullptr, collect_line, &all));
  }
  // Records must remain after the first one, or the unload would come too late to matter.
  ASSERT_GT(all.size(), 2u);
  Loaded m("pdb_cpp");
  Unloading u{m.base(), {}};
  auto unload_first = [](PSRCCODEINFO info, PVOID context) -> BOOL {
    auto* u = static_cast<Unloading*>(context);
    u->seen.push_back({*info});
    if (u->seen.size() == 1) {
      EXPECT_TRUE(api().SymUnloadModule64(process, u->base));
    }
    return TRUE;
  };
  ASSERT_TRUE(api().SymEnumLines(process, m.base(), nullptr, nullptr, unload_first, &u));
  ASSERT_EQ(u.seen.size(), all.size());
  // Compared by index, so the order has to survive the unload as well.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_STREQ(u.seen[i].info.Obj, all[i].info.Obj) << i;
    EXPECT_STREQ(u.seen[i].info.FileName, all[i].info.FileName) << i;
    EXPECT_EQ(u.seen[i].info.LineNumber, all[i].info.LineNumber) << i;
    EXPECT_EQ(u.seen[i].info.Address, all[i].info.Address) << i;
  }
}

}  // namespace
}  // namespace face_test
