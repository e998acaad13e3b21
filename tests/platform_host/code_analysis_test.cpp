// The auto-analysis over small hand-made programs: functions and their bounds, cross
// references, the SP delta at every instruction, user SP changes, the frame layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code/alignment_padding.h"
#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_names.h"
#include "zelk/host_nodes.h"
#include "zelk/host_session.h"
#include "zelk/host_structs.h"
#include "code_bytes.h"

namespace {

using zelk::db;
using zelk_test::Bytes;
using zelk_test::kText;
using zelk_test::le32;
using zelk_test::operator+;
constexpr address_t kData = 0x402000;
constexpr address_t kExtern = 0x403000;
constexpr address_t kCell = kData;       // import cell: holds the address of kExtern
constexpr address_t kCell2 = kData + 4;  // a second one, for kExtern + 4


// call rel32 from `at` to `to`.
Bytes call_rel(address_t at, address_t to) { return Bytes{0xE8} + le32(to - (at + 5)); }
Bytes call_cell(address_t cell) { return Bytes{0xFF, 0x15} + le32(cell); }

class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk::new_database();
    db().add_segment(kText, kText + 0x1000, ".text", "CODE", HOST_SEG_CODE);
    db().add_segment(kData, kData + 0x100, ".data", "DATA", HOST_SEG_DATA);
    db().add_segment(kExtern, kExtern + 8, "extern", "XTRN", HOST_SEG_XTRN);
    for (address_t e : {kExtern, kExtern + 4}) db().space().make_item(e, 4, HOST_FF_DATA, HOST_DT_DWORD << 28);
    db().set_name(kExtern, "imp_one");
    db().set_name(kExtern + 4, "imp_two");
    for (address_t cell : {kCell, kCell2}) {
      db().space().put_bytes(cell, le32(kExtern + (cell - kCell)));
      ASSERT_TRUE(host_create_data(cell, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
    }
  }

  void put(address_t ea, const Bytes& code) { ASSERT_EQ(db().space().put_bytes(ea, code), code.size()); }

  // Makes a function of the code at ea and runs the analysis.
  host_function_record_t* function_of(address_t ea, const Bytes& code) {
    put(ea, code);
    EXPECT_NE(host_add_function(ea, NO_ADDRESS), 0);
    EXPECT_TRUE(host_wait_for_analysis());
    return host_function_at(ea);
  }

  // Addresses of the instructions of a function.
  std::vector<address_t> heads(const host_function_record_t* f) {
    std::vector<address_t> out;
    for (address_t a = f->start; a < f->end; a = host_item_end(a)) out.push_back(a);
    return out;
  }

  std::vector<signed_offset_t> spds(host_function_record_t* f) {
    std::vector<signed_offset_t> out;
    for (address_t a : heads(f)) out.push_back(host_get_spd(f, a));
    return out;
  }

  void set_purged(address_t ea, uint32_t purged) {
    uint32_t stored = purged + 1;
    host_node_set_value(ea, 15, &stored, 4, 'A');
  }
};

// f: a frame-pointer function that calls a __stdcall function (ret 8), an import through its
// cell and a __cdecl function.
struct Program {
  address_t f = kText, g = kText + 0x40, h = kText + 0x50;
  Bytes f_code() const {
    Bytes b = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x08, 0x6A, 0x02, 0x6A, 0x01};  // +0 .. +0xA
    b = b + call_rel(f + 0x0A, g);                                             // +0x0A
    b = b + Bytes{0x50} + call_cell(kCell);                                     // +0x0F, +0x10
    b = b + Bytes{0x6A, 0x05} + call_rel(f + 0x18, h);                          // +0x16, +0x18
    b = b + Bytes{0x83, 0xC4, 0x04, 0x89, 0xEC, 0x5D, 0xC3, 0xCC, 0xCC};       // +0x1D .. +0x24
    return b;
  }
  Bytes g_code() const { return {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00}; }
  Bytes h_code() const { return {0x8B, 0x44, 0x24, 0x04, 0xC3}; }
};

TEST_F(AnalysisTest, FunctionsFoundFromTheEntryWithTheirBoundsAndReferences) {
  Program p;
  put(p.g, p.g_code());
  put(p.h, p.h_code());
  put(p.f, p.f_code());
  host_queue_function(p.f);
  EXPECT_FALSE(host_analysis_queue_empty());
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_TRUE(host_analysis_queue_empty());

  ASSERT_EQ(host_area_count(host_functions), 3u) << "the entry and both call targets";
  host_function_record_t* f = host_function_at(p.f + 0x10);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(uint32_t{f->start}, p.f);
  EXPECT_EQ(uint32_t{f->end}, p.f + 0x24) << "up to the ret, not the padding after it";
  EXPECT_EQ(host_get_flags(p.f) & (HOST_FF_CLASS_MASK | HOST_FF_FUNC), HOST_FF_CODE | HOST_FF_FUNC);
  EXPECT_EQ(host_get_flags(p.f + 0x24) & HOST_FF_CLASS_MASK, 0u) << "padding stays unexplored";
  host_function_record_t* g = host_function_at(p.g);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(uint32_t{g->end}, p.g + 11);
  EXPECT_EQ(uint32_t{g->purged_bytes}, 8u) << "ret 8";
  EXPECT_EQ(uint32_t{host_function_at(p.h)->purged_bytes}, 0u);
  EXPECT_EQ(host_function_at(p.f + 0x24), nullptr);

  // References: the call to g, and the import through its cell (the cell is read, the
  // import is what is called).
  host_xref_walk_t w{};
  ASSERT_TRUE(host_first_xref_to(&w, p.g, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.from}, p.f + 0x0A);
  EXPECT_EQ(w.type, HOST_XREF_CALL);
  EXPECT_TRUE(w.iscode);
  EXPECT_FALSE(host_next_xref_to(&w));
  ASSERT_TRUE(host_first_xref_to(&w, kCell, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.from}, p.f + 0x10);
  EXPECT_EQ(w.type, HOST_XREF_READ);
  ASSERT_TRUE(host_first_xref_to(&w, kExtern, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.from}, p.f + 0x10);
  EXPECT_EQ(w.type, HOST_XREF_CALL);
  EXPECT_TRUE(host_get_flags(kExtern) & HOST_FF_REF);
  EXPECT_TRUE(host_is_call_insn(w.from));
  EXPECT_FALSE(host_get_flags(p.f + 0x0A) & HOST_FF_REF);

  // From the call site: the call target only.
  ASSERT_TRUE(host_first_xref_from(&w, p.f + 0x10, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.to}, kCell);
  ASSERT_TRUE(host_next_xref_from(&w));
  EXPECT_EQ(uint32_t{w.to}, kExtern);
  EXPECT_FALSE(host_next_xref_from(&w));
}

