/*
 * Checks the passes that correct stack pointer changes and measure frames against a loaded
 * program, by working out the expected numbers a second way. SetUp gives the import cells and then
 * the thunks their decorated names, and the tests need both maps filled before they start. What a
 * call should pop is read from the count in an import's name or from the callee's own return
 * instruction, then compared with what the host holds after fix_sp_deltas or set_purged_bytes. The
 * helpers decode into one shared host_decoded_insn, so operands must be read before the next
 * decode. The frame tests build on the same setup and find their functions by the shape of the
 * caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbwrite/address_name.h"
#include "dbwrite/frame_size.h"
#include "dbwrite/sp_deltas.h"
#include "fixture_db.h"
#include "plugin/glue/host_database_helpers.h"

namespace {

using namespace dbwrite_test;

// The imports of the fixture, by the name its DLL exports them under, with the decorated
// name the program's PDB gives their import cells.
const std::map<std::string, std::string> decorated_imports = {
    {"ext_add", "__imp__ext_add@8"},
    {"ext_mul", "__imp__ext_mul@12"},
    {"ext_neg", "__imp__ext_neg@4"},
    {"ext_sum", "__imp__ext_sum"},
};

// Reads the raw four-byte value straight from the host's node, not through the code under test.
// The stored number is the popped byte count plus one, so 12 bytes read back as 13. A missing
// value and one of another size both come back as nullopt.
std::optional<uint32_t> stored_purged(address_t ea) {
  size_t size = 0;
  const void* v = host_node_get_value(ea, 15, 'A', &size);
  if (!v || size != 4) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, v, 4);
  return value;
}

std::vector<host_function_record_t*> functions() {
  std::vector<host_function_record_t*> all;
  for (uint32_t i = 0; i < host_area_count(host_functions); ++i)
    all.push_back(static_cast<host_function_record_t*>(host_area_by_index(host_functions, i)));
  return all;
}

// The address after the call is kept beside the call itself because the host records the SP change
// there, not at the call instruction.
struct call_site {
  address_t call;
  address_t after;
  host_function_record_t* caller;
  address_t target;  // the callee, or the import cell called through
};

std::vector<call_site> calls_in(host_function_record_t* f) {
  std::vector<call_site> calls;
  for (address_t ea = f->start; ea < f->end; ea = host_next_head(ea, f->end)) {
    // The decode does more than filter: it fills host_decoded_insn, whose first operand the next
    // line reads as the target. An instruction that fails to decode is skipped, since the operand
    // would still be that of an earlier one.
    if (!host_is_call_insn(ea) || host_decode_insn(ea) <= 0) continue;
    calls.push_back({ea, host_item_end(ea), f, host_decoded_insn.ops[0].addr});
  }
  return calls;
}

std::vector<call_site> all_calls() {
  std::vector<call_site> calls;
  for (host_function_record_t* f : functions())
    for (const call_site& c : calls_in(f)) calls.push_back(c);
  return calls;
}

// The cell a one-instruction thunk jumps through, NO_ADDRESS for any other function.
address_t thunk_cell(address_t start) {
  host_function_record_t* f = host_function_at(start);
  // The function is a single instruction when the item at its start ends where the function ends.
  // An address inside a function is turned away as well, because the host would answer with the
  // enclosing function.
  if (!f || f->start != start || host_item_end(start) != f->end) return NO_ADDRESS;
  if (host_decode_insn(start) <= 0 || host_decoded_insn.ops[0].type != HOST_OP_MEM) return NO_ADDRESS;
  if (host_decoded_insn.instruction_type != HOST_INSN_JMPI) return NO_ADDRESS;
  return host_decoded_insn.ops[0].addr;
}

// What a function pops on return: the count of its `ret imm16`, 0 for a plain ret.
uint32_t ret_count(address_t start) {
  host_function_record_t* f = host_function_at(start);
  if (!f) return 0;
  // The first return that decodes settles the answer, so the helper suits functions whose returns
  // all pop the same amount.
  for (address_t ea = f->start; ea < f->end; ea = host_next_head(ea, f->end))
    if (host_decode_insn(ea) > 0 && host_decoded_insn.instruction_type == HOST_INSN_RET)
      return host_decoded_insn.ops[0].type == HOST_OP_IMM ? host_decoded_insn.ops[0].value : 0;
  return 0;
}

// Takes the digits behind the last @, so __imp__ext_mul@12 gives 12 and __imp__ext_sum, which has
// no @, gives 0. std::stoul throws when no digit follows the @, so names such as ?f@@YGXH@Z must
// not be passed here.
uint32_t decorated_count(const std::string& name) {
  size_t at = name.rfind('@');
  return at == std::string::npos ? 0 : std::stoul(name.substr(at + 1));
}

// The fixture as the loader leaves it before its frames step: the static-symbols pass has
// given the import address slots and the thunks the names of the PDB's public symbols.
// The pass finds the imports in the segments of external definitions, where the host's
// import address table lies.
class SpFixture : public DbwriteTest {
 protected:
  void SetUp() override {
    DbwriteTest::SetUp();
    ASSERT_TRUE(load_fixture("spdelta"));
    for (const auto& [dll_name, decorated] : decorated_imports) {
      address_t slot = host_name_address(("__imp_" + dll_name).c_str());
      ASSERT_NE(slot, NO_ADDRESS) << dll_name;
      ASSERT_EQ(host_segment_type_at(slot), HOST_SEG_XTRN) << dll_name;
      ASSERT_TRUE(set_address_name(slot, decorated.c_str())) << decorated;
      cells[decorated] = slot;
    }
    for (host_function_record_t* f : functions()) {
      address_t cell = thunk_cell(f->start);
      if (cell == NO_ADDRESS) continue;
      // The cell already carries its decorated name from the loop above, so cutting the six
      // characters of __imp_ turns __imp__ext_mul@12 into _ext_mul@12. Run before that loop, this
      // would name the thunks without their counts.
      std::string thunk = name_at(cell).substr(std::strlen("__imp_"));
      ASSERT_TRUE(set_address_name(f->start, thunk.c_str())) << thunk;
      thunks[thunk] = f->start;
    }
    ASSERT_EQ(thunks.size(), 2u) << "ext_mul and ext_neg are called through thunks";
  }

  // The SP change a call must be followed by: what its callee pops.
  uint32_t expected_change(const call_site& c) {
    // A call goes one of three ways: straight through an import cell, to a thunk that jumps
    // through one, or to a function of the program. The first two take the count from the cell's
    // name, the last from the callee's return.
    if (name_at(c.target).starts_with("__imp_")) return decorated_count(name_at(c.target));
    address_t cell = thunk_cell(c.target);
    if (cell != NO_ADDRESS) return decorated_count(name_at(cell));
    return ret_count(c.target);
  }

  std::map<std::string, address_t> cells, thunks;
};

using SpDeltas = SpFixture;

TEST_F(SpDeltas, EveryCallIsFollowedByWhatItsCalleePops) {
  std::vector<call_site> calls = all_calls();
  ASSERT_GE(calls.size(), 12u);
  std::map<address_t, std::optional<signed_offset_t>> user_before;
  for (const call_site& c : calls) {
    signed_offset_t d;
    // The state before the run is noted so that the changes the pass adds can be told from those
    // the host's own analysis had already made.
    user_before[c.after] = host_get_user_sp_change(c.after, &d) ? std::optional<signed_offset_t>(d) : std::nullopt;
  }

  ASSERT_TRUE(fix_sp_deltas());
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Fixing SP deltas...done\n");
  // The deltas are read after the analysis has worked through what the pass queued; read earlier,
  // they could still be the old ones.
  ASSERT_TRUE(host_wait_for_analysis());

  int added = 0;
  for (const call_site& c : calls) {
    uint32_t expected = expected_change(c);
    EXPECT_EQ(host_get_sp_delta(c.caller, c.after), static_cast<signed_offset_t>(expected))
        << "call at " << std::hex << c.call << " to " << c.target << " (" << name_at(c.target) << ")";
    signed_offset_t d;
    // An empty optional compares unequal to any number, so an SP change that was absent before
    // counts as added, just like one whose value differs.
    if (host_get_user_sp_change(c.after, &d) && user_before[c.after] != d) {
      ++added;
      std::cout << "  SP change added by fix_sp_deltas: " << std::hex << std::uppercase << c.after
                << " +" << std::dec << d << " (after the call of " << name_at(c.target) << ")\n";
    }
  }
  EXPECT_GE(added, 1);

  for (const auto& [name, ea] : cells) {
    uint32_t n = decorated_count(name);
    // A count of zero leaves no value at all on the cell, rather than a stored 1.
    if (n == 0)
      EXPECT_FALSE(stored_purged(ea)) << name;
    else
      EXPECT_EQ(stored_purged(ea), n + 1) << name;
  }
  for (const auto& [name, ea] : thunks) EXPECT_EQ(stored_purged(ea), decorated_count(name) + 1) << name;

  // A second run finds everything in place: no change, nothing queued for the analysis.
  std::map<address_t, std::optional<signed_offset_t>> user_after;
  for (const call_site& c : calls) {
    signed_offset_t d;
    user_after[c.after] = host_get_user_sp_change(c.after, &d) ? std::optional<signed_offset_t>(d) : std::nullopt;
  }
  // The queue has to be empty beforehand, otherwise the check after the second run could not tell
  // whose entries it sees.
  ASSERT_TRUE(host_analysis_queue_empty());
  ASSERT_TRUE(fix_sp_deltas());
  EXPECT_TRUE(host_analysis_queue_empty());
  for (const call_site& c : calls) {
    signed_offset_t d;
    std::optional<signed_offset_t> now = host_get_user_sp_change(c.after, &d) ? std::optional<signed_offset_t>(d) : std::nullopt;
    EXPECT_EQ(now, user_after[c.after]) << std::hex << c.after;
  }
}

TEST_F(SpDeltas, ImportNames) {
  address_t cell = cells.at("__imp__ext_mul@12");
  struct Case { const char* name; std::optional<uint32_t> stored; };
  // The stored column is the count plus one: _f@12 gives 13, and the largest accepted count,
  // 65535, gives 65536. A zero count, a count above that limit and a suffix that is not one plain
  // count store nothing.
  const Case cases[] = {
      {"_f@12", 13},           {"_f@12_1", 13},         {"__imp__f@12", 13},
      {"_f@0", std::nullopt},  {"_f", std::nullopt},    {"_f@12@3", std::nullopt},
      {"?f@@YGXH@Z", std::nullopt},
      {"_f@65535", 65536},     {"_f@65536", std::nullopt}, {"_f@99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this the value of the previous case would still be there, and a name that should
    // store nothing would appear to have stored it.
    host_node_delete_value(cell, 15, 'A');
    ASSERT_TRUE(host_set_name(cell, c.name, 512)) << c.name;
    ASSERT_TRUE(fix_sp_deltas());
    EXPECT_EQ(stored_purged(cell), c.stored) << c.name;
  }
}

TEST_F(SpDeltas, CyclicThunksEnd) {
  address_t mul = thunks.at("_ext_mul@12"), neg = thunks.at("_ext_neg@4");
  // The two jumps make each thunk lead to the other. Setting 12 on the one cell must reach both,
  // which is why neg reads 13 although its own name says @4, and must then stop instead of going
  // round.
  ASSERT_TRUE(host_add_xref(mul, neg, HOST_XREF_JUMP));
  ASSERT_TRUE(host_add_xref(neg, mul, HOST_XREF_JUMP));
  set_purged_bytes(cells.at("__imp__ext_mul@12"), 12);
  EXPECT_EQ(stored_purged(mul), 13u);
  EXPECT_EQ(stored_purged(neg), 13u);
}

TEST_F(SpDeltas, CancelAndOtherProcessors) {
  zelk::ui::cancel_at(1);
  EXPECT_FALSE(fix_sp_deltas());
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] Fixing SP deltas...cancelled\n");

  zelk::ui::reset();
  uint32_t saved = host_processor.id;
  host_processor.id = 1;
  bool result = fix_sp_deltas();
  // The processor id is global to the host, so it is put back before the expectations run and
  // later code sees the real one.
  host_processor.id = saved;
  EXPECT_FALSE(result);
  EXPECT_EQ(zelk::ui::message_log(), "");
}

TEST_F(SpDeltas, PurgedBytesOutOfBoundsAreIgnored) {
  address_t cell = cells.at("__imp__ext_add@8");
  set_purged_bytes(cell, 0);
  // This count plus one would wrap to 0 in 32 bits.
  set_purged_bytes(cell, 0xFFFFFFFF);
  EXPECT_FALSE(stored_purged(cell));
  set_purged_bytes(0x10, 8);  // outside the program
  EXPECT_FALSE(stored_purged(0x10));
}

// The prologue forms of frames.c, called in this order by run_frames.
class FrameSize : public SpFixture {
 protected:
  void SetUp() override {
    SpFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be asked
    // for here before the fixture is used.
    if (HasFatalFailure()) return;
    // run_frames is the function that calls six others and nothing else
    for (host_function_record_t* f : functions()) {
      std::vector<call_site> calls = calls_in(f);
      // A second function with six calls would bring the list to twelve and fail the size check
      // below.
      if (calls.size() == 6) {
        for (const call_site& c : calls) frames.push_back(host_function_at(c.target));
      }
    }
    ASSERT_EQ(frames.size(), 6u);
    for (host_function_record_t* f : frames) ASSERT_NE(f, nullptr);
    // The first call of the fifth function is its stack probe; the tests rename this target to see
    // which names count as one.
    probe = calls_in(frames[4]).at(0).target;
  }
  std::vector<host_function_record_t*> frames;
  address_t probe = NO_ADDRESS;
};

TEST_F(FrameSize, Prologues) {
  ASSERT_TRUE(host_set_name(probe, "__chkstk", 512));
  // Where the expected size is the function's own local_size, the prologue gives no other answer.
  // The fifth entry, 0x1000, depends on the probe having its name from the line above.
  const uint32_t expected[] = {0x48, 0x48, frames[2]->local_size, frames[3]->local_size, 0x1000,
                               frames[5]->local_size};
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(get_frame_size(frames[i]), expected[i]) << i;

  struct Name { const char* name; bool probe; };
  const Name names[] = {{"_chkstk", true}, {"chkstk", true}, {"__imp___chkstk", true},
                        {"chkstk2", false}, {"my_chkstk", false}};
  for (const Name& n : names) {
    ASSERT_TRUE(host_set_name(probe, n.name, 512)) << n.name;
    // Once the probe's name is not recognised, the same function falls back to local_size. The
    // name has to match as a whole: a digit behind it or a word before it is enough to lose it.
    EXPECT_EQ(get_frame_size(frames[4]), n.probe ? 0x1000u : frames[4]->local_size) << n.name;
  }

  uint32_t saved = host_processor.id;
  host_processor.id = 1;
  uint32_t other = get_frame_size(frames[0]);
  host_processor.id = saved;
  EXPECT_EQ(other, uint32_t(frames[0]->local_size));
  try {
    get_frame_size(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "NULL function pointer");
  }
}

}  // namespace
