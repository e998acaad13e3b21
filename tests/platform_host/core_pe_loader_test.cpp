// The PE32 loader: the sample program, and broken files made from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include "../fixtures/broken/broken_pe.h"
#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_names.h"
#include "zelk/host_nodes.h"
#include "zelk/host_segments.h"
#include "zelk/host_session.h"

namespace {

using zelk::db;
using zelk::testing::read_file;
using zelk::testing::sample_exe;

struct SampleTest : ::testing::Test {
  void SetUp() override {
    auto r = zelk::load_pe_file(sample_exe());
    ASSERT_TRUE(r) << r.error;
  }
  static uint32_t image_base() {
    auto bytes = read_file(sample_exe());
    return zelk::testing::get32(bytes, zelk::testing::PeLayout(bytes).opt + 28);
  }
};

TEST_F(SampleTest, SectionsBecomeSegmentsAtTheImageBase) {
  uint32_t base = image_base();
  ASSERT_GE(host_area_count(host_segments), 3u);
  bool text = false;
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* s = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->start, base);
    if (s->type != HOST_SEG_XTRN && std::strcmp(host_segment_name(s), ".rdata") != 0) {
      EXPECT_EQ(s->start % 0x10, 0u) << host_segment_name(s);
    }
    if (std::strcmp(host_segment_name(s), ".text") == 0) {
      text = true;
      EXPECT_EQ(s->type, HOST_SEG_CODE);
      EXPECT_TRUE(host_get_flags(s->start) & HOST_FF_VALUE) << "code bytes come from the file";
      // The tail of the last page has no bytes in the file.
      EXPECT_FALSE(host_get_flags(s->end - 1) & HOST_FF_VALUE);
    }
    if (i > 0) {
      EXPECT_GE(s->start, static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i - 1))->end);
    }
  }
  EXPECT_TRUE(text);
  uint32_t min_address = host_database_info.min_address;  // a packed field: copied before comparing
  EXPECT_EQ(min_address, base + 0x1000);
}

TEST_F(SampleTest, ImportsGetAnExternalDefinitionsSegment) {
  address_t ext = host_name_address("ext_add");
  ASSERT_NE(ext, NO_ADDRESS);
  EXPECT_EQ(host_segment_type_at(ext), HOST_SEG_XTRN);
  EXPECT_STREQ(host_segment_name(host_segment_at(ext)), "extern");
  EXPECT_EQ(host_item_end(ext), ext + 4);
  EXPECT_FALSE(host_get_flags(ext) & HOST_FF_VALUE) << "no bytes behind an import";
  EXPECT_STREQ(host_get_comment(ext, 0), "imported from ext.dll");

  // The import address table is split off its section into external definitions too.
  address_t slot = host_name_address("__imp_ext_add");
  ASSERT_NE(slot, NO_ADDRESS);
  EXPECT_EQ(host_segment_type_at(slot), HOST_SEG_XTRN);
  host_segment_record_t* idata = host_segment_at(slot);
  ASSERT_NE(idata, nullptr);
  EXPECT_STREQ(host_segment_name(idata), ".idata");
  EXPECT_LT(idata->end, ext) << "in the image, below the imports";
  EXPECT_EQ(host_item_end(slot), slot + 4);
  EXPECT_EQ(host_get_dword(slot), ext) << "bound to the external item";
  EXPECT_TRUE(host_operand_is_offset(host_get_flags(slot), 0));
  // One slot named "__imp_" + its import per imported function, and nothing else named there.
  size_t named = 0;
  for (address_t a = idata->start; a < idata->end; a = host_item_end(a)) {
    char name[128];
    if (!host_get_name(NO_ADDRESS, a, name, sizeof name)) continue;
    ++named;
    ASSERT_EQ(std::strncmp(name, "__imp_", 6), 0) << name;
    address_t import = host_name_address(name + 6);
    EXPECT_EQ(host_get_dword(a), import) << name;
    EXPECT_STREQ(host_segment_name(host_segment_at(import)), "extern") << name;
  }
  EXPECT_GE(named, 1u);
  // The rest of the section keeps its name around the table, with the file's bytes.
  host_segment_record_t* before = host_segment_at(idata->start - 1);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->end, idata->start);
  EXPECT_EQ(before->type, HOST_SEG_DATA);
  host_segment_record_t* after = host_segment_at(idata->end);
  if (after) {
    EXPECT_STREQ(host_segment_name(after), host_segment_name(before));
  }
}

