// The records the model reads field by field (model/read_sym.h) against LLVM's mapping of the
// same bytes: every such record of the fixture PDBs as it is, cut short at every length, and
// followed by pad and other bytes. Both refuse the same records and agree on every field.
#include <gtest/gtest.h>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>

#include "dia_access.h"
#include "module_streams.h"
#include "model/base/read_sym.h"

namespace zelk::test {
namespace {

namespace cv = llvm::codeview;

// The overloads of same() stand before agree() because its call depends on T: ordinary lookup sees
// only what is declared above the template, and argument-dependent lookup searches LLVM's
// namespace, not this one. An overload added for a new record type belongs up here too.
bool same(const cv::LocalVariableAddrRange& a, const cv::LocalVariableAddrRange& b) {
  return a.OffsetStart == b.OffsetStart && a.ISectStart == b.ISectStart && a.Range == b.Range;
}
bool same(const std::vector<cv::LocalVariableAddrGap>& a, const std::vector<cv::LocalVariableAddrGap>& b) {
  // The sizes must match first, since the loop indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].GapStartOffset != b[i].GapStartOffset || a[i].Range != b[i].Range) return false;
  return true;
}
// Every field taken from the record's bytes is compared; LLVM's RecordOffset is left out, as it
// tells where a record lies and not what it holds.
bool same(const cv::ProcSym& a, const cv::ProcSym& b) {
  return a.Parent == b.Parent && a.End == b.End && a.Next == b.Next && a.CodeSize == b.CodeSize &&
         a.DbgStart == b.DbgStart && a.DbgEnd == b.DbgEnd && a.FunctionType == b.FunctionType &&
         a.CodeOffset == b.CodeOffset && a.Segment == b.Segment && a.Flags == b.Flags && a.Name == b.Name;
}
bool same(const cv::BlockSym& a, const cv::BlockSym& b) {
  return a.Parent == b.Parent && a.End == b.End && a.CodeSize == b.CodeSize && a.CodeOffset == b.CodeOffset &&
         a.Segment == b.Segment && a.Name == b.Name;
}
bool same(const cv::LocalSym& a, const cv::LocalSym& b) {
  return a.Type == b.Type && a.Flags == b.Flags && a.Name == b.Name;
}
bool same(const cv::DefRangeFramePointerRelSym& a, const cv::DefRangeFramePointerRelSym& b) {
  return a.Hdr.Offset == b.Hdr.Offset && same(a.Range, b.Range) && same(a.Gaps, b.Gaps);
}
bool same(const cv::DefRangeRegisterSym& a, const cv::DefRangeRegisterSym& b) {
  return a.Hdr.Register == b.Hdr.Register && a.Hdr.MayHaveNoName == b.Hdr.MayHaveNoName &&
         same(a.Range, b.Range) && same(a.Gaps, b.Gaps);
}
bool same(const cv::DefRangeRegisterRelSym& a, const cv::DefRangeRegisterRelSym& b) {
  return a.Hdr.Register == b.Hdr.Register && a.Hdr.Flags == b.Hdr.Flags &&
         a.Hdr.BasePointerOffset == b.Hdr.BasePointerOffset && same(a.Range, b.Range) && same(a.Gaps, b.Gaps);
}

// The record's kind with the content given; the prefix's length follows the content.
std::vector<uint8_t> record_bytes(uint16_t kind, llvm::ArrayRef<uint8_t> content) {
  // The prefix is two little-endian 16-bit numbers, length and then kind. The length counts the
  // kind's two bytes but not its own: 20 bytes of content give 22, written 0x16 0x00, in a record
  // of 24 bytes. Content above 65533 bytes would not fit the length field.
  std::vector<uint8_t> bytes(4);
  const uint32_t length = static_cast<uint32_t>(content.size()) + 2;
  bytes[0] = static_cast<uint8_t>(length);
  bytes[1] = static_cast<uint8_t>(length >> 8);
  bytes[2] = static_cast<uint8_t>(kind);
  bytes[3] = static_cast<uint8_t>(kind >> 8);
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

// Reads one record both ways and returns 1 if read_sym accepted it, else 0. A disagreement is
// reported through the expectations, not through the result.
template <typename T>
int agree(cv::SymbolRecordKind record_kind, uint16_t kind, llvm::ArrayRef<uint8_t> content) {
  // The symbol only views these bytes, and the names read from it may point into them, so the
  // vector has to outlive the comparison below.
  const std::vector<uint8_t> bytes = record_bytes(kind, content);
  const cv::CVSymbol sym(bytes);
  T fast(record_kind), mapped(record_kind);
  const bool read = pdb::read_sym(sym, fast);
  const bool read_mapped = pdb::read_sym_mapped(sym, mapped);
  EXPECT_EQ(read, read_mapped) << "kind " << std::hex << kind << ", " << std::dec << content.size() << " bytes";
  // Fields are compared only when both reads succeed; after a refusal they may be partly filled.
  if (read && read_mapped) {
    EXPECT_TRUE(same(fast, mapped)) << "kind " << std::hex << kind;
  }
  return read ? 1 : 0;
}

// The record, every cut of it, and the record followed by each tail.
template <typename T>
int check_variants(cv::SymbolRecordKind record_kind, const cv::CVSymbol& sym) {
  // The four-byte tails are as long as one gap entry, so after a live range they test where the
  // gap list ends; the shorter ones cannot make a whole gap.
  static const std::vector<std::vector<uint8_t>> tails = {
      {0}, {0, 0}, {0, 0, 0}, {0xF1}, {0xF2, 0xF1}, {0xF3, 0xF2, 0xF1}, {1, 2, 3, 4}, {1, 2, 0xF1}, {0xEF, 0, 0, 0}};
  const llvm::ArrayRef<uint8_t> content = sym.content();
  // Only the unaltered record counts towards the result. With 20 bytes of content, agree() runs 30
  // times: once here, for 20 cuts and for 9 tails.
  int read = agree<T>(record_kind, static_cast<uint16_t>(sym.kind()), content);
  for (size_t n = 0; n < content.size(); ++n)
    agree<T>(record_kind, static_cast<uint16_t>(sym.kind()), content.take_front(n));
  for (const std::vector<uint8_t>& tail : tails) {
    // The tail is added to a copy of the content, and record_bytes() then computes a new length,
    // so the extra bytes lie inside the record and not after it.
    std::vector<uint8_t> longer(content.begin(), content.end());
    longer.insert(longer.end(), tail.begin(), tail.end());
    agree<T>(record_kind, static_cast<uint16_t>(sym.kind()), longer);
  }
  return read;
}

// How many records of the kinds read field by field the PDB holds and both read whole.
int check_pdb(const std::string& path) {
  int read = 0;
  std::string why;
  const bool opened = for_each_module_stream(path, [&](llvm::pdb::ModuleDebugStreamRef& stream) {
    for (const cv::CVSymbol& sym : stream.symbols(nullptr)) {
      switch (sym.kind()) {
        // These procedure kinds share one layout, so one record type serves them all; each
        // record's own kind still goes into the rebuilt prefix.
        case cv::S_GPROC32: case cv::S_LPROC32: case cv::S_GPROC32_ID: case cv::S_LPROC32_ID:
        case cv::S_LPROC32_DPC: case cv::S_LPROC32_DPC_ID:
          read += check_variants<cv::ProcSym>(cv::SymbolRecordKind::ProcSym, sym);
          break;
        case cv::S_BLOCK32:
          read += check_variants<cv::BlockSym>(cv::SymbolRecordKind::BlockSym, sym);
          break;
        case cv::S_LOCAL:
          read += check_variants<cv::LocalSym>(cv::SymbolRecordKind::LocalSym, sym);
          break;
        case cv::S_DEFRANGE_FRAMEPOINTER_REL:
          read += check_variants<cv::DefRangeFramePointerRelSym>(cv::SymbolRecordKind::DefRangeFramePointerRelSym, sym);
          break;
        case cv::S_DEFRANGE_REGISTER:
          read += check_variants<cv::DefRangeRegisterSym>(cv::SymbolRecordKind::DefRangeRegisterSym, sym);
          break;
        case cv::S_DEFRANGE_REGISTER_REL:
          read += check_variants<cv::DefRangeRegisterRelSym>(cv::SymbolRecordKind::DefRangeRegisterRelSym, sym);
          break;
        default:
          break;
      }
    }
  }, &why);
  // A PDB that cannot be opened fails the test without stopping it, so the remaining PDBs are
  // still checked.
  if (!opened) ADD_FAILURE() << why;
  return read;
}

TEST(RecordFields, ReadAsLlvmReadsThem) {
  int read = 0;
  for (const char* name : {"pdb_cpp", "pdb_opt", "pdb_c", "pdb_c_opt"}) read += check_pdb(fixture_pdb(name));
  read += check_pdb(env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb");
  // Without a minimum the test would pass even if no record had been found to compare.
  EXPECT_GT(read, 100);
}

// Gaps after a live range, and records the fixtures do not hold: a range with gaps, a name
// without its NUL, no content at all.
TEST(RecordFields, EdgeRecordsReadAsLlvmReadsThem) {
  // Decoded: offset -8, start 0x10 in section 1, range 0x20, then the gaps {2, 3} and {5, 1}. The
  // gaps begin at byte 12, so a cut at 16 keeps one whole gap and a cut at 14 leaves half of one.
  const std::vector<uint8_t> frame_rel_with_gaps = {0xF8, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 1, 0, 0x20, 0,
                                                    2, 0, 3, 0, 5, 0, 1, 0};
  // The temporary from record_bytes() lives until the end of this full expression, which covers
  // the call; a CVSymbol kept in a variable would outlive its bytes.
  EXPECT_EQ(1, check_variants<cv::DefRangeFramePointerRelSym>(
                   cv::SymbolRecordKind::DefRangeFramePointerRelSym,
                   cv::CVSymbol(record_bytes(cv::S_DEFRANGE_FRAMEPOINTER_REL, frame_rel_with_gaps))));
  // Register 0x11 and a zero MayHaveNoName, two bytes each, then the same range as above and the
  // single gap {4, 2}.
  const std::vector<uint8_t> register_with_gap = {0x11, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0x20, 0, 4, 0, 2, 0};
  EXPECT_EQ(1, check_variants<cv::DefRangeRegisterSym>(cv::SymbolRecordKind::DefRangeRegisterSym,
                                                       cv::CVSymbol(record_bytes(cv::S_DEFRANGE_REGISTER, register_with_gap))));
  // Type 0x74 and flags 1 are complete, but the name "ab" reaches the end of the record, so both
  // readers must refuse it.
  const std::vector<uint8_t> local_unterminated = {0x74, 0, 0, 0, 1, 0, 'a', 'b'};
  EXPECT_EQ(0, agree<cv::LocalSym>(cv::SymbolRecordKind::LocalSym, cv::S_LOCAL, local_unterminated));
  // Empty content leaves a record of length 2, just its kind, with none of the block's fixed
  // fields to read.
  EXPECT_EQ(0, agree<cv::BlockSym>(cv::SymbolRecordKind::BlockSym, cv::S_BLOCK32, {}));
}

}  // namespace
}  // namespace zelk::test