TEST_F(AnalysisTest, SpDeltaAtEveryInstructionFollowsPushesCallsAndTheFramePointer) {
  Program p;
  put(p.g, p.g_code());
  put(p.h, p.h_code());
  host_function_record_t* f = function_of(p.f, p.f_code());
  ASSERT_NE(f, nullptr);
  // push ebp, mov ebp esp, sub 8, push 2, push 1, call g (purges 8), push eax,
  // call [cell] (unknown), push 5, call h, add esp 4, mov esp ebp, pop ebp, ret
  EXPECT_EQ(spds(f), (std::vector<signed_offset_t>{0, -4, -4, -12, -16, -20, -12, -16, -16, -20, -20, -16, -4, 0}));
  EXPECT_EQ(host_get_sp_delta(f, p.f + 0x0F), 8) << "the change the call of g makes";
  EXPECT_EQ(host_get_sp_delta(f, p.f + 0x16), 0) << "nothing known about the import yet";
  EXPECT_EQ(host_get_sp_delta(f, p.f + 0x1D), 0) << "a __cdecl callee purges nothing";
  EXPECT_EQ(host_get_sp_delta(f, p.f + 0x01), -4);

  // Purged bytes stored at the import (as a plug-in stores them) count once the function is
  // analysed again.
  set_purged(kExtern, 4);
  host_reanalyze_function(f, f->start, f->end, 1);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(host_get_sp_delta(f, p.f + 0x16), 4);
  EXPECT_EQ(host_get_spd(f, p.f + 0x16), -12);
  EXPECT_EQ(host_get_spd(f, p.f + 0x22), -4) << "mov esp, ebp undoes whatever came before";
  EXPECT_EQ(host_get_spd(f, p.f + 0x23), 0);

  // The frame: ebp-based, 8 bytes of locals, the saved ebp.
  EXPECT_TRUE(f->flags & HOST_FUNC_FRAME);
  EXPECT_EQ(uint32_t{f->local_size}, 8u);
  EXPECT_EQ(uint32_t{f->saved_registers_size}, 4u);
  EXPECT_EQ(host_frame_size(f), 8u + 4 + 4 + 0);
}

TEST_F(AnalysisTest, UserSpChangeTakesThePlaceOfTheComputedOne) {
  // push 1; push 2; call [cell2]; ret: nothing known about the import, so SP is off at ret.
  address_t k = kText + 0x100;
  host_function_record_t* f = function_of(k, Bytes{0x6A, 0x01, 0x6A, 0x02} + call_cell(kCell2) + Bytes{0xC3});
  ASSERT_NE(f, nullptr);
  const address_t after = k + 10, ret = k + 10;
  EXPECT_EQ(host_get_spd(f, ret), -8);

  ASSERT_TRUE(host_add_user_sp_change(after, 8));
  EXPECT_EQ(host_get_sp_delta(f, after), 8);
  EXPECT_EQ(host_get_spd(f, ret), 0);
  signed_offset_t got = 0;
  ASSERT_TRUE(host_get_user_sp_change(after, &got));
  EXPECT_EQ(got, 8);

  // The same change again replaces the first: no +16.
  ASSERT_TRUE(host_add_user_sp_change(after, 8));
  EXPECT_EQ(host_get_sp_delta(f, after), 8);
  EXPECT_EQ(host_get_spd(f, ret), 0);

  // The host learning the purged bytes too changes nothing: the user's value stands.
  set_purged(kExtern + 4, 8);
  host_reanalyze_function(f, f->start, f->end, 1);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(host_get_spd(f, ret), 0);

  // Another value replaces it, and deleting it leaves the computed change (now 8).
  ASSERT_TRUE(host_add_user_sp_change(after, 4));
  EXPECT_EQ(host_get_spd(f, ret), -4);
  ASSERT_TRUE(host_delete_user_sp_change(after));
  EXPECT_FALSE(host_get_user_sp_change(after, &got));
  EXPECT_EQ(host_get_sp_delta(f, after), 8);
  EXPECT_EQ(host_get_spd(f, ret), 0);

  EXPECT_FALSE(host_add_user_sp_change(0x10, 4)) << "outside the program";
  EXPECT_EQ(host_get_sp_delta(nullptr, after), 0);
  host_function_record_t fake{};
  EXPECT_EQ(host_get_spd(&fake, after), 0) << "not a record of the host";
}

TEST_F(AnalysisTest, ACallerWorkedOutBeforeItsCalleeIsAFunctionCountsWhatTheCalleePurges) {
  // push 1; push 2; call g; ret, worked out while g is no function yet; the analysis then
  // makes g, and what g purges counts from then on.
  struct Case {
    const char* what;
    Bytes g_code;
    signed_offset_t at_ret;
  };
  const Case cases[] = {{"ret 8", {0xC2, 0x08, 0x00}, 0}, {"ret", {0xC3}, -8}};
  address_t k = kText + 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const address_t g = k + 0x20, ret = k + 9;
    put(g, c.g_code);
    put(k, Bytes{0x6A, 0x01, 0x6A, 0x02} + call_rel(k + 4, g) + Bytes{0xC3});
    ASSERT_NE(host_add_function(k, NO_ADDRESS), 0);
    host_function_record_t* f = host_function_at(k);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(host_function_at(g), nullptr);
    EXPECT_EQ(host_get_spd(f, ret), -8) << "nothing known about g yet";
    ASSERT_TRUE(host_wait_for_analysis());
    ASSERT_NE(host_function_at(g), nullptr);
    EXPECT_EQ(host_get_spd(f, ret), c.at_ret);
    k += 0x40;
  }
}

struct SpCase {
  const char* what;
  Bytes code;  // ends with ret; the SP delta before the ret is checked
  signed_offset_t at_ret;
};