TEST_F(SampleTest, HeaderInputPathAndEntryPoint) {
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "$ PE header", 0, 0);
  ASSERT_NE(node, NO_NODE);
  ASSERT_EQ(host_node_value_size(node), 248u);
  auto file = read_file(sample_exe());
  zelk::testing::PeLayout l(file);
  EXPECT_EQ(std::memcmp(host_node_value_string(node), file.data() + l.nt, 248), 0);
  EXPECT_EQ(host_node_altval(node, 0xFFFFFFFEu, 'A'), image_base());
  uint16_t subsystem;
  std::memcpy(&subsystem, host_node_value_string(node) + 92, 2);
  EXPECT_EQ(subsystem, 3) << "console";

  EXPECT_EQ(std::string(host_node_value_string(host_root_node)),
            std::filesystem::absolute(sample_exe()).lexically_normal().string());

  ASSERT_EQ(db().entries().size(), 1u);
  address_t entry = db().entries()[0].ea;
  EXPECT_EQ(entry, image_base() + zelk::testing::get32(file, l.opt + 16));
  char name[64];
  host_get_name(NO_ADDRESS, entry, name, sizeof name);
  EXPECT_STREQ(name, "start");
}

TEST_F(SampleTest, DumpShowsSegmentsImportsHeaderAndPath) {
  std::ostringstream text, json;
  zelk::dump_database(text, zelk::DumpFormat::text);
  zelk::dump_database(json, zelk::DumpFormat::json);
  for (const char* s : {"[segments]", ".text", "extern", "XTRN", "external definitions", "ext_add",
                        "__imp_ext_add", "\"$ PE header\"", "sample.exe", "entry point"})
    EXPECT_NE(text.str().find(s), std::string::npos) << s;
  char base[32];
  EXPECT_NE(text.str().find("['A' FFFFFFFE]"), std::string::npos);
  std::snprintf(base, sizeof base, "= 0x%X", image_base());
  EXPECT_NE(text.str().find(base), std::string::npos) << base;

  for (const char* s : {"\"segments\": [", "\"name\": \"$ PE header\"", "\"input_file\": ", "\"type\": 1",
                        "\"name\": \"ext_add\""})
    EXPECT_NE(json.str().find(s), std::string::npos) << s;
  std::snprintf(base, sizeof base, "\"number\": %u", image_base());
  EXPECT_NE(json.str().find(base), std::string::npos) << base;
}

TEST(PeLoader, BrokenFilesFailWithTheirFaultAndLeaveAnEmptyDatabase) {
  auto good = read_file(sample_exe());
  ASSERT_GT(good.size(), 1024u) << sample_exe();
  std::string dir = ::testing::TempDir();
  for (const auto& c : zelk::testing::broken_pe_cases(good)) {
    std::string path = dir + "broken_" + c.name + ".exe";
    zelk::testing::write_file(path, c.bytes);
    auto r = zelk::load_pe_file(path);
    EXPECT_FALSE(r) << c.name;
    EXPECT_EQ(r.error.rfind(path + ": ", 0), 0u) << c.name << ": " << r.error;
    EXPECT_NE(r.error.find(c.fault), std::string::npos) << c.name << ": " << r.error;
    EXPECT_EQ(host_area_count(host_segments), 0u) << c.name;
    EXPECT_EQ(host_node_value_string(host_root_node), nullptr) << c.name;
    std::filesystem::remove(path);
  }
  auto r = zelk::load_pe_file(dir + "no_such_file.exe");
  EXPECT_NE(r.error.find("no_such_file.exe: no such file"), std::string::npos) << r.error;
  r = zelk::load_pe_file(dir);
  EXPECT_NE(r.error.find("directory"), std::string::npos) << r.error;
}

