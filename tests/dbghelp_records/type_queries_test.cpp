// Data flags, operand information and size of DbgHelp type records, over a table of records
// answered by the stand-in, in a database holding a 32-bit executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbghelp/type_queries.h"
#include "fake_type_info.h"
#include "plugin_test.h"
#include "zelk/host_api.h"

namespace {

using ImageHlp::typeinfoex_t;

// Without ZELK_FIXTURES the path is relative: "sample" with ".exe" gives
// fixtures/sample/sample.exe.
std::string fixture_file(const std::string& name, const char* extension) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

enum operand_form { none, offset, string8, string16 };

class TypeQueries : public dbghelp_test::PluginTest {
protected:
  // The base SetUp makes the fresh database, so it has to run before the executable is loaded into
  // it.
  void SetUp() override {
    PluginTest::SetUp();
    const zelk::LoadResult loaded = zelk::load_pe_file(fixture_file("sample", ".exe"));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    number = host_number_flags();
  }

  // The operand information of the record at ea, as one of the forms.
  operand_form form_of(const typeinfoex_t& record, uint32_t ea) {
    // The fill keeps fields the query left unwritten from passing as zero: string_type has to be
    // written as 0 before string8 is answered.
    std::memset(&info, 0xAB, sizeof info);
    host_operand_info_t* result = ImageHlp::TypeOperandInfo(record, &info, ea);
    if (!result) return none;
    EXPECT_EQ(result, &info);
    if (info.ri.base == 0xFFFFFFFFu && info.ri.target == 0 && info.ri.target_delta == 0 && info.ri.flags == 0) {
      // For 0xFFFFFFFF the query is expected to take the reference type of the database's lowest
      // address.
      const uint32_t where = ea == 0xFFFFFFFFu ? host_database_info.min_address : ea;
      EXPECT_EQ(info.ri.reference_type, host_default_reference_type(where));
      return offset;
    }
    if (info.string_type == 0) return string8;
    if (info.string_type == 3) return string16;
    ADD_FAILURE() << "unexpected operand information";
    return none;
  }

  dbghelp_test::fake_type_info fake;
  host_operand_info_t info;
  uint32_t number = 0;
};

TEST_F(TypeQueries, FlagsOperandInformationAndSizeByRecord) {
  // Taken from the loaded processor, so that record 7 is as long as the host's own tbyte.
  const uint64_t tbyte = host_processor.tbyte_size;
  fake.base(1, 2, 1);    // char
  fake.base(2, 3, 2);    // wchar_t
  fake.base(3, 6, 4);    // int
  fake.base(4, 7, 2);    // unsigned short
  fake.base(5, 8, 4);    // float
  fake.base(6, 8, 8);    // double
  fake.base(7, 8, tbyte);
  fake.base(8, 8, 16);
  fake.base(9, 2, 3);    // a char of no scalar size
  fake.base(10, 1, 0);   // void
  fake.base(11, 10, 4);  // bool-like: size flags only
  fake.with_type(20, SymTagArrayType, 1, 16);
  fake.with_type(21, SymTagArrayType, 2, 16);
  fake.with_type(22, SymTagArrayType, 3, 16);
  fake.with_type(23, SymTagPointerType, 3, 4);
  fake.with_type(24, SymTagTypedef, 4);
  // The length 3 counts bits. The expected size is 2, that of the unsigned short beneath, not 3.
  fake.with_type(25, SymTagData, 4, 3).answers[TI_GET_BITPOSITION] = 0;  // a 3-bit field at bit 0
  fake.with_type(26, SymTagData, 24);
  fake.named(27, SymTagUDT, u"Forward", 0, 0);
  // Records 28 and 29 name each other, so a query that follows type ids has to stop by itself and
  // answer 0.
  fake.with_type(28, SymTagTypedef, 29);
  fake.with_type(29, SymTagTypedef, 28);  // a cycle
  fake.with_type(30, SymTagFunction, 31, 0x20);
  fake.with_type(31, SymTagFunctionType, 3);
  // Eight bytes of 4-byte pointers: the flags and form are those of one pointer, the size that of
  // the whole array.
  fake.with_type(32, SymTagArrayType, 23, 8);  // of pointers
  fake.with_type(33, SymTagTypedef, 99);       // to an unknown index

  const uint32_t pointer = 0x20000400u | 0x05500000u;
  const struct {
    ULONG id;
    uint32_t flags;
    operand_form form;
    uint64_t size;
  } cases[] = {
      {1, 0x400u | 0x03300000u, none, 1},
      {2, 0x10000400u | 0x03300000u, none, 2},
      {3, 0x20000400u | number, none, 4},
      {4, 0x10000400u | number, none, 2},
      {5, 0x8CC00400u, none, 4},
      {6, 0x9CC00400u, none, 8},
      {7, tbyte == 4 || tbyte == 8 ? 0u : 0x4CC00400u, none, tbyte},
      {8, 0x70000400u | 0x0CC00000u, none, 16},
      {9, 0x03300000u, none, 3},
      {10, 0, none, 0},
      {11, 0x20000400u, none, 4},
      {20, 0x50000400u, string8, 16},
      {21, 0x50000400u, string16, 16},
      {22, 0x20000400u | number, none, 16},
      {23, pointer, offset, 4},
      {24, 0x10000400u | number, none, 2},
      {25, 0x10000400u | number, none, 2},
      {26, 0x10000400u | number, none, 2},
      {27, 0x60000400u, none, 0},
      {28, 0, none, 0},
      {30, 0x10000600u, none, 0x20},
      {31, 0, none, 4},
      {32, pointer, offset, 8},
      {33, 0, none, 0},
  };
  for (const auto& c : cases) {
    // With a tbyte of 4 or 8 bytes record 7 would equal record 5 or 6, and with 0 it has no
    // length, so its row is passed over.
    if (c.id == 7 && (tbyte == 4 || tbyte == 8 || tbyte == 0)) continue;
    typeinfoex_t record;
    ASSERT_TRUE(get_type_info_one(c.id, record)) << c.id;
    EXPECT_EQ(ImageHlp::TypeFlags(record), c.flags) << "flags of " << c.id;
    // form_of knows the offset and string forms only. A structure answers with a type id, which
    // QueriesOverRealRecords checks on "Pair".
    if (c.id != 27) {
      EXPECT_EQ(form_of(record, 0xFFFFFFFFu), c.form) << "operand information of " << c.id;
    }
    EXPECT_EQ(ImageHlp::TypeSize(record), c.size) << "size of " << c.id;
  }
  EXPECT_EQ(pointer_data_flags(0x400), pointer);

  // The empty record answers nothing, except the offset form at an external definition.
  const typeinfoex_t empty;
  EXPECT_EQ(ImageHlp::TypeFlags(empty), 0u);
  EXPECT_EQ(ImageHlp::TypeSize(empty), 0u);
  EXPECT_EQ(form_of(empty, 0xFFFFFFFFu), none);
  // Keeps 0xFFFFFFFF when no segment holds external definitions. The assertion after the loop then
  // ends the test, as form_of would otherwise repeat the case without an address.
  uint32_t extern_ea = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    if (seg && seg->type == HOST_SEG_XTRN) extern_ea = seg->start;
  }
  ASSERT_NE(extern_ea, 0xFFFFFFFFu);
  EXPECT_EQ(form_of(empty, extern_ea), offset);
  typeinfoex_t integer;
  ASSERT_TRUE(get_type_info_one(3, integer));
  // The same int record answered none at 0xFFFFFFFF in the table: at an external definition the
  // address decides, not the type.
  EXPECT_EQ(form_of(integer, extern_ea), offset);
}

} // namespace