TEST_F(AnalysisTest, SpChangesOfSingleInstructions) {
  const SpCase cases[] = {
      {"push eax", {0x50, 0xC3}, -4},
      {"push word 1", {0x66, 0x6A, 0x01, 0xC3}, -2},
      {"pop eax", {0x58, 0xC3}, 4},
      {"pushad", {0x60, 0xC3}, -32},
      {"popad", {0x61, 0xC3}, 32},
      {"pushfd", {0x9C, 0xC3}, -4},
      {"sub esp, 0x10", {0x83, 0xEC, 0x10, 0xC3}, -16},
      {"add esp, 0x10", {0x83, 0xC4, 0x10, 0xC3}, 16},
      {"add esp, -8", {0x83, 0xC4, 0xF8, 0xC3}, -8},
      {"sub eax, 0x10 (not esp)", {0x83, 0xE8, 0x10, 0xC3}, 0},
      {"lea esp, [esp-8]", {0x8D, 0x64, 0x24, 0xF8, 0xC3}, -8},
      {"and esp, -16 (unknown: 0)", {0x83, 0xE4, 0xF0, 0xC3}, 0},
      {"enter 0x10, 0", {0xC8, 0x10, 0x00, 0x00, 0xC3}, -20},
      {"enter 0x10, 0; leave", {0xC8, 0x10, 0x00, 0x00, 0xC9, 0xC3}, 0},
      {"push ebp; mov ebp, esp; sub esp, 0x20; leave", {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x20, 0xC9, 0xC3}, 0},
      {"push ebp; mov ebp, esp; push eax; push eax; lea esp, [ebp-4]",
       {0x55, 0x89, 0xE5, 0x50, 0x50, 0x8D, 0x65, 0xFC, 0xC3}, -8},
      {"jump over a push: the flow decides", {0x50, 0xEB, 0x01, 0x50, 0xC3}, -4},
      {"jump over a data byte: the function goes on behind it", {0x50, 0xEB, 0x01, 0xFF, 0x58, 0xC3}, 0},
      {"call eax (unknown callee)", {0xFF, 0xD0, 0xC3}, 0},
  };
  address_t at = kText + 0x200;
  for (const SpCase& c : cases) {
    SCOPED_TRACE(c.what);
    host_function_record_t* f = function_of(at, c.code);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(uint32_t{f->end}, at + c.code.size());
    EXPECT_EQ(host_get_spd(f, f->end - 1), c.at_ret);
    at += 0x20;
  }
}

TEST_F(AnalysisTest, WhatARoutineWithoutANameDoesIsReadAgainWhenItsBytesChange) {
  // push ebp; mov ebp, esp; sub esp, 8; call r; ret: a body that pops the return address,
  // undoes the caller's frame (mov esp, ebp; pop ebp) and returns through the address pushed
  // again is a frame release, and SP is back at the entry after the call.
  const Bytes release{0x59, 0x89, 0xEC, 0x5D, 0x51, 0xC3};
  const Bytes plain{0x90, 0x90, 0x90, 0x90, 0x90, 0xC3};
  const address_t r = kText + 0x300, k = kText + 0x340, ret = k + 11;
  put(r, release);
  host_function_record_t* f = function_of(k, Bytes{0x55, 0x89, 0xE5, 0x83, 0xEC, 0x08} + call_rel(k + 6, r) + Bytes{0xC3});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(uint32_t{f->end}, ret + 1);
  EXPECT_EQ(host_get_spd(f, ret), 0);

  struct Step {
    const char* what;
    Bytes body;  // empty: the first byte loses its value
    signed_offset_t at_ret;
  };
  const Step steps[] = {
      {"another body in its place", plain, -12},
      {"the frame release again", release, 0},
      {"the same bytes written again", release, 0},
      {"a byte without a value", {}, -12},
      {"the byte given back", release, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.body.empty()) db().space().clear_values(r, r + 1);
    else put(r, s.body);
    host_reanalyze_function(f, f->start, f->end, 1);
    ASSERT_TRUE(host_wait_for_analysis());
    f = host_function_at(k);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(uint32_t{f->end}, ret + 1);
    EXPECT_EQ(host_get_spd(f, ret), s.at_ret);
  }
}

struct FrameCase {
  const char* what;
  Bytes code;
  uint32_t local_size;
  uint16_t saved_registers_size;
  bool frame_pointer;
};

TEST_F(AnalysisTest, FrameLayoutFromThePrologue) {
  const address_t probe = kText + 0x7F0;
  put(probe, {0xC3});
  db().set_name(probe, "__chkstk");
  const FrameCase cases[] = {
      {"push ebp; mov ebp, esp; sub esp, 0x48", {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x48, 0xC9, 0xC3}, 0x48, 4, true},
      {"push ebp; mov ebp, esp; push ecx (a local)", {0x55, 0x89, 0xE5, 0x51, 0x8B, 0x45, 0x08, 0xC9, 0xC3}, 4, 4, true},
      {"push ebx; push ebp; mov ebp, esp; sub esp, 8",
       {0x53, 0x55, 0x89, 0xE5, 0x83, 0xEC, 0x08, 0xC9, 0x5B, 0xC3}, 8, 8, true},
      {"enter 0x10, 0", {0xC8, 0x10, 0x00, 0x00, 0xC9, 0xC3}, 0x10, 4, true},
      {"push esi; push edi; sub esp, 0x10 (no frame pointer)",
       {0x56, 0x57, 0x83, 0xEC, 0x10, 0x83, 0xC4, 0x10, 0x5F, 0x5E, 0xC3}, 0x10, 8, false},
      {"push ebx; sub esp, 8; push esi", {0x53, 0x83, 0xEC, 0x08, 0x56, 0x5E, 0x83, 0xC4, 0x08, 0x5B, 0xC3}, 12, 4, false},
      {"push 3 is no saved register", {0x6A, 0x03, 0x58, 0xC3}, 0, 0, false},
      // After the frame pointer: a callee-saved register with no allocation after it is saved
      // below the locals, and pushes after a constant or an instruction of the body are
      // arguments.
      {"push ebp; mov ebp, esp; push esi", {0x55, 0x8B, 0xEC, 0x56, 0x5E, 0xC9, 0xC3}, 0, 4, true},
      {"push ebp; mov ebp, esp; push 5", {0x55, 0x8B, 0xEC, 0x6A, 0x05, 0x58, 0xC9, 0xC3}, 0, 4, true},
      {"push ebp; mov ebp, esp; push ecx; push 1; push ecx",
       {0x55, 0x8B, 0xEC, 0x51, 0x6A, 0x01, 0x51, 0x83, 0xC4, 0x08, 0xC9, 0xC3}, 4, 4, true},
      {"push ebp; mov ebp, esp; mov eax, [ebp+8]; push eax",
       {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x50, 0x58, 0xC9, 0xC3}, 0, 4, true},
      {"no prologue", {0x8B, 0x44, 0x24, 0x04, 0xC3}, 0, 0, false},
  };
  address_t at = kText + 0x400;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    host_function_record_t* f = function_of(at, c.code);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(uint32_t{f->local_size}, c.local_size);
    EXPECT_EQ(uint32_t{f->saved_registers_size}, c.saved_registers_size);
    EXPECT_EQ((f->flags & HOST_FUNC_FRAME) != 0, c.frame_pointer);
    EXPECT_EQ(host_get_spd(f, f->end - 1), 0);
    at += 0x20;
  }
  // A stack probe allocates what EAX holds before the call.
  Bytes probed = Bytes{0x55, 0x89, 0xE5, 0xB8, 0x00, 0x10, 0x00, 0x00} + call_rel(at + 8, probe) +
                 Bytes{0x8B, 0x45, 0x08, 0xC9, 0xC3};
  host_function_record_t* f = function_of(at, probed);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(uint32_t{f->local_size}, 0x1000u);
  EXPECT_EQ(host_get_sp_delta(f, at + 13), -0x1000);
}

