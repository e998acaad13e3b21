// DIA::DiaSymbol: snapshots of real symbols, and what only the stand-in can show (getters
// that fail, throw or fault; reference counts; the order of the fetches).
#include <gtest/gtest.h>

#include <stdexcept>

#include "dia/dia_symbol.h"
#include "dia_test_support.h"
#include "fake_dia.h"
#include "plugin/glue/se_exception.h"

namespace {

using dia_test::FakeSymbol;
using DIA::DiaSymbol;

// Checks DiaSymbol records, first against symbols of the pdb_cpp fixture and then against a
// FakeSymbol whose answers each test sets up. A property's number ties the fake tests together: it
// indexes results, names the presence bit and is what calls logs. Tests on the fixture PDB have to
// call open first, because global and child search below global_. Fake tests declare the
// FakeSymbol before the holder and the records, so it outlives the releases they make on it.
class DiaSymbolTest : public dia_test::SessionTest {};

TEST_F(DiaSymbolTest, FunctionSnapshot) {
  open("pdb_cpp");
  // global fails the test unless exactly one match exists, so the fixture may hold only one
  // function of this name.
  com_ptr_holder_t<IDiaSymbol> live = global(SymTagFunction, u"nested_blocks");
  const DiaSymbol record(live);
  EXPECT_EQ(record.symTag, DWORD(SymTagFunction));
  EXPECT_EQ(record.locationType, DWORD(LocIsStatic));
  EXPECT_TRUE(record.has_name());
  EXPECT_EQ(record.display_name(), "nested_blocks");
  EXPECT_NE(record.relativeVirtualAddress, 0u);
  EXPECT_GT(record.length, 0u);
  EXPECT_TRUE(record.type);  // the function type, counted
  EXPECT_TRUE(record.presence_bits.test(18));
  EXPECT_TRUE(record.lexicalParent);
  // A free function has no class parent: the engine answers S_FALSE and the bit stays clear.
  EXPECT_FALSE(record.presence_bits.test(20));
  EXPECT_FALSE(record.classParent);
  for (int unused : {37, 38, 92, 93}) EXPECT_FALSE(record.presence_bits.test(unused)) << unused;
  // The live symbol again, from the session by id.
  com_ptr_holder_t<IDiaSymbol> again = record.fetch_symbol();
  ASSERT_TRUE(again);
  // Ids are compared, not pointers, since the session may hand out a different object for the same
  // symbol.
  EXPECT_EQ(DiaSymbol(again).symIndexId, record.symIndexId);
}

TEST_F(DiaSymbolTest, MemberBitFieldEnumeratorLocalAndCompiland) {
  open("pdb_cpp");
  com_ptr_holder_t<IDiaSymbol> point = global(SymTagUDT, u"Point");
  const DiaSymbol y(child(point, SymTagData, u"y"));
  EXPECT_EQ(y.dataKind, DWORD(DataIsMember));
  EXPECT_EQ(y.locationType, DWORD(LocIsThisRel));
  EXPECT_EQ(y.offset, 4);
  EXPECT_EQ(y.data_kind_name(), "Member");
  EXPECT_EQ(y.location_type_name(), "ThisRel");

  const DiaSymbol mode(child(global(SymTagUDT, u"Flags"), SymTagData, u"mode"));
  EXPECT_EQ(mode.locationType, DWORD(LocIsBitField));
  // For a bit field, length counts bits, not bytes: position 1 with length 3 covers bits 1 to 3,
  // mask 0x0E.
  EXPECT_EQ(mode.bitPosition, 1u);
  EXPECT_EQ(mode.length, 3u);
  EXPECT_TRUE(mode.presence_bits.test(15));

  const DiaSymbol blue(child(global(SymTagEnum, u"Color"), SymTagData, u"Blue"));
  EXPECT_EQ(blue.locationType, DWORD(LocIsConstant));
  EXPECT_EQ(blue.dataKind, DWORD(DataIsConstant));
  EXPECT_TRUE(blue.presence_bits.test(14));
  // lVal is meaningful only under VT_I4, so the tag is checked first; -3 shows that the sign
  // survives.
  EXPECT_EQ(blue.value.vt, VT_I4);
  EXPECT_EQ(blue.value.lVal, -3);

  const DiaSymbol local(child(global(SymTagFunction, u"nested_blocks"), SymTagData, u"outer_local"));
  EXPECT_EQ(local.dataKind, DWORD(DataIsLocal));
  EXPECT_EQ(local.locationType, DWORD(LocIsRegRel));
  EXPECT_STREQ(local.register_name(), "ebp");
  // offset is signed: relative to ebp, locals lie below the frame pointer and come out negative.
  EXPECT_LT(local.offset, 0);

  auto compilands = children(global_, SymTagCompiland);
  // front on an empty vector is undefined, hence ASSERT rather than EXPECT.
  ASSERT_FALSE(compilands.empty());
  const DiaSymbol compiland(compilands.front());
  EXPECT_EQ(compiland.symtag_name(), "Compiland");
  EXPECT_TRUE(compiland.has_library_name());
  // Only the file name is matched, because the directory before it depends on where the fixture
  // was built.
  EXPECT_NE(compiland.sourceFileName.to_string().find("main.cpp"), std::string::npos);

  const DiaSymbol exe(global_);
  EXPECT_EQ(exe.symTag, DWORD(SymTagExe));
  EXPECT_STREQ(exe.machine_type_name(), "I386");
}

TEST(DiaSymbolFake, CopiesShareAndDuplicate) {
  FakeSymbol fake;
  fake.set(4, &FakeSymbol::v_name, static_cast<const OLECHAR*>(u"rec"));
  // The fake is its own type, so the one counter fake.refs shows both the holder's reference and
  // those the records take.
  fake.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&fake));
  fake.bytes = {1, 2, 3};
  fake.size_result = S_OK;
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  EXPECT_EQ(fake.refs, 1);
  {
    const DiaSymbol record(live);
    // One for live and one for the type; the record keeps no reference to the symbol it was loaded
    // from.
    EXPECT_EQ(fake.refs, 2);  // the record's type reference
    EXPECT_FALSE(record.has_library_name());
    ASSERT_TRUE(record.dataBytes);
    {
      const DiaSymbol copy(record);
      EXPECT_EQ(fake.refs, 3);
      // A copy shares the byte buffer but allocates its own name, so one pointer must match and
      // the other must differ.
      EXPECT_EQ(copy.dataBytes.get(), record.dataBytes.get());
      EXPECT_NE(copy.name.get(), record.name.get());
      EXPECT_EQ(copy.display_name(), "rec");
      // A null text becomes an empty one in the copy; has_library_name stays false.
      EXPECT_TRUE(record.libraryName.is_null());
      EXPECT_FALSE(copy.libraryName.is_null());
      EXPECT_EQ(copy.libraryName.length(), 0u);
      EXPECT_FALSE(copy.has_library_name());
    }
    EXPECT_EQ(fake.refs, 2);
    DiaSymbol assigned;
    assigned = record;
    EXPECT_EQ(fake.refs, 3);
    // Assigning an empty record has to drop the type held so far, taking the count from 3 back to
    // 2.
    assigned = DiaSymbol();
    EXPECT_EQ(fake.refs, 2);
    // Reloading with null releases what the record held.
    DiaSymbol reloaded(record);
    // The copy raised the count to 3; loading from null returns 0 and gives that reference back.
    EXPECT_EQ(reloaded.load_properties(nullptr), 0);
    EXPECT_EQ(fake.refs, 2);
    EXPECT_FALSE(reloaded.dataBytes);
    EXPECT_EQ(reloaded.symIndexId, 0u);
    EXPECT_TRUE(reloaded.presence_bits.none());
  }
  EXPECT_EQ(fake.refs, 1);
}