// A device reads without end and a fifo blocks in open: refused before a byte is read.
TEST(PeLoader, OnlyARegularFileIsRead) {
  std::string fifo = ::testing::TempDir() + "pe_loader_fifo.exe";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo}) {
    auto r = zelk::load_pe_file(path);
    EXPECT_FALSE(r) << path;
    EXPECT_EQ(r.error, path + ": not a regular file");
    EXPECT_EQ(host_area_count(host_segments), 0u) << path;
  }
  std::filesystem::remove(fifo);
}

TEST(PeLoader, AHugeSectionWithoutDataCostsNothing) {
  auto b = read_file(sample_exe());
  zelk::testing::PeLayout l(b);
  uint16_t n = b[l.nt + 6];
  size_t last = l.sections + (n - 1) * 40;
  zelk::testing::put32(b, last + 8, 0x80000000u);  // 2 GB in memory
  auto r = zelk::load_pe_image(b, "huge.exe");
  ASSERT_TRUE(r) << r.error;
  // The last section's segment comes just before the imports' "extern".
  auto* s = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, host_area_count(host_segments) - 2));
  ASSERT_NE(s, nullptr);
  EXPECT_GE(s->end - s->start, 0x80000000u);
  EXPECT_EQ(host_get_flags(s->end - 1), 0u);
  EXPECT_NE(host_name_address("ext_add"), NO_ADDRESS) << "the imports follow the image";
  EXPECT_EQ(host_next_matching(s->start, s->end, [](item_flags_t f) { return (f & HOST_FF_NAME) != 0; }), NO_ADDRESS);
}

// A SizeOfImage that leaves no room for the imports below the top of memory: the imports'
// segment follows the last section instead, and a warning says so; with no room anywhere the
// table's slots are still named, and the warning counts the imports without an item.
TEST(PeLoader, ImportsFindRoomWhereSizeOfImageLeavesNone) {
  auto b = read_file(sample_exe());
  zelk::testing::PeLayout l(b);
  const uint32_t base = zelk::testing::get32(b, l.opt + 28);
  zelk::testing::put32(b, l.opt + 56, 0xFFFFFFFFu - base);
  auto r = zelk::load_pe_image(b, "roomless.exe");
  ASSERT_TRUE(r) << r.error;
  address_t ext = host_name_address("ext_add");
  ASSERT_NE(ext, NO_ADDRESS);
  EXPECT_STREQ(host_segment_name(host_segment_at(ext)), "extern");
  EXPECT_EQ(host_get_dword(host_name_address("__imp_ext_add")), ext);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].rfind("roomless.exe: SizeOfImage 0x", 0), 0u) << r.warnings[0];
  EXPECT_NE(r.warnings[0].find("leaves no room for the imports after the image: they are placed after the last section"),
            std::string::npos) << r.warnings[0];

  // the image at the top of memory and at its bottom: no room at all
  b = read_file(sample_exe());
  zelk::testing::put32(b, l.opt + 28, 0);
  uint16_t n = b[l.nt + 6];
  size_t last = l.sections + (n - 1) * 40;
  zelk::testing::put32(b, last + 8, 0xFFFFFFFFu - zelk::testing::get32(b, last + 12));
  r = zelk::load_pe_image(b, "full.exe");
  if (r) {
    // the last section now ends past SizeOfImage, which is said first
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings[0].rfind("full.exe: SizeOfImage 0x", 0), 0u) << r.warnings[0];
    EXPECT_EQ(r.warnings[1].rfind("full.exe: the image leaves no room for the imports after it: 1 import has no item", 0), 0u)
        << r.warnings[1];
    EXPECT_NE(r.warnings[1].find("; only the import address table is named"), std::string::npos) << r.warnings[1];
    EXPECT_NE(host_name_address("__imp_ext_add"), NO_ADDRESS);
  }
  // an intact file says nothing
  r = zelk::load_pe_file(sample_exe());
  EXPECT_TRUE(r.warnings.empty());
}