TEST_F(AnalysisTest, FunctionsAreMadeOnlyWhereTheyFit) {
  const address_t a = kText + 0x600;
  put(a, {0x55, 0x89, 0xE5, 0x5D, 0xC3, 0x90, 0xC3});
  EXPECT_EQ(host_add_function(kData, NO_ADDRESS), 0) << "over a data item";
  EXPECT_EQ(host_add_function(kExtern, NO_ADDRESS), 0) << "in external definitions";
  EXPECT_EQ(host_add_function(0x10, NO_ADDRESS), 0) << "outside the program";
  EXPECT_EQ(host_add_function(a, a), 0) << "an empty range";
  ASSERT_NE(host_add_function(a, NO_ADDRESS), 0);
  EXPECT_EQ(uint32_t{host_function_at(a)->end}, a + 5);
  EXPECT_EQ(host_add_function(a, NO_ADDRESS), 0) << "already one there";
  EXPECT_EQ(host_add_function(a + 1, NO_ADDRESS), 0) << "inside an instruction and a function";
  EXPECT_EQ(host_add_function(a + 3, NO_ADDRESS), 0) << "inside a function";
  // An end given: the range is taken as it is, and may not reach into another function.
  ASSERT_NE(host_add_function(a + 5, a + 7), 0);
  EXPECT_EQ(uint32_t{host_function_at(a + 6)->start}, a + 5);
  EXPECT_EQ(host_get_flags(a + 6) & HOST_FF_CLASS_MASK, HOST_FF_CODE);
  ASSERT_TRUE(host_delete_function_at(a + 6));
  EXPECT_EQ(host_add_function(a + 5, a + 0x20), 1) << "nothing in the way any more";
  ASSERT_TRUE(host_delete_function_at(a + 5));
  const address_t b = a + 0x20;
  put(b, {0x90, 0x90, 0xC3});
  ASSERT_NE(host_add_function(b + 1, NO_ADDRESS), 0);
  EXPECT_EQ(host_add_function(b, b + 3), 0) << "would hold the function at b+1";
  // Without an end, a function stops where the next one begins.
  ASSERT_NE(host_add_function(b, NO_ADDRESS), 0);
  EXPECT_EQ(uint32_t{host_function_at(b)->end}, b + 1);
}

