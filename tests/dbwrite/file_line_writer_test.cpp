// The records of a source file given to the host in address order leave the database as the
// records given one by one in the order gathered do: line numbers, file ranges (also where
// they overlap, or cut the range of an earlier file) and the texts above the first record of
// an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dbwrite/file_line_writer.h"
#include "fixture_db.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"

namespace {

using namespace dbwrite_test;

struct record_case {
  uint32_t offset, length;  // from the start of .text; length 0: to the item's end
};
struct line_case {
  uint32_t number;
  std::vector<const char*> texts;
  std::vector<record_case> records;
};
struct file_case {
  const char* what;
  bool earlier_file;  // another file's range over the first 0x100 bytes first
  std::vector<line_case> lines;
};

class FileLineWriter : public DbwriteTest {
protected:
  // The database after the file's records went in: through the writer, or one by one.
  std::string database_after(const file_case& file, bool through_writer) {
    zelk::new_database();
    if (!load_fixture("pdb_c")) return {};
    host_segment_record_t* text = segment_named(".text");
    if (!text) {
      ADD_FAILURE() << "no .text";
      return {};
    }
    const address_t base = text->start;
    if (file.earlier_file) host_add_source_file_range(base, base + 0x100, "earlier.c");
    file_line_writer_t writer;
    writer.begin_file("file.c");
    for (const line_case& line : file.lines) {
      if (through_writer) writer.begin_line(line.number, line.texts);
      for (const record_case& record : line.records) {
        const address_t ea = base + record.offset;
        const address_t end = record.length ? ea + record.length : host_item_end(ea);
        if (through_writer) {
          writer.add(ea, end);
          continue;
        }
        if (host_get_source_line(ea) == NO_ADDRESS)
          for (const char* t : line.texts) host_add_extra_line(ea, 1, "%s", t);
        host_add_source_file_range(ea, end, "file.c");
        host_set_source_line(ea, line.number);
      }
    }
    if (through_writer) writer.end_file();
    std::ostringstream out;
    zelk::dump_database(out, zelk::DumpFormat::json);
    return out.str();
  }
};

TEST_F(FileLineWriter, LeavesWhatTheRecordsOneByOneLeave) {
  const file_case cases[] = {
      {"addresses far apart, an address in two lines", false,
       {{3, {"int a;", "a = 1;"}, {{0x40, 4}, {0x10, 4}}},
        {5, {"b = 2;"}, {{0x20, 6}, {0x10, 2}, {0x60, 0}}},
        {9, {}, {{0x08, 8}}}}},
      {"ranges that overlap: the order gathered holds", false,
       {{1, {"x"}, {{0x30, 0x20}, {0x10, 4}}}, {2, {"y"}, {{0x38, 4}, {0x0C, 0x10}}}}},
      {"the ranges of an earlier file cut", true,
       {{7, {"p"}, {{0x80, 8}, {0x20, 8}}}, {8, {"q"}, {{0x28, 8}, {0xF8, 0x10}}}}},
  };
  // More records than one batch: addresses met again in later batches.
  file_case many{"records of many batches", false, {}};
  for (uint32_t number = 1; number <= 40000; ++number)
    many.lines.push_back({number, number % 1000 == 0 ? std::vector<const char*>{"t"} : std::vector<const char*>{},
                          {{(number * 8) % 0x200, 8}, {0x300, 2}}});
  for (const file_case* each : {&cases[0], &cases[1], &cases[2], static_cast<const file_case*>(&many)}) {
    const file_case& file = *each;
    SCOPED_TRACE(file.what);
    const std::string expected = database_after(file, false);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(database_after(file, true), expected);
  }
}

TEST_F(FileLineWriter, CountsTheAddressesThatHadNoLine) {
  ASSERT_TRUE(load_fixture("pdb_c"));
  host_segment_record_t* text = segment_named(".text");
  ASSERT_NE(text, nullptr);
  host_set_source_line(text->start + 0x10, 1);
  file_line_writer_t writer;
  writer.begin_file("f.c");
  writer.begin_line(4, {"t"});
  writer.add(text->start + 0x10, text->start + 0x14);
  writer.add(text->start + 0x20, text->start + 0x24);
  writer.begin_line(6, {});
  writer.add(text->start + 0x20, text->start + 0x22);
  writer.add(text->start + 0x30, text->start + 0x32);
  EXPECT_EQ(writer.end_file(), 2u);
  EXPECT_EQ(host_get_source_line(text->start + 0x10), 4u);
  EXPECT_EQ(host_get_source_line(text->start + 0x20), 6u);
  writer.begin_file("f.c");
  EXPECT_EQ(writer.end_file(), 0u);  // nothing left
}

}  // namespace