// A SizeOfImage short of the sections: they are loaded whole all the same, and the warning
// names the damage.
TEST(PeLoader, SizeOfImageBelowTheSectionsIsSaid) {
  auto b = read_file(sample_exe());
  zelk::testing::PeLayout l(b);
  const uint32_t base = zelk::testing::get32(b, l.opt + 28);
  const uint16_t n = b[l.nt + 6];
  const size_t last = l.sections + (n - 1) * 40;
  const uint32_t end = zelk::testing::get32(b, last + 12) + zelk::testing::get32(b, last + 8);
  for (uint32_t size : {0x1000u, end - 1, end}) {
    zelk::testing::put32(b, l.opt + 56, size);
    auto r = zelk::load_pe_image(b, "short.exe");
    ASSERT_TRUE(r) << r.error;
    if (size == end) {
      EXPECT_TRUE(r.warnings.empty()) << "a SizeOfImage that reaches the sections' end is whole";
      continue;
    }
    ASSERT_EQ(r.warnings.size(), 1u) << size;
    char said[160];
    std::snprintf(said, sizeof said, "short.exe: SizeOfImage 0x%X ends before the sections do (at 0x%X): the image "
                  "is taken to end with them", size, end);
    EXPECT_EQ(r.warnings[0], said);
    EXPECT_NE(host_segment_at(base + end - 1), nullptr) << "the last section is loaded whole";
    EXPECT_NE(host_name_address("ext_add"), NO_ADDRESS);
  }
}

// A lookup table that runs into the import directory would read the descriptors as imports:
// the import address table, which holds the same entries in a file, is read instead and the
// warning says so; when it runs there too, the file is refused.
TEST(PeLoader, ALookupTableInTheImportDirectoryGivesWayToTheAddressTable) {
  const auto good = read_file(sample_exe());
  zelk::testing::PeLayout l(good);
  const uint32_t directory = zelk::testing::get32(good, l.opt + 96 + 8);
  size_t at = 0;  // the file offset of the first descriptor
  for (uint16_t i = 0; i < good[l.nt + 6]; ++i) {
    const size_t h = l.sections + i * 40;
    const uint32_t rva = zelk::testing::get32(good, h + 12), raw = zelk::testing::get32(good, h + 16);
    if (directory >= rva && directory - rva < raw) at = zelk::testing::get32(good, h + 20) + directory - rva;
  }
  ASSERT_NE(at, 0u);
  ASSERT_NE(zelk::testing::get32(good, at), 0u) << "the sample has a lookup table";
  for (uint32_t lookup : {directory, directory + 4}) {
    auto b = good;
    zelk::testing::put32(b, at, lookup);
    auto r = zelk::load_pe_image(b, "lookup.exe");
    ASSERT_TRUE(r) << r.error;
    ASSERT_EQ(r.warnings.size(), 1u) << lookup;
    char said[200];
    std::snprintf(said, sizeof said, "lookup.exe: bad import table: ext.dll: lookup table at RVA 0x%X runs into the "
                  "import directory: the import address table is read instead", lookup);
    EXPECT_EQ(r.warnings[0], said);
    address_t ext = host_name_address("ext_add");
    ASSERT_NE(ext, NO_ADDRESS) << "the import keeps its name";
    EXPECT_EQ(host_get_dword(host_name_address("__imp_ext_add")), ext);
  }
  auto b = good;
  zelk::testing::put32(b, at, directory);
  zelk::testing::put32(b, at + 16, directory);
  auto r = zelk::load_pe_image(b, "both.exe");
  EXPECT_FALSE(r);
  char said[160];
  std::snprintf(said, sizeof said, "both.exe: bad import table: ext.dll: lookup table at RVA 0x%X runs into the import "
                "directory", directory);
  EXPECT_EQ(r.error, said);
}

TEST(PeLoader, EveryCutOfTheFileIsRefusedOrLoadedWhole) {
  // The file cut anywhere: no crash, and either a clean error or a loaded database.
  auto good = read_file(sample_exe());
  ASSERT_FALSE(good.empty());
  for (size_t size = 0; size < good.size(); size += (size < 1024 ? 3 : 61)) {
    std::span<const uint8_t> cut(good.data(), size);
    auto r = zelk::load_pe_image(cut, "cut.exe");
    if (!r) {
      EXPECT_EQ(host_area_count(host_segments), 0u) << size;
    }
  }
  // And with each header byte flipped.
  zelk::testing::PeLayout l(good);
  for (size_t at = 0; at < l.sections + 40 * 4 && at < good.size(); ++at) {
    auto b = good;
    b[at] ^= 0xFF;
    auto r = zelk::load_pe_image(b, "flipped.exe");
    if (!r) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

}  // namespace