TEST(DiaSymbolFake, FlagsFollowOnlyOk) {
  FakeSymbol fake;
  fake.set(0, &FakeSymbol::v_symIndexId, DWORD(7));
  fake.set(4, &FakeSymbol::v_name, static_cast<const OLECHAR*>(u""));  // S_OK with an empty name
  fake.results[1] = S_FALSE;
  fake.v_symTag = 5;                                                     // written but not S_OK
  fake.results[3] = E_FAIL;
  // No getter is called for these numbers, so an S_OK stored under them must not reach
  // presence_bits.
  for (int b : {37, 38, 92, 93}) fake.results[b] = S_OK;
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  DiaSymbol record;
  // The result 1 says that a symbol was read, not that each getter succeeded: property 3 answers
  // E_FAIL in this very load.
  EXPECT_EQ(record.load_properties(live), 1);
  EXPECT_TRUE(record.presence_bits.test(0));
  EXPECT_FALSE(record.presence_bits.test(1));
  EXPECT_FALSE(record.presence_bits.test(3));
  EXPECT_TRUE(record.presence_bits.test(4));
  // Bit 4 records the S_OK, while has_name looks at the text, so an empty name sets the bit and
  // still counts as no name.
  EXPECT_FALSE(record.has_name());
  EXPECT_EQ(record.display_name(), "");
  EXPECT_FALSE(record.presence_bits.test(37));
  EXPECT_FALSE(record.presence_bits.test(92));
}

