// Opening PDBs: by path, validated, and through an executable's CodeView record, with the
// failure results DIA gives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "dia_access.h"
#include "pdb_builder.h"
#include "win32/errors.h"
#include "file_bytes.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// A PE32 image with one section holding a debug directory whose CodeView record names a PDB.
std::vector<uint8_t> make_pe(const uint8_t guid[16], uint32_t age, const std::string& pdb, bool with_debug = true) {
  std::vector<uint8_t> f(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  put16(0, 0x5A4D);
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);
  put16(0x44, 0x14C);
  put16(0x46, 1);
  put16(0x54, 0xE0);
  put16(0x56, 0x102);
  size_t opt = 0x58;
  put16(opt, 0x10B);
  put32(opt + 28, 0x400000);
  put32(opt + 32, 0x1000);
  put32(opt + 36, 0x200);
  put32(opt + 56, 0x2000);
  put32(opt + 60, 0x200);
  put32(opt + 92, 16);
  if (with_debug) {
    put32(opt + 96 + 6 * 8, 0x1000);
    put32(opt + 96 + 6 * 8 + 4, 28);
  }
  size_t sec = opt + 0xE0;
  std::memcpy(&f[sec], ".rdata", 6);
  put32(sec + 8, 0x200);
  put32(sec + 12, 0x1000);
  put32(sec + 16, 0x200);
  put32(sec + 20, 0x200);
  size_t dbg = 0x200, cv = dbg + 28;
  put32(dbg + 12, 2);
  put32(dbg + 16, static_cast<uint32_t>(24 + pdb.size() + 1));
  put32(dbg + 20, 0x1000 + 28);
  put32(dbg + 24, static_cast<uint32_t>(cv));
  put32(cv, 0x53445352);
  std::memcpy(&f[cv + 4], guid, 16);
  put32(cv + 20, age);
  std::memcpy(&f[cv + 24], pdb.data(), pdb.size());
  return f;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-pdb-load-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  HRESULT load(const std::string& path) {
    source_ = data_source();
    std::u16string w = wide(path);
    return source_->loadDataFromPdb(w.c_str());
  }
  HRESULT load_exe(const std::string& path, const char16_t* search = nullptr) {
    source_ = data_source();
    std::u16string w = wide(path);
    return source_->loadDataForExe(w.c_str(), search, nullptr);
  }
  std::string last_error() {
    BSTR b = nullptr;
    source_->get_lastError(&b);
    std::string s = narrow(b);
    SysFreeString(b);
    return s;
  }
  // A builder PDB with the given GUID and age.
  void make_pdb(const std::string& path, const uint8_t guid[16], uint32_t age) {
    PdbBuilder b;
    std::memcpy(b.guid, guid, 16);
    b.age = age;
    b.add_module("only.obj");
    std::string error;
    ASSERT_TRUE(b.write(path, error)) << error;
  }
  fs::path dir_;
  ComPtr<IDiaDataSource> source_;
};

