// The type-string pieces both converters write alike (base types, array heads, library heads)
// and the pairing of scope parameters with a prototype's arguments.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dbwrite/base_type_bytes.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/composite_type_bytes.h"
#include "dbwrite/library_types.h"
#include "dbwrite/loader_counters.h"
#include "dbwrite/parameter_pairing.h"
#include "dbwrite/type_bytes.h"
#include "fixture_db.h"
#include "zelk/host_records.h"
#include "zelk/host_typelib.h"

namespace {

using namespace codeview;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

class SharedTypeBytes : public dbwrite_test::DbwriteTest {};

TEST_F(SharedTypeBytes, BaseTypesWithAndWithoutModifiers) {
  const uint8_t int4 = host_int_type_for_size(4);
  struct Case {
    uint32_t base;
    uint64_t length;
    uint8_t modifiers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {btVoid, 0, 0, bytes({0x01})},
      {btChar, 1, 0x40, bytes({0x72})},
      {btWChar, 2, 0, bytes({0x03})},
      {btInt, 4, 0xC0, std::string(1, static_cast<char>(int4 | 0xC0))},
      {btUInt, 4, 0, std::string(1, static_cast<char>(int4 | 0x20))},
      {btFloat, 2, 0, bytes({0x39})},
      {btFloat, 4, 0, bytes({0x09})},
      {btFloat, 8, 0x40, bytes({0x59})},
      {btFloat, host_processor.tbyte_size, 0, bytes({0x29})},
      {btFloat, 16, 0, bytes({0x09})},
      {btBool, 1, 0, bytes({0x18})},
      {btBool, 3, 0, bytes({0x08})},
      {btLong, 4, 0, bytes({0x04})},
      {btULong, 4, 0, bytes({0x24})},
      {btBit, 1, 0x40, bytes({0x4E, 0x02})},
      // A reference by name carries no modifiers.
      {btHresult, 4, 0x40, bytes({0x3D, 0x08}) + "HRESULT"},
      {btVariant, 16, 0, bytes({0x3D, 0x08}) + "VARIANT"},
  };
  for (const Case& c : cases) {
    type_string_t out;
    EXPECT_TRUE(append_base_type(out, c.base, c.length, c.modifiers)) << c.base;
    EXPECT_EQ(out, c.expected) << c.base << " of " << c.length;
  }
  for (uint32_t none : {0u, 4u, 5u, 11u, 12u, 20u, 32u}) {
    type_string_t out;
    EXPECT_FALSE(append_base_type(out, none, 4, 0)) << none;
    EXPECT_TRUE(out.empty());
  }
  // The OLE types are made sure of in the local type library.
  EXPECT_GT(host_get_named_type(host_local_type_library, "HRESULT", 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            0);
}

TEST_F(SharedTypeBytes, ArrayHeadsShortAndLong) {
  type_string_t short_form;
  append_array_head(short_form, 0x7FFE, 0x40);
  EXPECT_EQ(static_cast<uint8_t>(short_form[0]), 0x5B);
  type_string_t long_form;
  append_array_head(long_form, 0x7FFF, 0);
  EXPECT_EQ(static_cast<uint8_t>(long_form[0]), 0x0B);
  EXPECT_GT(long_form.size(), 1u);
}

TEST_F(SharedTypeBytes, LibraryHeadsAreCheckedWhole) {
  EXPECT_EQ(udt_library_head(0x0D, 2, 3), bytes({0x0D, 0x14}));  // dt(2 << 3 | 3)
  EXPECT_EQ(enum_library_head(0x40, 3, 4), bytes({0x6D, 0x04, 0x83}));
  // 4096 members do not fit the head; neither does a count that would wrap in 32 bits.
  EXPECT_THROW(udt_library_head(0x0D, 4096, 0), std::out_of_range);
  EXPECT_THROW(udt_library_head(0x0D, uint64_t(1) << 29, 0), std::out_of_range);
  EXPECT_NO_THROW(udt_library_head(0x0D, 4095, 6));
  EXPECT_THROW(udt_library_head(0x0D, 4095, 7), std::out_of_range);
  EXPECT_THROW(enum_library_head(0, 0x7FFF, 4), std::out_of_range);
}

TEST_F(SharedTypeBytes, LibraryStoreAndWhatItHolds) {
  struct_count = 0;
  EXPECT_EQ(library_entry("Pair", library_kind::structure), -2);
  type_string_t body;
  fields_string_t fields;
  EXPECT_EQ(store_library_type("Pair", library_kind::structure, udt_library_head(0x0D, 0, 0), body, fields, nullptr),
            0);
  EXPECT_EQ(struct_count, 1u);
  EXPECT_EQ(library_entry("Pair", library_kind::structure), 0);
  EXPECT_EQ(library_entry("Pair", library_kind::enumeration), -1);
}

// Parameters named by a letter, their types by a digit and, with places, their stack slots
// ('.' for none, else the slot / 4); arguments of 4 bytes each unless sizes gives them (in
// 4-byte units): which parameter names which argument.
std::string pairing(const std::string& args, const std::string& params, bool with_places,
                    const std::string& sizes = "") {
  const size_t step = with_places ? 3 : 2;
  std::vector<char> types;
  std::vector<int64_t> slots;
  std::string names;
  for (size_t i = 0; i + step - 1 < params.size(); i += step) {
    names += params[i];
    types.push_back(params[i + 1]);
    if (with_places) slots.push_back(params[i + 2] == '.' ? no_stack_slot : (params[i + 2] - '0') * 4);
  }
  std::vector<uint64_t> arg_sizes;
  if (with_places)
    for (size_t a = 0; a < args.size(); ++a) arg_sizes.push_back(a < sizes.size() ? (sizes[a] - '0') * 4 : 4);
  const std::vector<int32_t> pairs = pair_parameters(
      args.size(), types.size(), [&](size_t a, size_t p) { return args[a] == types[p]; }, arg_sizes, slots);
  std::string out;
  for (int32_t p : pairs) out += p == no_parameter ? '-' : names[static_cast<size_t>(p)];
  return out;
}

std::string paired(const std::string& args, const std::string& params) { return pairing(args, params, false); }

TEST(ParameterPairing, NamesGoOnlyToArgumentsOfTheirType) {
  EXPECT_EQ(paired("12", "a1b2"), "ab");
  // The first parameter was dropped: the second names its own argument.
  EXPECT_EQ(paired("12", "b2"), "-b");
  EXPECT_EQ(paired("123", "b2c3"), "-bc");
  // Fewer parameters than arguments, more than arguments.
  EXPECT_EQ(paired("11", "a1"), "a-");
  EXPECT_EQ(paired("1", "a1b1"), "a");
  // A parameter of a type no argument has names nothing and holds up no other.
  EXPECT_EQ(paired("12", "x9b2"), "-b");
  EXPECT_EQ(paired("12", "a1x9b2"), "ab");
  // Same types throughout: by order, as nothing tells them apart.
  EXPECT_EQ(paired("111", "a1b1"), "ab-");
  EXPECT_EQ(paired("", "a1"), "");
}

TEST(ParameterPairing, StackPlacesShowDroppedParametersAndNeverReorder) {
  struct {
    const char* args;
    const char* params;
    const char* sizes;
    const char* named;
  } cases[] = {
      // hKey +8, lpSubKey +12, (ulOptions +16 dropped), samDesired +20, phkResult +24: the
      // access mask names the fourth argument, not the dropped options' third.
      {"12334", "k11s22a34r45", "", "ks-ar"},
      // The object pointer before the arguments (a __stdcall method) or a hidden result pointer
      // takes the first slot: the slots count from it, the order holds.
      {"333", "a32b33c34", "", "abc"},
      {"333", "a33b34c35", "", "abc"},
      // The first arguments in ECX and EDX although the type says otherwise: the one on the
      // stack is still the third.
      {"123", "a1.b2.c30", "", "abc"},
      // Registers between two stack places take no slot; nothing is skipped for them.
      {"3333", "a30b3.c3.d31", "", "abcd"},
      // A place short of the next argument's never moves a parameter back.
      {"333", "a33b31c32", "", "abc"},
      // Wider arguments take more; a place between two arguments' tells nothing.
      {"3333", "a30b32d34", "2", "ab-d"},
      {"3333", "a30b31d34", "122", "abd-"},
      // Past an argument of unknown size nothing is measured.
      {"3333", "a30b31d34", "10", "abd-"},
      // A place past the last argument: the order holds.
      {"33", "a30b37", "", "ab"},
      // A lone place measures nothing.
      {"333", "b32", "", "b--"},
      // A parameter without a place keeps its turn; one of a type no argument has names none.
      {"1333", "a10c3.d33", "", "ac-d"},
      {"1333", "a10c3.d32", "", "acd-"},
      {"1233", "a10x9.c32", "", "a-c-"},
  };
  for (const auto& c : cases) EXPECT_EQ(pairing(c.args, c.params, true, c.sizes), c.named) << c.params;
}

TEST(ParameterPairing, StackSlotOfAParameterPlace) {
  // EBP after the prologue, the stack pointer at entry; other registers tell no slot.
  EXPECT_EQ(parameter_stack_slot(CV_REG_EBP, 8), 0);
  EXPECT_EQ(parameter_stack_slot(CV_REG_EBP, 20), 12);
  EXPECT_EQ(parameter_stack_slot(CV_ALLREG_VFRAME, 4), 0);
  EXPECT_EQ(parameter_stack_slot(CV_ALLREG_VFRAME, 16), 12);
  EXPECT_EQ(parameter_stack_slot(CV_REG_EBP, -4), no_stack_slot);
  EXPECT_EQ(parameter_stack_slot(CV_REG_ESP, 4), no_stack_slot);
}

} // namespace