TEST(DiaSymbolFake, FetchOrderIsTheTableOrderWithHasNestedTypesBeforeNested) {
  FakeSymbol fake;
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  DiaSymbol record(live);
  std::vector<int> expected;
  // Builds 0 to 91 without 37 and 38, and with one pair swapped: 53, 55, 54, 56. That makes 90
  // calls.
  for (int bit = 0; bit <= 91; ++bit) {
    if (bit == 37 || bit == 38 || bit == 54) continue;
    if (bit == 55) {
      expected.push_back(55);
      expected.push_back(54);
      continue;
    }
    expected.push_back(bit);
  }
  // 83 appears once because size_result is S_FALSE by default; a size query that reports bytes
  // would be followed by a second call logged as 83.
  EXPECT_EQ(fake.calls, expected);
}

TEST(DiaSymbolFake, PartialLoadsFetchOnlyTheirPropertiesInTableOrder) {
  FakeSymbol fake;
  fake.set(4, &FakeSymbol::v_name, static_cast<const OLECHAR*>(u"x"));
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  DiaSymbol record;
  // Asked for out of order: still fetched in the table's.
  ASSERT_EQ(record.load_properties(live, DiaSymbol::properties({DiaSymbol::property_type, DiaSymbol::property_symTag,
                                                                  DiaSymbol::property_name})),
            1);
  // symTag is 1, name is 4 and type is 18, so the request order 18, 1, 4 must not show in the log.
  EXPECT_EQ(fake.calls, (std::vector<int>{1, 4, 18}));
  EXPECT_EQ(record.display_name(), "x");
  // A further step keeps what is held; a new load starts empty.
  record.load_more(live, DiaSymbol::properties({DiaSymbol::property_length}));
  EXPECT_TRUE(record.has_name());
  record.load_properties(live, DiaSymbol::properties({DiaSymbol::property_length}));
  EXPECT_FALSE(record.name.get());
  EXPECT_FALSE(record.presence_bits.test(4));
  // Head, then tail: the calls of one whole load.
  fake.calls.clear();
  record.load_properties(live, DiaSymbol::head_properties);
  record.load_more(live, DiaSymbol::tail_properties);
  const std::vector<int> in_two_steps = fake.calls;
  fake.calls.clear();
  const DiaSymbol whole(live);
  // Equal logs prove that the head and tail sets split the properties cleanly: none missing, none
  // fetched twice, and none moved across the split.
  EXPECT_EQ(in_two_steps, fake.calls);
  EXPECT_EQ(record.presence_bits, whole.presence_bits);
  // A null symbol leaves the record as it was.
  EXPECT_EQ(record.load_more(nullptr, DiaSymbol::tail_properties), 0);
  // This differs from load_properties, where a null symbol empties the record.
  EXPECT_TRUE(record.has_name());
}

// One row of the dataBytes table: how the fake answers the size query and the fill, then whether
// the presence bit and a buffer are expected. what labels a failing row.
struct data_bytes_case {
  const char* what;
  HRESULT size_result;
  std::vector<BYTE> bytes;
  HRESULT fill_result;
  bool bit;
  bool buffer;
};