const uint8_t guid_a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t guid_b[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

TEST_F(Load, FailuresOfLoadDataFromPdb) {
  EXPECT_EQ(load(at("missing.pdb")), E_PDB_NOT_FOUND);
  EXPECT_FALSE(last_error().empty());
  std::ofstream(at("text.pdb")) << "not a program database\n";
  EXPECT_EQ(load(at("text.pdb")), E_PDB_FORMAT);
  EXPECT_EQ(load(fixture_exe("pdb_c")), E_PDB_FORMAT);
  fs::create_directories(at("folder.pdb"));
  EXPECT_EQ(load(at("folder.pdb")), E_PDB_FILE_SYSTEM);
  // the MSF header survives, the directory does not
  std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
  bytes.resize(4096 + 100);
  write_bytes(at("cut.pdb"), bytes);
  EXPECT_EQ(load(at("cut.pdb")), E_PDB_CORRUPT);
  source_ = data_source();
  EXPECT_EQ(source_->loadDataFromPdb(nullptr), E_INVALIDARG);
}

// A device reads without end and a fifo blocks in open: neither is read, by path or through
// the path an executable records, and the refusal names the file and the fault, in the last
// error and in the message text of the code.
TEST_F(Load, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(::mkfifo(at("fifo.pdb").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), at("fifo.pdb")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(load(path), E_PDB_FILE_SYSTEM);
    EXPECT_EQ(last_error(), path + ": not a regular file");
    write_bytes(at("app.exe"), make_pe(guid_a, 1, path));
    EXPECT_EQ(load_exe(at("app.exe")), E_PDB_FILE_SYSTEM);
    EXPECT_EQ(last_error(), path + ": not a regular file");
    const char* text = win32::system_message_text(static_cast<DWORD>(E_PDB_FILE_SYSTEM));
    EXPECT_STREQ(text, (path + ": not a regular file").c_str());
  }
  EXPECT_EQ(load_exe(at("fifo.pdb")), E_PDB_FILE_SYSTEM);  // nor is an executable
}

TEST_F(Load, CallOrder) {
  source_ = data_source();
  ComPtr<IDiaSession> session;
  EXPECT_EQ(source_->openSession(session.out()), E_UNEXPECTED);
  std::u16string path = wide(fixture_pdb("pdb_c"));
  ASSERT_EQ(source_->loadDataFromPdb(path.c_str()), S_OK);
  EXPECT_EQ(source_->loadDataFromPdb(path.c_str()), E_PDB_USAGE);
  ASSERT_EQ(source_->openSession(session.out()), S_OK);
  ComPtr<IDiaSession> second;
  ASSERT_EQ(source_->openSession(second.out()), S_OK);
  // two sessions of one source keep their own load address
  session->put_loadAddress(0x10000);
  ULONGLONG base = 1;
  second->get_loadAddress(&base);
  EXPECT_EQ(base, 0u);
}

TEST_F(Load, ValidatedLoad) {
  make_pdb(at("v.pdb"), guid_a, 3);
  std::u16string path = wide(at("v.pdb"));
  GUID g, other;
  std::memcpy(&g, guid_a, 16);
  std::memcpy(&other, guid_b, 16);
  source_ = data_source();
  EXPECT_EQ(source_->loadAndValidateDataFromPdb(path.c_str(), &other, 0, 3), E_PDB_INVALID_SIG);
  EXPECT_EQ(source_->loadAndValidateDataFromPdb(path.c_str(), &g, 0, 4), E_PDB_INVALID_AGE);
  EXPECT_EQ(source_->loadAndValidateDataFromPdb(path.c_str(), &g, 0, 3), S_OK);
}

TEST_F(Load, ThroughTheFixtureExecutable) {
  ASSERT_EQ(load_exe(fixture_exe("pdb_c")), S_OK);
  ComPtr<IDiaSession> s;
  ASSERT_EQ(source_->openSession(s.out()), S_OK);
  EXPECT_EQ(text(global_scope(s.get()).get(), &IDiaSymbol::get_symbolsFileName), fixture_pdb("pdb_c"));
  // copied elsewhere without its PDB: found at the path it records
  fs::copy_file(fixture_exe("pdb_c"), at("moved.exe"));
  EXPECT_EQ(load_exe(at("moved.exe")), S_OK);
}

TEST_F(Load, ExecutableMatching) {
  make_pdb(at("app.pdb"), guid_a, 2);
  write_bytes(at("app.exe"), make_pe(guid_a, 2, "C:\\build\\app.pdb"));
  EXPECT_EQ(load_exe(at("app.exe")), S_OK);  // beside the executable
  write_bytes(at("old_age.exe"), make_pe(guid_a, 1, "C:\\build\\app.pdb"));
  EXPECT_EQ(load_exe(at("old_age.exe")), E_PDB_INVALID_AGE);
  write_bytes(at("other.exe"), make_pe(guid_b, 2, "C:\\build\\app.pdb"));
  EXPECT_EQ(load_exe(at("other.exe")), E_PDB_INVALID_SIG);
  // a match in the search path wins over a mismatch beside the executable
  fs::create_directories(at("symbols"));
  make_pdb(at("symbols/app.pdb"), guid_b, 2);
  std::u16string search = wide("srv*ignored;" + at("nothing") + ";" + at("symbols"));
  EXPECT_EQ(load_exe(at("other.exe"), search.c_str()), S_OK);
  write_bytes(at("lost.exe"), make_pe(guid_a, 2, "C:\\build\\lost.pdb"));
  EXPECT_EQ(load_exe(at("lost.exe")), E_PDB_NOT_FOUND);
  write_bytes(at("nodebug.exe"), make_pe(guid_a, 2, "x.pdb", false));
  EXPECT_EQ(load_exe(at("nodebug.exe")), E_PDB_NO_DEBUG_INFO);
  std::ofstream(at("text.exe")) << "MZ but nothing more";
  EXPECT_EQ(load_exe(at("text.exe")), E_PDB_INVALID_EXECUTABLE);
  EXPECT_EQ(load_exe(at("missing.exe")), E_PDB_NOT_FOUND);
}

}  // namespace
}  // namespace zelk::test
