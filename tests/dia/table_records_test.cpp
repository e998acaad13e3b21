// Snapshots of source files, line numbers and frame data, and the line table they fill.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dbwrite/md5.h"
#include "dia/table_records.h"
#include "dia_test_support.h"
#include "fake_dia.h"

namespace {

using dia_test::FakeEnumSymbols;
using dia_test::FakeSymbol;
using dia_test::FakeUnknown;

// A source file whose answers are plain fields, so a case sets only what it is about. With the
// defaults every getter succeeds and the checksum is empty. It lives in the test body, and its
// reference count does not own it.
class FakeSourceFile : public FakeUnknown<IDiaSourceFile> {
public:
  HRESULT STDMETHODCALLTYPE get_uniqueId(DWORD* value) override {
    *value = id;
    return S_OK;
  }
  // Each call allocates a new BSTR that passes to the caller, as COM requires. A null name still
  // succeeds, with a null text.
  HRESULT STDMETHODCALLTYPE get_fileName(BSTR* value) override {
    *value = name ? SysAllocString(name) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_checksumType(DWORD* value) override {
    *value = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_compilands(IDiaEnumSymbols** value) override {
    *value = compilands_result == S_OK ? &compilands : nullptr;
    // A returned interface carries a reference for the caller to release. The count is checked
    // later to see that the snapshot gave it back.
    if (*value) compilands.AddRef();
    return compilands_result;
  }
  HRESULT STDMETHODCALLTYPE get_checksum(DWORD size, DWORD* count, BYTE* data) override {
    // The checksum is read in two calls: the first, without a buffer, asks for the size, and the
    // second fills the buffer. fill_result affects the second call only, so a case can have a
    // known size and a failing read.
    if (!data) {
      *count = static_cast<DWORD>(checksum.size());
      return S_OK;
    }
    if (fill_result != S_OK) return fill_result;
    // Copies no more than the caller's buffer takes, while the count still reports the full size.
    std::memcpy(data, checksum.data(), std::min<size_t>(size, checksum.size()));
    *count = static_cast<DWORD>(checksum.size());
    return S_OK;
  }

  DWORD id = 1;
  const OLECHAR* name = u"file.c";
  DWORD kind = 1;
  FakeEnumSymbols compilands;
  HRESULT compilands_result = S_OK;
  std::vector<BYTE> checksum;
  HRESULT fill_result = S_OK;
};

// A line record that answers only for its line, end line and address. The other getters return
// S_FALSE, meaning no value, and leave the output alone, so the snapshot has to cope with
// properties that are absent.
class FakeLineNumber : public FakeUnknown<IDiaLineNumber> {
public:
  HRESULT STDMETHODCALLTYPE get_compiland(IDiaSymbol**) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_sourceFile(IDiaSourceFile**) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_lineNumber(DWORD* value) override {
    *value = line;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_lineNumberEnd(DWORD* value) override {
    // Without S_OK the output stays unwritten, so a reader that ignored the result would use
    // whatever was there before.
    if (end_result == S_OK) *value = end;
    return end_result;
  }
  HRESULT STDMETHODCALLTYPE get_columnNumber(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_columnNumberEnd(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_addressSection(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* value) override {
    *value = rva;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_length(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_sourceFileId(DWORD*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_statement(BOOL*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_compilandId(DWORD*) override { return S_FALSE; }

  DWORD line = 0;
  DWORD end = 0;
  HRESULT end_result = S_OK;
  DWORD rva = 0;
};

class TableRecords : public dia_test::SessionTest {};

// Walks the tables the way an import does: source files, their compilands, then the lines of each
// pair of compiland and file. Every file snapshot becomes a key of source_lines and every line
// record goes into the set of its line.
TEST_F(TableRecords, SourceFilesAndLinesOfAFixture) {
  open("pdb_cpp");
  com_ptr_holder_t<IDiaEnumTables> tables;
  ASSERT_EQ(session_->getEnumTables(&tables), S_OK);
  com_ptr_holder_t<IDiaTable> table;
  ULONG fetched = 0;
  size_t files = 0, lines = 0;
  DIA::source_lines_t source_lines;
  while (tables->Next(1, &table, &fetched) == S_OK) {
    com_ptr_holder_t<IDiaEnumSourceFiles> list;
    // The source file table is recognised by the interface it offers; the other tables refuse it
    // and are skipped.
    if (table.QueryInterface(&list) != S_OK) continue;
    com_ptr_holder_t<IDiaSourceFile> file;
    while (list->Next(1, &file, &fetched) == S_OK) {
      const DIA::source_file_t snapshot(file);
      ++files;
      ASSERT_TRUE(snapshot.has_name());
      // Bit 3 records that the compilands could be read.
      EXPECT_TRUE(snapshot.presence.test(3));
      ASSERT_FALSE(snapshot.compilands.empty());
      EXPECT_EQ(snapshot.compilands.begin()->symTag, DWORD(SymTagCompiland));
      // The PDB's MD5 is the digest of the source on disk.
      ASSERT_TRUE(snapshot.has_md5_checksum());
      EXPECT_EQ(snapshot.checksumSize, 16u);
      // Opened as binary because the digest covers the bytes on disk, and text mode on Windows
      // would translate the line ends. The source must exist at the path stored in the PDB.
      std::ifstream source(snapshot.fileName.to_string(), std::ios::binary);
      ASSERT_TRUE(source) << snapshot.fileName.to_string();
      md5_t md5(source);
      EXPECT_TRUE(snapshot.md5_checksum_equals(md5.digest().bytes));
      uint8_t wrong[16] = {};
      EXPECT_FALSE(snapshot.md5_checksum_equals(wrong));

      for (const DIA::DiaSymbol& compiland : snapshot.compilands) {
        com_ptr_holder_t<IDiaEnumLineNumbers> found;
        // One source file can belong to several compilands, a header for instance, so its lines
        // are asked for once per compiland.
        ASSERT_EQ(session_->findLines(compiland.fetch_symbol(), file, &found), S_OK);
        com_ptr_holder_t<IDiaLineNumber> line;
        while (found->Next(1, &line, &fetched) == S_OK) {
          const DIA::line_number_t record(line);
          ++lines;
          // Holds for records without an end as well, because the snapshot replaces an end of 0 by
          // the start line.
          EXPECT_GE(record.lineNumberEnd, record.lineNumber);
          EXPECT_TRUE(record.presence & (1u << 8));
          EXPECT_TRUE(record.compiland);
          EXPECT_TRUE(record.sourceFile);
          // Lines are filed under their end line. The start line is the fallback for an end of 0,
          // and a record with neither has no line to be filed under.
          const DWORD key = record.lineNumberEnd ? record.lineNumberEnd : record.lineNumber;
          if (key) source_lines[snapshot][key].insert(record);
        }
      }
    }
  }
  EXPECT_EQ(files, 3u);
  EXPECT_GT(lines, 50u);
  // As many keys as files: no two files of the PDB were merged, although keys are compared by
  // unique id only.
  EXPECT_EQ(source_lines.size(), 3u);
}

TEST_F(TableRecords, FrameDataOfAFunction) {
  open("pdb_cpp");
  com_ptr_holder_t<IDiaEnumTables> tables;
  ASSERT_EQ(session_->getEnumTables(&tables), S_OK);
  com_ptr_holder_t<IDiaTable> table;
  ASSERT_EQ(tables->Item(CComVariant(DiaTable_FrameData), &table), S_OK);
  com_ptr_holder_t<IDiaEnumFrameData> frames;
  ASSERT_EQ(table.QueryInterface(&frames), S_OK);
  const DIA::DiaSymbol function(global(SymTagFunction, u"nested_blocks"));
  com_ptr_holder_t<IDiaFrameData> frame;
  // frameByRVA finds the frame that covers an address, which need not begin there. The two range
  // checks below therefore ask for start <= address < start + length.
  ASSERT_EQ(frames->frameByRVA(function.relativeVirtualAddress, &frame), S_OK);
  const DIA::frame_data_t record(frame);
  EXPECT_TRUE(record.presence & (1u << 5));
  EXPECT_TRUE(record.presence & (1u << 10));
  EXPECT_LE(record.relativeVirtualAddress, function.relativeVirtualAddress);
  EXPECT_GT(record.relativeVirtualAddress + record.lengthBlock, function.relativeVirtualAddress);
  EXPECT_FALSE(record.program.is_null());

  // A null interface gives an empty record, so callers can build one without checking first.
  const DIA::frame_data_t empty(nullptr);
  EXPECT_EQ(empty.presence, 0u);
  EXPECT_TRUE(empty.program.is_null());
}

// An end line of 0 is replaced by the start line: 12 and 0 give 12, while 12 and 14 keep 14. Bit 3
// says whether DIA supplied the end, not whether it was useful, so it is set for a supplied 0 and
// clear after S_FALSE even though both end up as 12.
TEST(TableRecordsFake, LineEndFixUp) {
  const struct {
    DWORD line, end;
    HRESULT end_result;
    DWORD expected_end;
    bool end_bit;
  } cases[] = {{12, 0, S_OK, 12, true}, {12, 14, S_OK, 14, true}, {12, 0, S_FALSE, 12, false}, {0, 0, S_OK, 0, true}};
  for (const auto& c : cases) {
    FakeLineNumber fake;
    fake.line = c.line;
    fake.end = c.end;
    fake.end_result = c.end_result;
    const DIA::line_number_t record{com_ptr_holder_t<IDiaLineNumber>(&fake)};
    EXPECT_EQ(record.lineNumberEnd, c.expected_end);
    EXPECT_EQ((record.presence & (1u << 3)) != 0, c.end_bit);
  }
  const DIA::line_number_t empty(nullptr);
  EXPECT_EQ(empty.presence, 0u);
  EXPECT_EQ(empty.lineNumberEnd, 0u);
}

// The presence bit, the buffer and the MD5 test are separate answers. A checksum of size 0 was
// read successfully, so its bit is set without a buffer. A failed fill drops bit, buffer and size
// together. Counting as an MD5 takes both type 1 and exactly 16 bytes.
TEST(TableRecordsFake, Checksums) {
  const std::vector<BYTE> md5(16, 0x5A);
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT fill;
    DWORD kind;
    bool bit, buffer, md5;
  } cases[] = {
      {"16-byte MD5", md5, S_OK, 1, true, true, true},
      {"a short MD5 is not compared", {1, 2, 3}, S_OK, 1, true, true, false},
      {"size 0", {}, S_OK, 1, true, false, false},
      {"fill fails", md5, E_FAIL, 1, false, false, false},
      {"not an MD5", md5, S_OK, 2, true, true, false},
  };
  for (const auto& c : cases) {
    FakeSourceFile fake;
    fake.checksum = c.bytes;
    fake.fill_result = c.fill;
    fake.kind = c.kind;
    const DIA::source_file_t snapshot{com_ptr_holder_t<IDiaSourceFile>(&fake)};
    EXPECT_EQ(snapshot.presence.test(4), c.bit) << c.what;
    EXPECT_EQ(static_cast<bool>(snapshot.checksum), c.buffer) << c.what;
    EXPECT_EQ(snapshot.checksumSize, c.buffer ? c.bytes.size() : 0u) << c.what;
    EXPECT_EQ(snapshot.has_md5_checksum(), c.md5) << c.what;
    uint8_t digest[16];
    // The digest has the same bytes as the 16-byte cases. The failed read and the other checksum
    // type must still compare unequal, so the comparison cannot rest on the bytes alone.
    std::memset(digest, 0x5A, sizeof digest);
    EXPECT_EQ(snapshot.md5_checksum_equals(digest), c.md5) << c.what;
  }
}

TEST(TableRecordsFake, CompilandsNamesAndCopies) {
  // Two objects with the same id are one compiland, so the set in the snapshot keeps one.
  FakeSymbol first, again;
  first.set(0, &FakeSymbol::v_symIndexId, DWORD(5));
  again.set(0, &FakeSymbol::v_symIndexId, DWORD(5));
  FakeSourceFile fake;
  fake.compilands.items = {&first, &again};
  fake.checksum.assign(16, 1);
  const DIA::source_file_t snapshot{com_ptr_holder_t<IDiaSourceFile>(&fake)};
  EXPECT_TRUE(snapshot.presence.test(3));
  EXPECT_EQ(snapshot.compilands.size(), 1u);
  // The constructor has already released the enumerator; the snapshot keeps the compilands and not
  // the list.
  EXPECT_EQ(fake.compilands.refs, 0);

  // A copy shares the checksum, keeps it when the original goes, and keys by uniqueId.
  DIA::source_lines_t source_lines;
  {
    const DIA::source_file_t copy(snapshot);
    // Copies point at the same checksum buffer, which makes them cheap enough to serve as map
    // keys. The last copy to go frees it.
    EXPECT_EQ(copy.checksum.get(), snapshot.checksum.get());
    // Inserts an entry with no lines. The map stores its own copy of the key, which outlives the
    // local one at the end of this block.
    source_lines[copy];
  }
  // Keeps the default id 1, the same as the first file, and differs in name and checksum.
  FakeSourceFile renamed;
  renamed.name = u"other.c";
  const DIA::source_file_t same_id{com_ptr_holder_t<IDiaSourceFile>(&renamed)};
  source_lines[same_id];
  ASSERT_EQ(source_lines.size(), 1u);
  // The map finds the existing entry and leaves its key alone, so the name and checksum of the
  // first snapshot stay. Details of a later snapshot with the same id are not taken over.
  EXPECT_EQ(source_lines.begin()->first.fileName.to_string(), "file.c");
  EXPECT_TRUE(source_lines.begin()->first.has_md5_checksum());

  FakeSourceFile unnamed;
  unnamed.name = u"";
  // A failed compiland query leaves bit 3 clear and the set empty, but the rest of the snapshot is
  // still built.
  unnamed.compilands_result = E_FAIL;
  DIA::source_file_t empty_name{com_ptr_holder_t<IDiaSourceFile>(&unnamed)};
  EXPECT_FALSE(empty_name.has_name());
  EXPECT_FALSE(empty_name.presence.test(3));
  EXPECT_TRUE(empty_name.compilands.empty());

  DIA::source_file_t reset(snapshot);
  // Only this copy lets go of the shared checksum; the check on snapshot below shows that the
  // original keeps it.
  reset.reset();
  EXPECT_FALSE(reset.has_name());
  EXPECT_EQ(reset.checksumType, 0u);
  EXPECT_FALSE(reset.has_md5_checksum());
  EXPECT_TRUE(snapshot.has_md5_checksum());

  // One record per address in a line set.
  FakeLineNumber a, b;
  a.line = b.line = 7;
  a.rva = b.rva = 0x100;
  b.end = 9;
  DIA::line_set_t set;
  set.insert(DIA::line_number_t{com_ptr_holder_t<IDiaLineNumber>(&a)});
  set.insert(DIA::line_number_t{com_ptr_holder_t<IDiaLineNumber>(&b)});
  ASSERT_EQ(set.size(), 1u);
  // a has no end, so it became 7, while b has 9. Finding 7 shows that the first record stays and
  // the later one at address 0x100 is dropped, so the order of insertion decides which is kept.
  EXPECT_EQ(set.begin()->lineNumberEnd, 7u);
}

} // namespace