TEST(DiaSymbolFake, DataBytes) {
  // Bit and buffer can differ: a size of 0 is a successful answer with nothing to hold, so the bit
  // is set without a buffer. A failed fill leaves neither, although the size query before it
  // succeeded.
  const data_bytes_case cases[] = {
      {"size query fails", E_FAIL, {1}, S_OK, false, false},
      {"size 0", S_OK, {}, S_OK, true, false},
      {"fill fails", S_OK, {1, 2}, E_FAIL, false, false},
      {"filled", S_OK, {1, 2}, S_OK, true, true},
  };
  for (const data_bytes_case& c : cases) {
    FakeSymbol fake;
    fake.size_result = c.size_result;
    fake.bytes = c.bytes;
    fake.fill_result = c.fill_result;
    com_ptr_holder_t<IDiaSymbol> live(&fake);
    const DiaSymbol record(live);
    EXPECT_EQ(record.presence_bits.test(DiaSymbol::dataBytes_bit), c.bit) << c.what;
    EXPECT_EQ(static_cast<bool>(record.dataBytes), c.buffer) << c.what;
    // The buffer is read only where one is expected; index 1 of {1, 2} must give 2.
    if (c.buffer) {
      EXPECT_EQ(record.dataBytes.get()[1], 2) << c.what;
    }
  }
}

TEST(DiaSymbolFake, VariantThatCannotBeCopiedBecomesError) {
  FakeSymbol fake;
  VARIANT odd;
  VariantInit(&odd);
  odd.vt = VT_ARRAY | VT_I4;
  fake.set(14, &FakeSymbol::v_value, odd);
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  const DiaSymbol record(live);
  // Loading keeps the variant as the getter handed it over; only copying the record goes through a
  // variant copy that can fail.
  EXPECT_EQ(record.value.vt, VT_ARRAY | VT_I4);
  const DiaSymbol copy(record);
  EXPECT_EQ(copy.value.vt, VT_ERROR);
  // A negative scode is a failing HRESULT, so the copy carries the reason in place of the value.
  EXPECT_LT(copy.value.scode, 0);
}

// Needs the plug-in loaded, since the translator set up by loading is what turns a processor fault
// into se_exception.
class DiaSymbolFault : public dia_test::PluginLoaded {};

TEST_F(DiaSymbolFault, ExceptionInGuardedFetchClearsOnlyItsBit) {
  FakeSymbol fake;
  fake.set(18, &FakeSymbol::v_type, static_cast<IDiaSymbol*>(&fake));
  fake.set(19, &FakeSymbol::v_lexicalParent, static_cast<IDiaSymbol*>(&fake));
  fake.set(88, &FakeSymbol::v_machineType, DWORD(0x14C));
  // The hook runs after the call is logged and before the answer is written, so the throw leaves
  // the out parameter untouched.
  fake.before_get = [](int bit) {
    if (bit == 18) throw std::runtime_error("engine trouble");
  };
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  DiaSymbol record;
  // The load swallows the C++ exception and goes on: 19 comes right after the throwing getter and
  // 88 near the end, and both arrive. Nothing is reported to the user.
  EXPECT_EQ(record.load_properties(live), 1);
  EXPECT_FALSE(record.presence_bits.test(18));
  EXPECT_TRUE(record.presence_bits.test(19));
  EXPECT_TRUE(record.presence_bits.test(88));
  EXPECT_EQ(zelk::ui::message_log(), "");
}

TEST_F(DiaSymbolFault, ProcessorFaultInGetterEndsTheLoadAndIsReported) {
  FakeSymbol fake;
  fake.set(19, &FakeSymbol::v_lexicalParent, static_cast<IDiaSymbol*>(&fake));
  // Address 16 lies in the lowest page, which is never mapped, and volatile keeps the compiler
  // from dropping a read whose result is unused.
  volatile int* bad = reinterpret_cast<int*>(16);
  fake.before_get = [bad](int bit) {
    if (bit == 18) (void)*bad;  // an access violation inside get_type
  };
  com_ptr_holder_t<IDiaSymbol> live(&fake);
  DiaSymbol record;
  // Unlike the C++ exception above, a fault in the same getter leaves load_properties as an
  // exception.
  EXPECT_THROW(record.load_properties(live), se_exception);
  // Nothing after the fault was fetched.
  EXPECT_EQ(fake.calls.back(), 18);
  // Property 19 was ready to answer S_OK, so a clear bit means that it was never asked for.
  EXPECT_FALSE(record.presence_bits.test(19));
  // Only the start of the message is matched: it must name the getter, while the fault's details
  // after it may vary.
  EXPECT_NE(zelk::ui::message_log().find("[PDB] IDiaSymbol::get_type: "), std::string::npos)
      << zelk::ui::message_log();
}

} // namespace
