// The reader of a source file's text for both source-lines passes: one forward sweep that
// gives each line number the lines not given before, trimmed and cut as the host shows them,
// and the bounds on what a line and a file may cost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dbwrite/source_text_reader.h"
#include "fixture_db.h"

namespace {

using namespace dbwrite_test;

std::string write_source(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "source_text_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<std::string> texts(const std::vector<const char*>& lines) { return {lines.begin(), lines.end()}; }

class SourceTextReader : public DbwriteTest {
protected:
  DIA::source_stream_t stream;
};

TEST_F(SourceTextReader, SweepGivesEachLineTheLinesAboveIt) {
  const std::string long_line(1500, 'x');
  const std::string path = write_source(
      "sweep.c", "int a;\n\n \t \r\n\tint b;  \r\n" + long_line + "\n" + std::string("with\0nul\n", 9) + "int c;\nlast without feed");
  DIA::source_text_reader_t reader(stream);
  ASSERT_TRUE(reader.open(path));
  // Blank lines are counted but not given; a long line is cut to what the host shows.
  EXPECT_EQ(texts(reader.lines_up_to(5)), (std::vector<std::string>{"int a;", "int b;", std::string(1023, 'x')}));
  EXPECT_TRUE(reader.lines_up_to(5).empty());
  EXPECT_EQ(texts(reader.lines_up_to(8)), (std::vector<std::string>{"with", "int c;", "last without feed"}));
  EXPECT_TRUE(reader.lines_up_to(20).empty());  // past the end
  reader.close();
  // Opening again starts from the top; a name that maps to nothing gives no text.
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(texts(reader.lines_up_to(1)), std::vector<std::string>{"int a;"});
  EXPECT_FALSE(reader.open(path + ".missing"));
  EXPECT_TRUE(reader.lines_up_to(3).empty());
}

TEST_F(SourceTextReader, LineAndFileBounds) {
  const std::string path = write_source("bounds.c", "  0123456789abcdef\nshort\nthird line\nfourth\n");
  DIA::source_text_reader_t reader(stream, DIA::source_text_limits_t{8, 30});
  ASSERT_TRUE(reader.open(path));
  // The first line keeps 8 bytes (trimmed afterwards); the third passes the file's 30 bytes.
  EXPECT_EQ(texts(reader.lines_up_to(4)), (std::vector<std::string>{"012345", "short", "third"}));
  EXPECT_TRUE(reader.lines_up_to(5).empty());
}

}  // namespace
