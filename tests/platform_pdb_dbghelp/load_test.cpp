// The roads of SymLoadModule64: an executable and the places its PDB is looked for, a PDB
// opened directly, and the failures with their last errors.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "face_support.h"
#include "pdbutil.h"
#include "tests/platform_pdb/support/msf_patch.h"
#include "tests/support/test_regex.h"
#include "win32/errors.h"

namespace face_test {
namespace {

namespace fs = std::filesystem;

// Loads executables and PDBs from a scratch directory and checks the base returned, the last error
// and the text accounts of what was searched or left out. Each test lays out files with place or
// place_exe, or writes altered bytes itself, and then calls load, which closes any earlier session
// and opens a new one with the given search path. All of this shares one process handle and one
// directory per test, so TearDown closes the session first and removes the files after it. The
// returned base is what later enumerations are asked with.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "face_load_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so it needs writable storage, and pattern
    // holds the real name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The result is ignored because a test may have closed the session already.
    api().SymCleanup(process);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A session with the search path; the load's base, and its last error in error.
  DWORD64 load(const std::string& search, const std::string& image, DWORD64 base, DWORD size, DWORD& error) {
    // Starting without modules matters: an image still loaded from an earlier call would give 0
    // instead of its base. The result is ignored since there may be no session yet.
    api().SymCleanup(process);
    // An empty search path is passed as null, not as an empty string.
    EXPECT_TRUE(api().SymInitialize(process, search.empty() ? nullptr : search.c_str(), FALSE));
    DWORD64 got = api().SymLoadModule64(process, nullptr, image.c_str(), nullptr, base, size);
    // Read at once, before another call can change it.
    error = GetLastError();
    return got;
  }
  std::string place(const std::string& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // Overwriting lets a test put a different file at a path it has already used.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
  }
  // A copy of a fixture's executable whose recorded PDB path leads nowhere, so that only the
  // places under test can supply its PDB.
  std::string place_exe(const std::string& name, const fs::path& to) {
    std::ifstream in(fixture(name, ".exe"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The text searched for is the fixture's directory with its closing slash. The byte two from
    // its end is the last letter of the name, so ".../sample/" becomes ".../sampl~/". The
    // replacement keeps the length, so nothing else in the executable moves.
    std::string recorded = fixture_dir() + "/" + name + "/";
    for (size_t at = bytes.find(recorded); at != std::string::npos; at = bytes.find(recorded, at + 1))
      bytes[at + recorded.size() - 2] = '~';
    fs::create_directories(to.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return to.string();
  }
  // The store key of a fixture's PDB as llvm-pdbutil reads it: GUID digits and age.
  static std::string store_key(const std::string& pdb) {
    std::string summary = pdbutil("dump -summary " + pdb);
    test_support::Match g, a;
    test_support::Regex guid(R"(GUID: \{([0-9A-F-]+)\})"), age(R"(Age: (\d+))");
    // An empty key means the summary could not be read; callers must check for it, since it would
    // otherwise vanish from a store path.
    if (!guid.search(summary, &g) || !age.search(summary, &a)) return {};
    std::string key = test_support::Regex("-").replace(g[1].str(), "");
    char hex[16];
    // The tool prints the age in decimal, while the key has it in upper-case hex without padding:
    // an age of 26 is appended as "1A".
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(std::stoul(a[1])));
    return key + hex;
  }
  fs::path dir_;
};

// Each case goes through load and so gets a fresh session; no case sees a module left by the one
// before.
TEST_F(LoadTest, Roads) {
  std::string exe = fixture("sample", ".exe"), pdb = fixture("sample", ".pdb");
  // The two copies differ in the recorded path. The first has it broken and no PDB beside it, so
  // it must fail; the second is copied unchanged and can still reach the fixture's PDB.
  std::string lone_exe = place_exe("sample", dir_ / "alone" / "sample.exe");
  std::string moved_exe = place(exe, dir_ / "moved" / "sample.exe");
  // An expect_base of 0 stands for a refused load, and what labels the case in a failure message.
  struct Case {
    const char* what;
    std::string image;
    DWORD64 base;
    DWORD size;
    DWORD64 expect_base;
    DWORD expect_error;
  } cases[] = {
      {"exe with its PDB beside it, preferred base", exe, 0, 0, 0x400000, 0},
      {"exe at a chosen base", exe, 0x10000000, 0, 0x10000000, 0},
      {"PDB opened directly", pdb, 0x400000, 0x10000, 0x400000, 0},
      {"PDB without a base", pdb, 0, 0x10000, 0, ERROR_INVALID_PARAMETER},
      {"PDB without a size", pdb, 0x400000, 0, 0, ERROR_INVALID_PARAMETER},
      {"exe elsewhere, its PDB at the recorded path", moved_exe, 0, 0, 0x400000, 0},
      {"exe whose PDB is nowhere", lone_exe, 0, 0, 0, ERROR_FILE_NOT_FOUND},
      {"no such file", (dir_ / "missing.exe").string(), 0, 0, 0, ERROR_FILE_NOT_FOUND},
      {"no such PDB", (dir_ / "missing.pdb").string(), 0x400000, 0x1000, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD error = 0xFFFF;
    EXPECT_EQ(load("", c.image, c.base, c.size, error), c.expect_base) << c.what;
    EXPECT_EQ(error, c.expect_error) << c.what;
  }
}

TEST_F(LoadTest, AlreadyLoadedGivesZeroWithoutError) {
  DWORD error;
  std::string exe = fixture("sample", ".exe");
  ASSERT_EQ(load("", exe, 0, 0, error), 0x400000u);
  // A return of 0 has two meanings, and only the last error tells them apart: 0 for a module
  // already loaded, another code for a failure.
  EXPECT_EQ(api().SymLoadModule64(process, nullptr, exe.c_str(), nullptr, 0, 0), 0u);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(LoadTest, HandlesAndBases) {
  // This handle is not given to SymInitialize, so every call with it has to be refused.
  HANDLE unknown = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
  EXPECT_EQ(api().SymLoadModule64(unknown, nullptr, fixture("sample", ".exe").c_str(), nullptr, 0, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(api().SymCleanup(unknown));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(api().SymInitialize(nullptr, nullptr, FALSE));
  DWORD error;
  // With a module present at 0x400000, the refusals for 0x500000 are about the base and not about
  // an empty session.
  ASSERT_EQ(load("", fixture("sample", ".exe"), 0, 0, error), 0x400000u);
  EXPECT_FALSE(api().SymUnloadModule64(process, 0x500000));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  std::vector<Seen> none;
  EXPECT_FALSE(api().SymEnumSymbols(process, 0x500000, nullptr, collect, &none));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A second SymInitialize on a live handle starts it afresh.
  EXPECT_TRUE(api().SymInitialize(process, nullptr, FALSE));
  // Fails because the module loaded before the second SymInitialize went with the old session.
  EXPECT_FALSE(api().SymUnloadModule64(process, 0x400000));
  EXPECT_TRUE(api().SymCleanup(process));
  // The first cleanup ended the session, so there is none left to close.
  EXPECT_FALSE(api().SymCleanup(process));
}

TEST_F(LoadTest, SymbolStoreLayoutIsSearchedAndTheServerNeverContacted) {
  std::string pdb = fixture("sample", ".pdb");
  std::string exe = place_exe("sample", dir_ / "bin" / "sample.exe");
  fs::path store = dir_ / "store";
  // The path has the form srv*local store*server. The .invalid domain is reserved and does not
  // resolve, so the test could not pass by a download.
  std::string search = "srv*" + store.string() + "*https://symbols.invalid/download/symbols";
  DWORD error;
  // The store does not exist yet, so this load fails and leaves a report to examine.
  ASSERT_EQ(load(search, exe, 0, 0, error), 0u);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  std::string report = api().zelk_dbghelp_last_load_report();
  EXPECT_NE(report.find("https://symbols.invalid/download/symbols was not contacted"), std::string::npos) << report;

  std::string key = store_key(pdb);
  ASSERT_FALSE(key.empty());
  // The report has to show the key that was looked for, worked out here independently from
  // llvm-pdbutil's summary.
  EXPECT_NE(report.find(key), std::string::npos) << report;
  // Another build of a PDB by that name is refused.
  place(fixture("pdb_c", ".pdb"), store / "sample.pdb" / key / "sample.pdb");
  // The path is right down to the key, but the content is another fixture's PDB, so the match must
  // be made on what the file holds.
  EXPECT_EQ(load(search, exe, 0, 0, error), 0u);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // A symbolic link in the store is not followed.
  fs::remove(store / "sample.pdb" / key / "sample.pdb");
  // The link leads to the matching PDB, so being a link is the only reason left to refuse it.
  fs::create_symlink(pdb, store / "sample.pdb" / key / "sample.pdb");
  EXPECT_EQ(load(search, exe, 0, 0, error), 0u);
  // Clears the lower-case directory so that only the differently cased one can answer the next
  // load.
  fs::remove_all(store / "sample.pdb");
  // The right one, its name in other case, is found.
  place(pdb, store / "SAMPLE.PDB" / key / "Sample.pdb");
  EXPECT_EQ(load(search, exe, 0, 0, error), 0x400000u) << error;
  // A load that worked leaves no report, not even the one from the failures before it.
  EXPECT_STREQ(api().zelk_dbghelp_last_load_report(), "");
}

TEST_F(LoadTest, DirectoriesOfThePathAndNamesWithoutCase) {
  std::string exe = place_exe("sample", dir_ / "bin" / "sample.exe");
  std::string elsewhere = (dir_ / "syms").string();
  place(fixture("sample", ".pdb"), dir_ / "syms" / "SAMPLE.pdb");
  DWORD error;
  // This first load shows that the PDB cannot be found without the search path, so the success
  // below comes from the directory listed there.
  EXPECT_EQ(load("", exe, 0, 0, error), 0u);
  // Entries are separated by semicolons, and one that does not exist must not end the search.
  EXPECT_EQ(load("/nonexistent;" + elsewhere, exe, 0, 0, error), 0x400000u) << error;
}

TEST_F(LoadTest, DamagedPdbFailsCleanly) {
  std::vector<char> bytes;
  {
    std::ifstream in(fixture("sample", ".pdb"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Scrambling starts at byte 4096, so the fixture has to be well past that for the damage to
  // count.
  ASSERT_GT(bytes.size(), 8192u);
  // Writes the first n bytes of the fixture. Scrambling flips bits in bytes 4096, 4103, 4110 and
  // so on; XOR with a nonzero value changes each byte it touches, while the first 4096 stay as
  // they were.
  auto write = [&](const fs::path& p, size_t n, bool scramble) {
    fs::create_directories(p.parent_path());
    std::vector<char> b(bytes.begin(), bytes.begin() + n);
    if (scramble)
      for (size_t i = 4096; i < b.size(); i += 7) b[i] = static_cast<char>(b[i] ^ 0x5A);
    std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return p.string();
  };
  struct Case {
    const char* what;
    size_t length;
    bool scramble;
  } cases[] = {{"empty", 0, false}, {"header only", 64, false}, {"truncated", bytes.size() / 2, false},
               {"scrambled", bytes.size(), true}};
  for (const Case& c : cases) {
    std::string pdb = write(dir_ / c.what / "sample.pdb", c.length, c.scramble);
    DWORD error;
    DWORD64 base = load("", pdb, 0x400000, 0x10000, error);
    // Either outcome is accepted for damaged content, but a refusal has to carry this one error
    // code.
    if (base == 0) {
      EXPECT_EQ(error, 13u) << c.what;
      continue;
    }
    // A PDB damaged past its directory may open; its damage must not crash any enumeration.
    std::vector<Seen> list;
    // Results are not checked, because what can be read depends on the damage. The point is that
    // the enumerations and the walk through the children of each listed type come to an end.
    api().SymEnumSymbols(process, base, nullptr, collect, &list);
    api().SymEnumTypes(process, base, collect, &list);
    for (const Seen& s : list) children(base, s.info.TypeIndex);
  }
  // Beside an executable the damaged file is reported as such.
  std::string exe = place_exe("sample", dir_ / "beside" / "sample.exe");
  // The name matches, so the file is found and its damage must be reported in place of the
  // file-not-found error.
  write(dir_ / "beside" / "sample.pdb", 64, false);
  DWORD error;
  EXPECT_EQ(load("", exe, 0, 0, error), 0u);
  EXPECT_EQ(error, 13u);
}

// A refusal names the file and the fault in the message text of its last error, and a load of
// a damaged PDB that worked says what was left out.
TEST_F(LoadTest, DamageIsNamed) {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(fixture("sample", ".pdb"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto message_of = [](DWORD code) {
    const char* text = win32::system_message_text(code);
    return std::string(text ? text : "");
  };
  std::string exe = place_exe("sample", dir_ / "sample.exe");
  // 64 bytes is less than one block, which leads to the block size fault expected in the message.
  std::ofstream(dir_ / "sample.pdb", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 64);
  DWORD error;
  EXPECT_EQ(load("", exe, 0, 0, error), 0u);
  // The text is put together from the system's message for the code, the full path and the fault,
  // so all three have to agree.
  EXPECT_EQ(message_of(error), "The data is invalid. " + (dir_ / "sample.pdb").string() +
                                  ": The PDB file is corrupt. File size is not a multiple of block size");
  // Reading these devices never reaches an end, so they have to be refused by file type before any
  // attempt to read them whole. The links end in .pdb to be taken for PDBs.
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    fs::path link = dir_ / (fs::path(device).filename().string() + ".pdb");
    fs::create_symlink(device, link);
    EXPECT_EQ(load("", link.string(), 0x400000, 0x1000, error), 0u) << device;
    EXPECT_EQ(message_of(error), "Access is denied. " + link.string() + ": not a regular file");
  }

  // The patch works on the bytes vector itself, which is written out below.
  zelk::test::MsfPatch patch(bytes);
  // Gives the first module's stream an impossible size, so that module alone should be lost while
  // the rest of the PDB stays readable.
  patch.set_stream_size(patch.first_module_stream(), 0xFFFFFFFFu);
  std::ofstream(dir_ / "sample.pdb", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  DWORD64 base = load("", exe, 0, 0, error);
  ASSERT_EQ(base, 0x400000u) << error;
  std::vector<Seen> list;
  api().SymEnumSymbols(process, base, nullptr, collect, &list);
  EXPECT_FALSE(list.empty());
  std::string account = api().zelk_dbghelp_left_out(process, base);
  // rfind with position 0 matches only at the start, so this is a prefix test; the module named
  // after it is left open.
  EXPECT_EQ(account.rfind((dir_ / "sample.pdb").string() + ": damaged, left out: module ", 0), 0u) << account;
  // A base with no module gives an empty string and not null.
  EXPECT_STREQ(api().zelk_dbghelp_left_out(process, 0x12340000), "");
}

// A PDB whose copy of the section table disagrees with the executable's (the code section
// moved to 0xFFFFF000): the executable's places the symbols, as the intact PDB's does, and
// the account says so.
TEST_F(LoadTest, SectionTableIsCheckedAgainstTheExecutables) {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(fixture("sample", ".pdb"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string exe = place_exe("sample", dir_ / "sample.exe");
  place(fixture("sample", ".pdb"), dir_ / "sample.pdb");
  DWORD error;
  // The intact PDB gives the reference addresses, so it has to be loaded before the patched bytes
  // replace it.
  DWORD64 base = load("", exe, 0, 0, error);
  ASSERT_EQ(base, 0x400000u) << error;
  std::vector<Seen> intact = module_symbols(base);
  ASSERT_FALSE(intact.empty());

  zelk::test::MsfPatch patch(bytes);
  // In a section header the virtual address follows 8 bytes of name and 4 of virtual size, so
  // offset 12 is that of the first section.
  patch.set_stream_u32(patch.dbi_debug_stream(5), 12, 0xFFFFF000u);
  std::ofstream(dir_ / "sample.pdb", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  base = load("", exe, 0, 0, error);
  ASSERT_EQ(base, 0x400000u) << error;
  std::vector<Seen> placed = module_symbols(base);
  // Equal sizes are required first, as the loop below uses one index for both lists.
  ASSERT_EQ(placed.size(), intact.size());
  for (size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(placed[i].info.Address, intact[i].info.Address) << placed[i].name;
  std::string account = api().zelk_dbghelp_left_out(process, base);
  // One entry disagrees; the total after "of" is left open.
  EXPECT_NE(account.find("left out: the PDB's section table (1 of "), std::string::npos) << account;
}

}  // namespace
}  // namespace face_test
