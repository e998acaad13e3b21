/*
 * Checks lookups and conversions that need no database: names for numbers, flag text, far calling
 * conventions, VARIANT integers and register numbers. The cases sit mostly at the ends of ranges
 * and in the gaps between them, where a shifted table would show. The register mapping also
 * depends on the global host_processor.id, which its test changes and puts back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dbwrite/call_conv.h"
#include "dbwrite/cv_registers.h"
#include "dbwrite/pdb_enum_names.h"
#include "dbwrite/variant_int.h"
#include "zelk/host_records.h"

namespace {

// Past its last entry a table falls back to the number in uppercase hex without padding, so 31
// gives "0x1F".
TEST(EnumNames, TablesAndTheirEdges) {
  EXPECT_EQ(symtag_name(0), "Null");
  EXPECT_EQ(symtag_name(30), "Dimension");
  EXPECT_EQ(symtag_name(31), "0x1F");
  EXPECT_EQ(symtag_name(static_cast<uint32_t>(-1)), "0xFFFFFFFF");
  EXPECT_EQ(location_type_name(10), "Constant");
  EXPECT_EQ(location_type_name(11), "0xB");
  EXPECT_EQ(data_kind_name(9), "Constant");
  EXPECT_EQ(data_kind_name(10), "0xA");
}

// Bits without a name are dropped silently, with no hex fallback: 0x6 and everything from bit 19
// up give "". Names come lowest bit first, so 0x88 is 0x08 then 0x80, "REGISTER|LOCAL".
TEST(EnumNames, SymflagsText) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, ""},
      {0x88, "REGISTER|LOCAL"},
      {0x6, ""},
      {0x40001, "VALUEPRESENT|CLR_TOKEN"},
      {0xFFF80000, ""},
      {0x7FFF9, "VALUEPRESENT|REGISTER|REGREL|FRAMEREL|PARAMETER|LOCAL|CONSTANT|EXPORT|FORWARDER|"
                "FUNCTION|VIRTUAL|THUNK|TLSREL|SLOT|ILREL|METADATA|CLR_TOKEN"},
  };
  for (auto [flags, text] : cases) EXPECT_EQ(symflags_text(flags), text) << std::hex << flags;
}

TEST(CallConv, FarConventions) {
  for (uint32_t cc = 0; cc < 32; ++cc) {
    bool far = cc == 1 || cc == 3 || cc == 5 || cc == 8 || cc == 10;
    EXPECT_EQ(is_far_call_conv(cc), far) << cc;
  }
}

// The vt decides the width read and whether the sign is extended: 0xFF is -1 as VT_I1 but 255 as
// VT_UI1. Types that are not plain integers give 0, and so does an integer type with VT_BYREF or
// VT_ARRAY added.
TEST(VariantToInt64, Conversions) {
  auto v = [](VARTYPE vt, uint64_t bits) {
    VARIANT x{};
    x.vt = vt;
    x.ullVal = bits;
    return variant_to_int64(x);
  };
  EXPECT_EQ(v(VT_I1, 0xFF), -1);
  EXPECT_EQ(v(VT_UI1, 0xFF), 255);
  EXPECT_EQ(v(VT_I2, 0x8000), -32768);
  EXPECT_EQ(v(VT_UI2, 0xFFFF), 65535);
  EXPECT_EQ(v(VT_I4, 0xFFFFFFFF), -1);
  EXPECT_EQ(v(VT_INT, 0x80000000), INT32_MIN);
  EXPECT_EQ(v(VT_UI4, 0xFFFFFFFF), 0xFFFFFFFFll);
  EXPECT_EQ(v(VT_UINT, 0xFFFFFFFF), 0xFFFFFFFFll);
  EXPECT_EQ(v(VT_I8, 0x8000000000000000ull), INT64_MIN);
  // An unsigned 64-bit value keeps its bits, so one above INT64_MAX comes out negative.
  EXPECT_EQ(v(VT_UI8, ~0ull), -1);
  EXPECT_EQ(v(VT_BSTR, 0x1234), 0);
  EXPECT_EQ(v(VT_R8, 0x4000000000000000ull), 0);
  EXPECT_EQ(v(VT_I4 | VT_BYREF, 5), 0);
  EXPECT_EQ(v(VT_I4 | VT_ARRAY, 5), 0);
}

// Registers of different widths share a host number: 9 and 17 both give 0, 16 and 24 both give 7.
// A result of -1 means there is no counterpart.
TEST(CvRegisters, ToHostRegister) {
  const std::pair<uint32_t, int> cases[] = {
      {0, -1},   {1, 16},   {8, 23},   {9, 0},    {13, 4},   {16, 7},   {17, 0},  {21, 4},
      {24, 7},   {25, 29},  {30, 34},  {31, 28},  {32, -1},  {33, 28},  {34, -1}, {323, -1},
      {324, 26}, {325, 27}, {326, 25}, {327, 24}, {328, -1}, {335, -1}, {336, 8}, {343, 15},
      {344, -1}, {367, -1}, {0xFFFFFFFF, -1},
  };
  for (auto [cv, host] : cases) EXPECT_EQ(cv_reg_to_host_reg(cv), host) << cv;

  // Under another processor id even 17, which mapped to 0 above, gives -1. The id is global, so it
  // must be restored for later tests.
  uint32_t saved = host_processor.id;
  host_processor.id = 1;
  EXPECT_EQ(cv_reg_to_host_reg(17), -1);
  EXPECT_EQ(cv_reg_to_host_reg(336), -1);
  host_processor.id = saved;
}

// Names are not unique, 157 and 165 both being "xmm(3)", so a name cannot be turned back into its
// number.
TEST(CvRegisters, Names) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "<none>"},    {1, "al"},        {34, "eflags"},   {35, nullptr},    {39, nullptr},
      {40, "temp"},     {47, "pcdr(7)"},  {48, nullptr},    {84, "cr(4)"},    {105, "dr(15)"},
      {124, "pseudo(9)"}, {127, nullptr}, {145, "fpedo"},   {157, "xmm(3)"},  {165, "xmm(3)"},
      {166, "xmm(10)"}, {193, "xmm(73)"}, {209, "xmm(7h)"}, {210, nullptr},   {211, "mxcsr"},
      {212, "edx:eax"}, {213, nullptr},   {219, nullptr},   {220, "emm(0l)"}, {237, "mm(1)"},
      {251, "mm(71)"},  {254, "xmm(10)"}, {260, "xmm(8_0)"}, {291, "xmm(15_3)"},
      {300, "xmm(8h)"}, {323, "emm(15h)"}, {324, "sil"},   {335, "rsp"},     {336, "r(8)"},
      {351, "r(15b)"},  {367, "r(15d)"},  {368, nullptr},   {0xFFFFFFFF, nullptr},
  };
  for (auto [cv, name] : cases) {
    const char* got = cv_reg_name(cv);
    if (name == nullptr)
      EXPECT_EQ(got, nullptr) << cv;
    else
      EXPECT_STREQ(got, name) << cv;
  }
  // Counting over the whole range catches a missing or extra name that the cases above do not
  // list: 311 of the 368 numbers have one.
  int named = 0;
  for (uint32_t r = 0; r < 368; ++r) named += cv_reg_name(r) != nullptr;
  EXPECT_EQ(named, 368 - 57);  // the gaps of the numbering
}

}  // namespace