// A range a debug record gives is one function of code: what the flow skipped is made code,
// a function guessed inside goes, the data there and the function behind stay.
TEST_F(AnalysisTest, ACoveredRangeIsOneFunctionOfCode) {
  const address_t c = kText + 0x680;
  put(c, {0xEB, 0x06,                          // jmp c+8
          0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3,  // mov eax, 1; ret (jumped over)
          0x33, 0xC0, 0xC3,                    // xor eax, eax; ret
          0x11, 0x22, 0x33, 0x44,              // a dword of data
          0x90, 0xC3,                          // nop; ret (reached from nowhere)
          0xC3,                                // ret: a function the host guessed
          0xC3});                              // ret: the function behind
  ASSERT_NE(host_add_function(c, NO_ADDRESS), 0);
  ASSERT_TRUE(host_create_data(c + 0xB, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  ASSERT_NE(host_add_function(c + 0x11, NO_ADDRESS), 0);
  ASSERT_NE(host_add_function(c + 0x12, NO_ADDRESS), 0);
  EXPECT_EQ(host_get_flags(c + 2) & HOST_FF_CLASS_MASK, 0u) << "the flow jumps over it";
  EXPECT_FALSE(host_cover_function_range(c + 1, c + 0x12)) << "no function starts there";
  EXPECT_FALSE(host_cover_function_range(c, c)) << "an empty range";

  ASSERT_TRUE(host_cover_function_range(c, c + 0x12));
  host_wait_for_analysis();
  const host_function_record_t* f = host_function_at(c);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(uint32_t{f->start}, c);
  EXPECT_EQ(uint32_t{f->end}, c + 0x12);
  for (address_t head : {c + 2, c + 7, c + 0xF, c + 0x10, c + 0x11}) {
    EXPECT_EQ(host_get_flags(head) & HOST_FF_CLASS_MASK, HOST_FF_CODE) << std::hex << head;
    EXPECT_EQ(host_item_head(head), head) << std::hex << head;
  }
  EXPECT_EQ(host_get_flags(c + 0xB) & HOST_FF_CLASS_MASK, HOST_FF_DATA) << "the data stays";
  EXPECT_EQ(host_item_end(c + 0xB), c + 0xF);
  ASSERT_NE(host_function_at(c + 0x12), nullptr);
  EXPECT_EQ(uint32_t{host_function_at(c + 0x12)->start}, c + 0x12) << "the function behind stays";
  // A range below the end leaves the function as long as it is.
  ASSERT_TRUE(host_cover_function_range(c, c + 8));
  EXPECT_EQ(uint32_t{host_function_at(c)->end}, c + 0x12);
}

TEST_F(AnalysisTest, ATailCallToCodeRightBehindEndsTheFunctionWhereTheCalleeBegins) {
  // f: nop; jmp g -- g lies right behind f, and h calls it.
  const address_t f = kText + 0x900, g = f + 3, h = kText + 0x980;
  put(f, {0x90, 0xEB, 0x00});
  put(g, {0x8B, 0x44, 0x24, 0x04, 0xC3});
  put(h, Bytes{0x6A, 0x01} + call_rel(h + 2, g) + Bytes{0x83, 0xC4, 0x04, 0xC3});
  host_queue_function(f);  // made first: it takes g in for a while
  host_queue_function(h);
  ASSERT_TRUE(host_wait_for_analysis());
  ASSERT_NE(host_function_at(f), nullptr);
  EXPECT_EQ(uint32_t{host_function_at(f)->end}, g);
  ASSERT_NE(host_function_at(g), nullptr);
  EXPECT_EQ(uint32_t{host_function_at(g)->start}, g);
  EXPECT_EQ(uint32_t{host_function_at(g)->end}, g + 5);
}

TEST_F(AnalysisTest, ACallThatNeverReturnsEndsTheFunction) {
  // f: push 1; call <callee>; [trap]; mov eax, 1; ret -- the code after the call is reached
  // only when the callee returns. A callee routine lies at kText + 0x100.
  const Bytes after{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
  struct Case {
    const char* what;
    const char* extern_name;  // the name of the import behind kCell ("" keeps imp_one)
    const char* cell_name;    // the name of kCell itself ("" keeps it unnamed)
    Bytes callee;             // the routine's code; empty: f calls through kCell
    bool flagged;             // the routine is a function flagged never returning
    bool trap;                // an int3 behind the call
    bool returns;
  };
  const Case cases[] = {
      {"an import named ExitProcess", "ExitProcess", "", {}, false, false, false},
      {"a decorated import cell", "", "__imp__ExitProcess@4", {}, false, false, false},
      {"an import of another name", "", "", {}, false, false, true},
      {"a body that only loops", "", "", {0xEB, 0xFE}, false, false, false},
      {"a body ending in a call of exit", "exit", "", Bytes{0x6A, 0x00} + call_cell(kCell), false, false, false},
      {"a body with a return", "", "", {0x90, 0xC3}, false, false, true},
      {"a lone breakpoint before the return", "", "", {0xCC, 0xC3}, false, false, true},
      {"a function flagged never returning", "", "", {0x90, 0xC3}, true, false, false},
      {"the compiler's trap behind the call", "ExitProcess", "", {}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const address_t f = kText, routine = kText + 0x100;
    if (*c.extern_name) db().set_name(kExtern, c.extern_name);
    if (*c.cell_name) db().set_name(kCell, c.cell_name);
    Bytes call = c.callee.empty() ? call_cell(kCell) : call_rel(f + 2, routine);
    if (!c.callee.empty()) {
      put(routine, c.callee);
      if (c.flagged) {
        ASSERT_NE(host_add_function(routine, NO_ADDRESS), 0);
        host_function_record_t* r = host_function_at(routine);
        r->flags |= HOST_FUNC_NORET;
        ASSERT_TRUE(host_update_area(host_functions, r));
      }
    }
    const Bytes trap = c.trap ? Bytes{0xCC} : Bytes{};
    const Bytes code = Bytes{0x6A, 0x01} + call + trap + after;
    host_function_record_t* fn = function_of(f, code);
    ASSERT_NE(fn, nullptr);
    const address_t after_call = f + 2 + address_t(call.size()) + address_t(trap.size());
    EXPECT_EQ(uint32_t{fn->end}, c.returns ? f + address_t(code.size()) : after_call);
  }
}

TEST_F(AnalysisTest, AnAnswerAboutACalleeIsAskedAgainWhenItsNameOrFlagsChange) {
  // push 1; call <callee>; mov eax, 1; ret -- ends after the call while the callee never returns.
  // Every caller's bytes are written first: the answers then stay while the bytes do.
  const Bytes after{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
  const address_t routine = kText + 0x100;
  put(routine, {0x90, 0xC3});
  auto caller_at = [&](int i) { return kText + 0x200 + 0x40 * address_t(i); };
  auto through_cell = [](int i) { return i >= 3; };
  for (int i = 0; i < 6; ++i) {
    const address_t f = caller_at(i);
    put(f, Bytes{0x6A, 0x01} + (through_cell(i) ? call_cell(kCell) : call_rel(f + 2, routine)) + after);
  }
  ASSERT_NE(host_add_function(routine, NO_ADDRESS), 0);
  auto end_of_caller = [&](int i) {
    EXPECT_NE(host_add_function(caller_at(i), NO_ADDRESS), 0);
    EXPECT_TRUE(host_wait_for_analysis());
    host_function_record_t* fn = host_function_at(caller_at(i));
    return fn ? uint32_t{fn->end} - caller_at(i) : 0;
  };
  auto set_noret = [&](bool on) {
    host_function_record_t* r = host_function_at(routine);
    ASSERT_NE(r, nullptr);
    r->flags = on ? (r->flags | HOST_FUNC_NORET) : (r->flags & ~HOST_FUNC_NORET);
    ASSERT_TRUE(host_update_area(host_functions, r));
  };
  const uint32_t whole = 2 + 5 + uint32_t(after.size()), up_to_call = 2 + 5;
  const uint32_t whole_through_cell = 2 + 6 + uint32_t(after.size()), up_to_cell_call = 2 + 6;
  EXPECT_EQ(end_of_caller(0), whole);
  set_noret(true);
  EXPECT_EQ(end_of_caller(1), up_to_call) << "flagged after a caller asked";
  set_noret(false);
  EXPECT_EQ(end_of_caller(2), whole) << "the flag taken away again";
  EXPECT_EQ(end_of_caller(3), whole_through_cell);
  db().set_name(kExtern, "ExitProcess");
  EXPECT_EQ(end_of_caller(4), up_to_cell_call) << "renamed after a caller asked";
  db().set_name(kExtern, "imp_one");
  EXPECT_EQ(end_of_caller(5), whole_through_cell) << "renamed back";
}

TEST_F(AnalysisTest, PaddingAtTheTailOfARangeIsLeftOut) {
  // Items made over hand-made bytes at p; end_before_padding(p, p + end) against the end wanted.
  const address_t p = kText + 0x600;
  const Bytes call = call_rel(p, kText + 0x800);
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<uint32_t> insns;                       // offsets of the instructions made
    std::vector<std::pair<uint32_t, uint32_t>> data;  // data items: offset, size
    uint32_t end, kept;
  };
  const Case cases[] = {
      {"int3 and nop after a return", Bytes{0xC3, 0xCC, 0xCC, 0x90}, {0, 1, 2, 3}, {}, 4, 1},
      {"the int3 right behind a call is its trap", call + Bytes{0xCC, 0xCC}, {0, 5, 6}, {}, 7, 6},
      {"an int3 behind unexplored bytes after a call is padding", call + Bytes{0x90, 0xCC}, {0, 6}, {}, 7, 5},
      {"mov edi, edi and lea esi, [esi+0]", Bytes{0xC3, 0x8B, 0xFF, 0x8D, 0x76, 0x00}, {0, 1, 3}, {}, 6, 1},
      {"nothing but padding", Bytes{0x90, 0x8B, 0xFF, 0xCC}, {0, 1, 3}, {}, 4, 0},
      {"a data item at the tail stays", Bytes{0xC3, 0xCC, 1, 2, 3, 4}, {0, 1}, {{2, 4}}, 6, 6},
      {"an instruction over the end ends it", Bytes{0xC3, 0xB8, 1, 0, 0, 0}, {0, 1}, {}, 3, 3},
      {"unexplored bytes at the tail", Bytes{0xC3, 0x00, 0x00}, {0}, {}, 3, 1},
      {"mov eax, ecx is no padding", Bytes{0xC3, 0x8B, 0xC1}, {0, 1}, {}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    put(p, c.bytes);
    for (uint32_t at : c.insns) ASSERT_GT(host_create_insn(p + at), 0);
    for (auto [at, size] : c.data) ASSERT_TRUE(db().space().make_item(p + at, size, HOST_FF_DATA, 0));
    EXPECT_EQ(zelk::code::end_before_padding(p, p + c.end), p + c.kept);
  }
}

TEST_F(AnalysisTest, CallOfTheNextInstructionIsNoFunction) {
  // call $+5; pop eax; ret: the address of the code in eax, SP back where it was.
  const address_t a = kText + 0xA00;
  host_function_record_t* f = function_of(a, call_rel(a, a + 5) + Bytes{0x58, 0xC3});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host_area_count(host_functions), 1u);
  EXPECT_EQ(uint32_t{f->end}, a + 7);
  EXPECT_EQ(host_get_spd(f, a + 5), -4);
  EXPECT_EQ(host_get_spd(f, a + 6), 0);
}

TEST_F(AnalysisTest, DeletingAFunctionTakesItsFrameAndStartFlag) {
  const address_t a = kText + 0x700;
  host_function_record_t* f = function_of(a, {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x10, 0xC9, 0xC3});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host_get_frame(f), nullptr) << "no frame before it is prepared";
  ASSERT_TRUE(host_prepare_frame(f));
  host_struct_record_t* frame = host_get_frame(f);
  ASSERT_NE(frame, nullptr);
  const type_id_t id = frame->id;
  EXPECT_EQ(type_id_t{f->frame}, id);
  ASSERT_TRUE(host_prepare_frame(f));
  EXPECT_EQ(host_get_frame(f), frame) << "prepared once";
  EXPECT_EQ(host_add_struct_member(frame, "var_4", 0x0C, HOST_FF_DATA | HOST_DT_DWORD << 28, nullptr, 4), 0);
  host_function_record_t fake{};
  EXPECT_FALSE(host_prepare_frame(&fake));
  EXPECT_EQ(host_get_frame(&fake), nullptr);
  EXPECT_FALSE(host_prepare_frame(nullptr));

  ASSERT_TRUE(host_delete_function_at(a + 3));
  EXPECT_EQ(host_function_at(a), nullptr);
  EXPECT_EQ(host_get_struct(id), nullptr) << "the frame goes with its function";
  EXPECT_EQ(host_get_flags(a) & HOST_FF_FUNC, 0u);
  EXPECT_EQ(host_get_flags(a) & HOST_FF_CLASS_MASK, HOST_FF_CODE) << "the instructions stay";
  EXPECT_FALSE(host_delete_function_at(a));
}

TEST_F(AnalysisTest, FrameMembersKeepTheirPlacesWhenTheFrameSizesChange) {
  constexpr item_flags_t kDword = HOST_FF_DATA | HOST_DT_DWORD << 28;
  // A stack probe the host does not know yet (its body says nothing), and a function that
  // allocates 0x2000 bytes of locals through it.
  const address_t probe = kText + 0x900, a = kText + 0x910;
  put(probe, {0xC3});
  const Bytes code = Bytes{0x55, 0x8B, 0xEC, 0xB8, 0x00, 0x20, 0x00, 0x00} + call_rel(a + 8, probe) +
                     Bytes{0x8B, 0x45, 0x08, 0xC9, 0xC3};
  host_function_record_t* f = function_of(a, code);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->flags & HOST_FUNC_FRAME);
  EXPECT_EQ(uint32_t{f->local_size}, 0u);
  ASSERT_TRUE(host_prepare_frame(f));
  host_struct_record_t* frame = host_get_frame(f);
  ASSERT_NE(frame, nullptr);
  // The arguments at EBP+8 and EBP+12; a local at EBP-0x10 has no place in a frame without
  // locals: it would wrap below the frame's start.
  ASSERT_EQ(host_add_struct_member(frame, "arg_0", 8, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(frame, "arg_4", 12, kDword, nullptr, 4), 0);
  EXPECT_EQ(host_add_struct_member(frame, "var_10", 0u - 0x10, kDword, nullptr, 4), -2);

  auto offset_of = [&](const char* name) -> int64_t {
    const host_member_record_t* m = host_member_by_name(frame, name);
    return m ? int64_t(m->start_offset) - int64_t(f->local_size) : -1;  // EBP-relative; -1: gone
  };
  // The probe's name arrives later, the function is analysed again and its locals grow
  // under the members: they stay where they are relative to EBP.
  ASSERT_TRUE(host_set_name(probe, "__chkstk", 0));
  ASSERT_TRUE(host_wait_for_analysis());
  f = host_function_at(a);
  EXPECT_EQ(uint32_t{f->local_size}, 0x2000u);
  EXPECT_EQ(offset_of("arg_0"), 8);
  EXPECT_EQ(offset_of("arg_4"), 12);
  EXPECT_EQ(host_struct_size(frame), 0x2000u + 16);

  // Now a local at EBP-0x10 and one at the bottom of the locals; the caller shrinks the
  // locals to 0x100 bytes: the bottom one has no place any more and goes.
  ASSERT_EQ(host_add_struct_member(frame, "var_10", 0x2000 - 0x10, kDword, nullptr, 4), 0);
  ASSERT_EQ(host_add_struct_member(frame, "var_2000", 0, kDword, nullptr, 4), 0);
  f->local_size = 0x100;
  ASSERT_TRUE(host_update_area(host_functions, f));
  EXPECT_EQ(offset_of("var_10"), -0x10);
  EXPECT_EQ(offset_of("arg_0"), 8);
  EXPECT_EQ(offset_of("var_2000"), -1);
  EXPECT_EQ(host_struct_size(frame), 0x100u + 16);
  // More saved registers: the arguments stay above the return address, the locals below EBP.
  f->saved_registers_size = 8;
  ASSERT_TRUE(host_update_area(host_functions, f));
  EXPECT_EQ(offset_of("var_10"), -0x10);
  EXPECT_EQ(offset_of("arg_0"), 12);
  EXPECT_EQ(offset_of("arg_4"), 16);
  // Analysed again, the function has its own sizes back, and the members follow.
  host_reanalyze_function(f, f->start, f->end, 1);
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(uint32_t{f->local_size}, 0x2000u);
  EXPECT_EQ(uint32_t{f->saved_registers_size}, 4u);
  EXPECT_EQ(offset_of("var_10"), -0x10);
  EXPECT_EQ(offset_of("arg_0"), 8);
  EXPECT_LT(host_struct_size(frame), 0x80000000u) << "never negative";
}

TEST_F(AnalysisTest, UndefiningTheFirstInstructionDeletesTheFunction) {
  const address_t a = kText + 0x740;
  ASSERT_NE(function_of(a, {0x90, 0x90, 0xC3}), nullptr);
  host_undefine_range(a + 1, 1, 0);
  ASSERT_NE(host_function_at(a), nullptr) << "a later instruction going leaves the function";
  host_undefine_range(a, 1, 0);
  EXPECT_EQ(host_function_at(a), nullptr);
}

TEST_F(AnalysisTest, InstructionsAreMadeOverUnexploredBytesOnly) {
  const address_t a = kText + 0x780;
  put(a, {0x83, 0xEC, 0x10, 0x6A, 0x01, 0xC3});
  EXPECT_EQ(host_create_insn(kData), 0) << "a data item";
  EXPECT_EQ(host_create_insn(kExtern), 0);
  EXPECT_EQ(host_create_insn(kText + 0xF00), 0) << "bytes without values";
  ASSERT_NE(host_create_insn(a), 0);
  EXPECT_EQ(host_item_end(a), a + 3) << "made at once";
  EXPECT_EQ(host_create_insn(a + 1), 0) << "inside the instruction";
  EXPECT_NE(host_create_insn(a), 0) << "already there";
  EXPECT_EQ(host_get_flags(a + 3) & HOST_FF_CLASS_MASK, 0u) << "the flow waits for the analysis";
  host_interrupt_analysis(1);
  EXPECT_FALSE(host_wait_for_analysis()) << "interrupted";
  EXPECT_FALSE(host_analysis_queue_empty()) << "the work is kept";
  ASSERT_TRUE(host_wait_for_analysis());
  EXPECT_EQ(host_get_flags(a + 3) & HOST_FF_CLASS_MASK, HOST_FF_CODE);
  EXPECT_EQ(host_get_flags(a + 5) & HOST_FF_CLASS_MASK, HOST_FF_CODE);
  EXPECT_EQ(host_function_at(a), nullptr) << "instructions alone make no function";
}

TEST_F(AnalysisTest, WalksKeepGoingWhileReferencesChange) {
  // Three references to the cell: two calls through it and a data offset.
  const address_t a = kText + 0x800;
  put(a, call_cell(kCell) + call_cell(kCell) + Bytes{0xC3});
  ASSERT_NE(host_add_function(a, NO_ADDRESS), 0);
  ASSERT_TRUE(host_wait_for_analysis());
  ASSERT_TRUE(host_add_xref(kData + 0x10, kCell, HOST_XREF_OFFSET));
  EXPECT_FALSE(host_add_xref(kData + 0x10, kCell, 0)) << "no such type";
  EXPECT_FALSE(host_add_xref(0x10, kCell, HOST_XREF_OFFSET)) << "from outside the program";

  std::vector<address_t> all, data, code;
  host_xref_walk_t w{};
  for (bool ok = host_first_xref_to(&w, kCell, HOST_XREF_ALL); ok; ok = host_next_xref_to(&w)) all.push_back(uint32_t{w.from});
  for (bool ok = host_first_xref_to(&w, kCell, HOST_XREF_DATA_ONLY); ok; ok = host_next_xref_to(&w)) data.push_back(uint32_t{w.from});
  for (bool ok = host_first_xref_to(&w, kExtern, HOST_XREF_CODE_ONLY); ok; ok = host_next_xref_to(&w)) code.push_back(uint32_t{w.from});
  EXPECT_EQ(all, (std::vector<address_t>{a, a + 6, kData + 0x10}));
  EXPECT_EQ(data, all) << "reading a cell is a data reference";
  EXPECT_EQ(code, (std::vector<address_t>{a, a + 6}));
  ASSERT_TRUE(host_first_xref_to(&w, kData + 0x10, HOST_XREF_CODE_ONLY) == false);

  // Deleting the reference under the cursor does not lose the walk.
  ASSERT_TRUE(host_first_xref_to(&w, kCell, HOST_XREF_FAR));
  ASSERT_TRUE(host_delete_xref(w.from, kCell));
  ASSERT_TRUE(host_next_xref_to(&w));
  EXPECT_EQ(uint32_t{w.from}, a + 6);
  ASSERT_TRUE(host_next_xref_to(&w));
  EXPECT_EQ(uint32_t{w.from}, kData + 0x10);
  EXPECT_TRUE(w.user);
  EXPECT_FALSE(host_next_xref_to(&w));
  EXPECT_FALSE(host_next_xref_to(&w)) << "a finished walk stays finished";
  EXPECT_FALSE(host_next_xref_to(nullptr));
  host_xref_walk_t blank{};
  EXPECT_FALSE(host_next_xref_to(&blank)) << "never started";

  // Undefining the code takes its references; the user's reference stays.
  host_undefine_range(a, 12, 0);
  EXPECT_TRUE(host_first_xref_to(&w, kCell, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.from}, kData + 0x10);
  EXPECT_FALSE(host_first_xref_to(&w, kExtern, HOST_XREF_FAR));
  EXPECT_FALSE(host_get_flags(kExtern) & HOST_FF_REF) << "nothing refers to it any more";
}

TEST_F(AnalysisTest, OffsetsInDataAndTheirReferenceInformation) {
  // A dword shown as an offset, with the operand information plug-ins attach.
  const address_t item = kData + 0x20;
  db().space().put_bytes(item, le32(kText + 0x10));
  const item_flags_t offset_flags = HOST_FF_DATA | HOST_DT_DWORD << 28 | HOST_REPR_OFFSET << 20;
  ASSERT_TRUE(host_create_data(item, offset_flags, 4, NO_NODE));
  host_operand_info_t oi{};
  oi.raw[0] = host_default_reference_type(item);
  const uint32_t none = NO_ADDRESS;
  std::memcpy(oi.raw + 5, &none, 4);
  ASSERT_TRUE(host_set_operand_info(item, 0, offset_flags, &oi));
  host_analyze_range(item, item + 4);
  ASSERT_TRUE(host_wait_for_analysis());
  host_xref_walk_t w{};
  ASSERT_TRUE(host_first_xref_to(&w, kText + 0x10, HOST_XREF_FAR));
  EXPECT_EQ(uint32_t{w.from}, item);
  EXPECT_EQ(w.type, HOST_XREF_OFFSET);

  host_reference_info_t ri{};
  ASSERT_TRUE(host_get_reference_info(item, 0, &ri));
  EXPECT_EQ(host_reference_target(item, &ri, host_get_dword(item)), kText + 0x10);
  EXPECT_FALSE(host_get_reference_info(item, 1, &ri)) << "operand 1 is no offset";
  EXPECT_FALSE(host_get_reference_info(kCell, 0, &ri)) << "a plain number";
  EXPECT_FALSE(host_get_reference_info(item, 0, nullptr));
  EXPECT_EQ(host_reference_target(item, nullptr, 5), NO_ADDRESS);
  EXPECT_EQ(host_default_reference_type(item), HOST_REF_OFF32);
}

// Analysing a range again redoes the stack of exactly the functions it overlaps: the one it
// starts in, those it covers, the one it ends in; not one that ends where it starts.
TEST_F(AnalysisTest, RangeAnalysisRedoesTheStackOfTheFunctionsItOverlaps) {
  // push 1; push 2; call [cell2]; ret, three times back to back.
  const Bytes body = Bytes{0x6A, 0x01, 0x6A, 0x02} + call_cell(kCell2) + Bytes{0xC3};
  const address_t n = address_t(body.size()), a = kText + 0x200, b = a + n, c = b + n, ret = 10;
  host_function_record_t* fa = function_of(a, body);
  host_function_record_t* fb = function_of(b, body);
  host_function_record_t* fc = function_of(c, body);
  ASSERT_TRUE(fa && fb && fc);
  ASSERT_EQ(fa->end, b);
  ASSERT_EQ(fb->end, c);
  struct Case {
    address_t start, end;
    uint32_t purged;
    signed_offset_t a, b, c;  // SP at each ret afterwards
  };
  const Case cases[] = {
      {b, b + 1, 4, -8, -4, -8},                 // starts where a ends
      {a + ret, b + 1, 8, 0, 0, -8},             // a's last byte and b's first
      {c + n, c + 0x40, 4, 0, 0, -8},            // behind every function
      {a - 0x10, c + 0x10, 4, -4, -4, -4},       // over all
  };
  for (const Case& k : cases) {
    set_purged(kExtern + 4, k.purged);
    host_analyze_range(k.start, k.end);
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(host_get_spd(fa, a + ret), k.a) << std::hex << k.start;
    EXPECT_EQ(host_get_spd(fb, b + ret), k.b) << std::hex << k.start;
    EXPECT_EQ(host_get_spd(fc, c + ret), k.c) << std::hex << k.start;
  }
}

// Code analysed once is not followed again for nothing; what its analysis read changing
// makes the next analysis of its range redo it.
TEST_F(AnalysisTest, AnalysingAgainRedoesInstructionsWhoseInputsChanged) {
  auto refs_from = [](address_t from) {
    std::vector<std::pair<address_t, uint8_t>> out;
    host_xref_walk_t w{};
    for (bool more = host_first_xref_from(&w, from, 0); more; more = host_next_xref_from(&w))
      out.emplace_back(w.to, w.type);
    return out;
  };
  using Refs = std::vector<std::pair<address_t, uint8_t>>;
  struct Case {
    const char* what;
    void (*change)(address_t a);
    address_t read;  // what the mov at a reads afterwards
  };
  const Case cases[] = {
      {"bytes of the instruction", [](address_t a) { db().space().put_bytes(a + 1, le32(kData + 0x0C)); }, kData + 0x0C},
      {"its reference deleted", [](address_t a) { host_delete_xref(a, kData + 8); }, kData + 8},
      {"the next instruction undefined", [](address_t a) { host_undefine_range(a + 5, 1, 0); }, kData + 8},
  };
  address_t a = kText + 0x300;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    put(a, Bytes{0xA1} + le32(kData + 8) + Bytes{0x90, 0xC3});  // mov eax, [kData+8]; nop; ret
    ASSERT_EQ(host_create_insn(a), 1);
    ASSERT_TRUE(host_wait_for_analysis());
    ASSERT_EQ(refs_from(a), (Refs{{kData + 8, HOST_XREF_READ}}));
    k.change(a);
    host_analyze_range(a, a + 1);
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(refs_from(a), (Refs{{k.read, HOST_XREF_READ}}));
    EXPECT_EQ(host_get_flags(a + 5) & HOST_FF_CLASS_MASK, HOST_FF_CODE);
    EXPECT_EQ(host_get_flags(a + 6) & HOST_FF_CLASS_MASK, HOST_FF_CODE);
    a += 0x20;
  }
}

// The marks of code with nothing left to analyse hold for the segments they were made with:
// a segment changed between two analyses makes the next one redo the code.
TEST_F(AnalysisTest, ASegmentChangedBetweenAnalysesRedoesTheCodeThatReadIt) {
  auto refs_from = [](address_t from) {
    std::vector<address_t> out;
    host_xref_walk_t w{};
    for (bool more = host_first_xref_from(&w, from, 0); more; more = host_next_xref_from(&w)) out.push_back(w.to);
    return out;
  };
  const address_t a = kText + 0x400;
  put(a, Bytes{0xA1} + le32(kData + 0x0C) + Bytes{0x90, 0xC3});  // mov eax, [kData+0xC]; nop; ret
  ASSERT_EQ(host_create_insn(a), 1);
  ASSERT_TRUE(host_wait_for_analysis());
  ASSERT_EQ(refs_from(a), std::vector<address_t>{kData + 0x0C});
  uint32_t& data_end = db().segment_at(kData)->record.end;
  const uint32_t end = data_end;
  for (const uint32_t changed : {kData + 8, end}) {
    SCOPED_TRACE(changed);
    data_end = changed;
    host_analyze_range(a, a + 1);
    ASSERT_TRUE(host_wait_for_analysis());
    EXPECT_EQ(refs_from(a), changed == end ? std::vector<address_t>{kData + 0x0C} : std::vector<address_t>{});
  }
}

}  // namespace
