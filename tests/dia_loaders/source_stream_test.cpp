// The stream through which the loaders read the source files a PDB names: which names map
// to which local files, and what it refuses to read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbwrite/source_stream.h"
#include "plugin/entry/library_lifecycle.h"
#include "loader_support.h"
#include "zelk/ui_script.h"

namespace {

using namespace dia_loaders_test;

class SourceStream : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    root = temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root + "/app/src");
    write_file(root + "/app/src/main.c", "int main;\n");
    write_file(root + "/other.c", "int other;\n");
    setenv("ZELK_SOURCE_ROOT", root.c_str(), 1);
  }
  void TearDown() override { unsetenv("ZELK_SOURCE_ROOT"); }
  std::string root;
};

TEST_F(SourceStream, WindowsNamesMapUnderTheRootDeepestFirst) {
  struct Case {
    std::string pdb_name, local;
  };
  for (const Case& c : {Case{"C:\\build\\app\\src\\main.c", root + "/app/src/main.c"},
                        Case{"d:/x/app/src/main.c", root + "/app/src/main.c"},
                        Case{"\\\\server\\share\\other.c", root + "/other.c"},
                        Case{"C:\\nowhere\\missing.c", ""},
                        Case{"C:\\app\\..\\other.c", ""},  // no climbing out of the root
                        Case{"C:\\app\\src", ""},          // a directory is no source file
                        Case{"", ""}})
    EXPECT_EQ(DIA::LocalSourcePath(c.pdb_name), c.local) << c.pdb_name;
  // A POSIX name is the file itself.
  EXPECT_EQ(DIA::LocalSourcePath("/usr/include/stdio.h"), "/usr/include/stdio.h");
  unsetenv("ZELK_SOURCE_ROOT");
  EXPECT_EQ(DIA::LocalSourcePath("C:\\build\\app\\src\\main.c"), "");
}

TEST_F(SourceStream, OpensRegularFilesOnly) {
  DIA::source_stream_t stream;
  EXPECT_TRUE(stream.open_pdb_name(root + "/other.c"));
  std::string line;
  std::getline(stream, line);
  EXPECT_EQ(line, "int other;");
  ASSERT_EQ(mkfifo((root + "/pipe.c").c_str(), 0600), 0);
  EXPECT_FALSE(stream.open_pdb_name(root + "/pipe.c"));
  EXPECT_FALSE(stream.open_pdb_name("/dev/zero"));
  EXPECT_FALSE(stream.open_pdb_name(root + "/app"));
  EXPECT_FALSE(stream.is_open());
  EXPECT_TRUE(stream.fail());
}

// A long read asks the cancel query every megabyte and stops when the user cancels.
TEST_F(SourceStream, LongReadStopsOnCancel) {
  write_file(root + "/big.c", std::string(5u << 20, 'x'));
  DIA::source_stream_t stream;
  ASSERT_TRUE(stream.open_pdb_name(root + "/big.c"));
  zelk::ui::cancel_at(2);
  std::size_t read = 0;
  char buffer[4096];
  while (stream.read(buffer, sizeof buffer) || stream.gcount()) read += static_cast<std::size_t>(stream.gcount());
  EXPECT_TRUE(stream.cancelled());
  EXPECT_EQ(zelk::ui::cancel_queries(), 2u);
  EXPECT_LT(read, 5u << 20);
  EXPECT_GE(read, 2u << 20);
}

// A file is read up to the size it had when it was opened: one that grows meanwhile, or a
// "regular" file of /proc that never ends, gives no more. One over 256 MiB is not read at all,
// and said once.
class SourceStreamSaying : public SourceStream {
protected:
  // The stream says what it skips in the message window.
  void SetUp() override {
    SourceStream::SetUp();
    plugin_library_load(nullptr);
  }
  void TearDown() override {
    plugin_library_unload(nullptr);
    SourceStream::TearDown();
  }
};

TEST_F(SourceStreamSaying, ReadsUpToTheSizeAtOpen) {
  auto read_all = [](DIA::source_stream_t& stream) {
    std::string text;
    char buffer[4096];
    while (stream.read(buffer, sizeof buffer) || stream.gcount()) text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    return text;
  };
  DIA::source_stream_t stream;
  ASSERT_TRUE(stream.open_pdb_name(root + "/other.c"));
  std::ofstream(root + "/other.c", std::ios::app) << "int grown;\n";
  EXPECT_EQ(read_all(stream), "int other;\n");
  if (std::filesystem::exists("/proc/self/pagemap")) {
    ASSERT_TRUE(stream.open_pdb_name("/proc/self/pagemap"));
    EXPECT_EQ(read_all(stream), "");
  }
  const std::string big = root + "/big.c";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, DIA::max_source_size + 1);  // sparse: takes no room
  EXPECT_FALSE(stream.open_pdb_name(big));
  EXPECT_TRUE(stream.too_large());
  EXPECT_FALSE(stream.open_pdb_name(big));
  const std::string said = "[PDB] Source file " + big + " is larger than 256 MiB: it is not read\n";
  EXPECT_EQ(zelk::ui::message_log(), said);
  std::filesystem::resize_file(big, DIA::max_source_size);
  EXPECT_TRUE(stream.open_pdb_name(big));
  EXPECT_FALSE(stream.too_large());
}

} // namespace
