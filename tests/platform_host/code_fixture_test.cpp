// The analysis on real programs (built from tests/fixtures): functions found from the entry
// point, calls through import cells, SP deltas of __stdcall, __fastcall and __cdecl calls in
// optimised and unoptimised code, the purged-bytes fix a plug-in makes afterwards, and the
// frames of the prologues Visual Studio and its runtime emit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_names.h"
#include "zelk/host_nodes.h"
#include "zelk/host_session.h"

namespace {

using zelk::db;

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + ".exe";
}

std::string name_of(address_t ea) {
  char buf[512] = {};
  return host_get_name(NO_ADDRESS, ea, buf, sizeof buf) ? std::string(buf) : std::string();
}

// Loads the program and runs the auto-analysis from its entry point.
address_t load_and_analyse(const std::string& name) {
  zelk::LoadResult r = zelk::load_pe_file(fixture(name));
  EXPECT_TRUE(r.ok) << r.error;
  if (!r.ok || db().entries().empty()) return NO_ADDRESS;
  address_t entry = db().entries().front().ea;
  host_queue_function(entry);
  EXPECT_TRUE(host_wait_for_analysis());
  return entry;
}

std::vector<address_t> heads(const host_function_record_t* f) {
  std::vector<address_t> out;
  for (address_t a = f->start; a < f->end && a != NO_ADDRESS; a = host_next_head(a, f->end)) out.push_back(a);
  return out;
}

// The instructions of f of one type.
std::vector<address_t> insns_of(const host_function_record_t* f, uint16_t instruction_type) {
  std::vector<address_t> out;
  for (address_t a : heads(f))
    if (host_decode_insn(a) > 0 && host_decoded_insn.instruction_type == instruction_type) out.push_back(a);
  return out;
}

// Direct call targets of f, in the order of the calls.
std::vector<address_t> callees(const host_function_record_t* f) {
  std::vector<address_t> out;
  for (address_t a : insns_of(f, HOST_INSN_CALL)) {
    host_decode_insn(a);
    out.push_back(host_decoded_insn.ops[0].addr);
  }
  return out;
}

// What a plug-in does for an import that pops `purged` bytes: the value at the import's
// node, and a user SP change after every call of it (unless the host has that change
// already).
void fix_import(address_t import, uint32_t purged) {
  uint32_t stored = purged + 1;
  host_node_set_value(import, 15, &stored, 4, 'A');
  host_xref_walk_t w{};
  for (bool ok = host_first_xref_to(&w, import, 1); ok; ok = host_next_xref_to(&w)) {
    if ((host_get_flags(w.from) & HOST_FF_CLASS_MASK) != HOST_FF_CODE || !host_is_call_insn(w.from)) continue;
    host_function_record_t* f = host_function_at(w.from);
    if (!f) continue;
    address_t after = host_item_end(w.from);
    if (host_get_sp_delta(f, after) != static_cast<signed_offset_t>(purged)) host_add_user_sp_change(after, purged);
  }
}

// The external definition an import cell leads to.
address_t import_named(const std::string& name) {
  address_t ea = host_name_address(name.c_str());
  EXPECT_NE(ea, NO_ADDRESS) << name;
  EXPECT_EQ(host_segment_type_at(ea), HOST_SEG_XTRN) << name;
  return ea;
}

TEST(CodeOnSample, EntryFunctionCalleeAndImportCall) {
  const address_t entry = load_and_analyse("sample");
  ASSERT_NE(entry, NO_ADDRESS);
  host_function_record_t* f = host_function_at(entry);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(uint32_t{f->start}, entry);
  std::vector<address_t> rets = insns_of(f, HOST_INSN_RET);
  ASSERT_EQ(rets.size(), 1u);
  EXPECT_EQ(host_item_end(rets[0]), uint32_t{f->end}) << "the function ends after its ret";
  EXPECT_TRUE(f->flags & HOST_FUNC_FRAME);
  EXPECT_EQ(uint32_t{f->local_size}, 16u);
  EXPECT_EQ(uint32_t{f->saved_registers_size}, 4u);

  // add3 (__stdcall, three ints) is a function of its own, found at the call target.
  std::vector<address_t> calls = insns_of(f, HOST_INSN_CALL);
  ASSERT_EQ(calls.size(), 1u);
  host_decode_insn(calls[0]);
  host_function_record_t* add3 = host_function_at(host_decoded_insn.ops[0].addr);
  ASSERT_NE(add3, nullptr);
  EXPECT_EQ(uint32_t{add3->start}, host_decoded_insn.ops[0].addr);
  EXPECT_EQ(uint32_t{add3->purged_bytes}, 12u);
  EXPECT_EQ(host_get_sp_delta(f, host_item_end(calls[0])), 12);

  // ext_add is called through its import cell: the cell is read, the import is called.
  std::vector<address_t> icalls = insns_of(f, HOST_INSN_CALLI);
  ASSERT_EQ(icalls.size(), 1u);
  ASSERT_GT(host_decode_insn(icalls[0]), 0);
  const host_insn_operand_t& op = host_decoded_insn.ops[0];
  ASSERT_EQ(op.type, HOST_OP_MEM);
  EXPECT_TRUE(host_insn_has_feature(host_decoded_insn.instruction_type, HOST_CF_JUMP));
  const address_t cell = op.addr;
  EXPECT_EQ(name_of(cell).rfind("__imp_", 0), 0u) << name_of(cell);
  host_xref_walk_t w{};
  ASSERT_TRUE(host_first_xref_to(&w, cell, 1));
  EXPECT_EQ(uint32_t{w.from}, icalls[0]);
  EXPECT_EQ(w.type, HOST_XREF_READ);
  const address_t ext_add = import_named(name_of(cell).substr(6));
  ASSERT_TRUE(host_first_xref_to(&w, ext_add, 1));
  EXPECT_EQ(uint32_t{w.from}, icalls[0]);
  EXPECT_EQ(w.type, HOST_XREF_CALL);
  EXPECT_TRUE(host_get_flags(ext_add) & HOST_FF_REF);

  // Nothing tells the host that ext_add pops 8 bytes: SP is 8 too low at the ret.
  EXPECT_EQ(host_get_sp_delta(f, host_item_end(icalls[0])), 0);
  EXPECT_EQ(host_get_spd(f, rets[0]), -8);
  fix_import(ext_add, 8);
  EXPECT_EQ(host_get_sp_delta(f, host_item_end(icalls[0])), 8);
  EXPECT_EQ(host_get_spd(f, rets[0]), 0);
  // The host now knows the purged bytes itself; re-analysed, the function stays balanced
  // (the user's change replaces the computed one) and a second fix adds nothing.
  host_reanalyze_function(f, f->start, f->end, 1);
  ASSERT_TRUE(host_wait_for_analysis());
  fix_import(ext_add, 8);
  EXPECT_EQ(host_get_spd(f, rets[0]), 0);

  std::ostringstream text;
  zelk::dump_database(text, zelk::DumpFormat::text);
  char line[64];
  std::snprintf(line, sizeof line, "sp change at %08X  +8  user", host_item_end(icalls[0]));
  EXPECT_NE(text.str().find(line), std::string::npos) << text.str();
  std::snprintf(line, sizeof line, "sp change at %08X  +12  call", host_item_end(calls[0]));
  EXPECT_NE(text.str().find(line), std::string::npos);
  std::ostringstream json;
  zelk::dump_database(json, zelk::DumpFormat::json);
  EXPECT_NE(json.str().find("\"sp_changes\""), std::string::npos);
  EXPECT_NE(json.str().find("\"xrefs\""), std::string::npos);
}

TEST(CodeOnStdcalls, EveryFunctionEndsWithTheStackWhereItBegan) {
  const address_t entry = load_and_analyse("stdcalls");
  ASSERT_NE(entry, NO_ADDRESS);
  host_function_record_t* main_fn = host_function_at(entry);
  ASSERT_NE(main_fn, nullptr);
  std::vector<address_t> top = callees(main_fn);
  ASSERT_EQ(top.size(), 2u) << "calls_unopt and calls_opt";

  // The callees of both, in the order of the calls: std4 (pops 16), the thunk of imp_std3,
  // fast4 (pops the two stack arguments: 8), cdecl2 (pops nothing).
  for (address_t caller : top) {
    SCOPED_TRACE(caller);
    host_function_record_t* c = host_function_at(caller);
    ASSERT_NE(c, nullptr);
    std::vector<address_t> targets = callees(c);
    ASSERT_EQ(targets.size(), 4u);
    std::vector<uint32_t> purged;
    for (address_t t : targets) {
      host_function_record_t* g = host_function_at(t);
      ASSERT_NE(g, nullptr);
      ASSERT_EQ(uint32_t{g->start}, t);
      purged.push_back(uint32_t{g->purged_bytes});
    }
    EXPECT_EQ(purged, (std::vector<uint32_t>{16, 0, 8, 0}));
    host_function_record_t* thunk = host_function_at(targets[1]);
    EXPECT_TRUE(thunk->flags & HOST_FUNC_THUNK);
    EXPECT_EQ(host_item_end(thunk->start), uint32_t{thunk->end}) << "one jump";
    EXPECT_EQ(insns_of(c, HOST_INSN_CALLI).size(), 2u) << "imp_std2 and imp_cdecl through their cells";
  }

  // Once the purged bytes of the imports are known, every ret of every function sees SP
  // at its value on entry.
  const std::map<std::string, uint32_t> imports = {{"imp_std2", 8}, {"imp_std3", 12}, {"imp_cdecl", 0}};
  for (const auto& [name, purged] : imports) fix_import(import_named(name), purged);
  size_t functions = host_area_count(host_functions), rets = 0;
  EXPECT_GE(functions, 10u);
  for (uint32_t i = 0; i < functions; ++i) {
    auto* f = static_cast<host_function_record_t*>(host_area_by_index(host_functions, i));
    ASSERT_NE(f, nullptr);
    for (address_t r : insns_of(f, HOST_INSN_RET)) {
      EXPECT_EQ(host_get_spd(f, r), 0) << "ret at " << std::hex << r;
      ++rets;
    }
  }
  EXPECT_GE(rets, 9u);
}

// One function of the prologues fixture: what its frame is, the SP at its prologue's end
// (the `mov ecx, 0x11111111` it is marked with), and the names the routines it calls (in
// the order of the calls) get in the second round.
struct PrologueCase {
  const char* what;
  bool frame_pointer;
  uint32_t local_size;
  uint16_t saved_registers_size;
  signed_offset_t at_mark;
  std::vector<const char*> callee_names;
  bool rets_balanced = true;  // SP back at 0 at every ret
};

address_t prologue_mark(const host_function_record_t* f) {
  for (address_t a : heads(f))
    if (host_decode_insn(a) > 0 && host_decoded_insn.instruction_type == HOST_INSN_MOV &&
        host_decoded_insn.ops[1].type == HOST_OP_IMM && host_decoded_insn.ops[1].value == 0x11111111)
      return a;
  return NO_ADDRESS;
}

void expect_frames(const std::vector<address_t>& functions, const std::vector<PrologueCase>& cases) {
  ASSERT_EQ(functions.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const PrologueCase& c = cases[i];
    SCOPED_TRACE(c.what);
    host_function_record_t* f = host_function_at(functions[i]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((f->flags & HOST_FUNC_FRAME) != 0, c.frame_pointer);
    EXPECT_EQ(uint32_t{f->local_size}, c.local_size);
    EXPECT_EQ(uint32_t{f->saved_registers_size}, c.saved_registers_size);
    const address_t mark = prologue_mark(f);
    ASSERT_NE(mark, NO_ADDRESS);
    EXPECT_EQ(host_get_spd(f, mark), c.at_mark);
    if (c.rets_balanced) {
      for (address_t r : insns_of(f, HOST_INSN_RET)) EXPECT_EQ(host_get_spd(f, r), 0) << "ret at " << std::hex << r;
    }
  }
}

TEST(CodeOnPrologues, FramesOfVisualStudioProloguesAndHelpersByBodyThenByName) {
  const address_t entry = load_and_analyse("prologues");
  ASSERT_NE(entry, NO_ADDRESS);
  const std::vector<address_t> functions = callees(host_function_at(entry));
  // The helpers take N, the word pushed before the call: __SEH_prolog4 leaves EBP at the
  // slot of N and locals of 16 + N (the SEH record), __EH_prolog3 12 + N, _EH_prolog 12
  // (its caller allocates the rest); the saves and a cookie lie below the locals.
  std::vector<PrologueCase> cases = {
      {"push ebp; mov ebp, esp (8B EC); sub esp, 0x10", true, 0x10, 4, -0x14, {}},
      {"push ebp; mov ebp, esp (89 E5); push ecx", true, 4, 4, -8, {}},
      {"mov edi, edi; push ebp; mov ebp, esp; sub esp, 0x20; push ebx; push esi; push edi", true, 0x20, 4, -0x30, {}},
      {"mov edi, edi; push esi", false, 0, 4, -4, {}},
      {"enter 0x18, 0; push esi", true, 0x18, 4, -0x20, {}},
      {"push ebp; mov ebp, esp; push esi; and esp, -16; sub esp, 0x20", true, 0x24, 4, -0x28, {}},
      {"push ebx; mov ebx, esp; ...; and esp, -16; add esp, 4; push ebp; ...; mov ebp, esp; sub esp, 0x28",
       true, 0x28, 4, -0x34, {}},
      {"push ebp; mov ebp, esp; push -2; push; push; push fs:[0]; sub esp, 8", true, 0x18, 4, -0x28, {}},
      {"push 0x10; push handler; call __SEH_prolog4", true, 16 + 0x10, 4, -(36 + 0x10), {"__SEH_prolog4", "__SEH_epilog4"}},
      {"push 0x14; mov eax, handler; call __EH_prolog3", true, 12 + 0x14, 4, -(32 + 0x14), {"__EH_prolog3", "__EH_epilog3"}},
      {"push 0x18; mov eax, handler; call __EH_prolog3_catch_GS", true, 12 + 0x18, 4, -(32 + 0x18),
       {"__EH_prolog3_catch_GS", nullptr}},
      {"mov eax, handler; call _EH_prolog; sub esp, 0x10", true, 12 + 0x10, 4, -(16 + 0x10 + 12), {"__EH_prolog"}},
      {"push ebp; mov ebp, esp; mov eax, 0x2000; call __chkstk", true, 0x2000, 4, -0x2004, {"__chkstk"}},
      {"mov eax, 0x1800; call __alloca_probe_16; push esi", true, 0x1800, 4, -0x1808, {"__alloca_probe_16"}},
      {"push esi; mov eax, 0x3000; call clang's _chkstk", true, 0x3004, 4, -0x3008, {"_chkstk"}},
      // Until it is named, nothing undoes what the caller pushed: SP is off at the ret.
      {"push 8; push handler; call <a helper whose body says nothing>", false, 0, 0, -8, {"__SEH_prolog4_GS", nullptr},
       false},
      {"push esi; push edi; sub esp, 0x10 (no frame pointer)", false, 0x10, 8, -0x18, {}},
  };
  expect_frames(functions, cases);

  // The names arrive later (a plug-in reads them from the PDB): the callers are analysed
  // again; what the bodies said stands, and the opaque helper is now known by its name.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<address_t> targets = callees(host_function_at(functions[i]));
    ASSERT_GE(targets.size(), cases[i].callee_names.size()) << cases[i].what;
    for (size_t k = 0; k < cases[i].callee_names.size(); ++k) {
      const char* name = cases[i].callee_names[k];
      if (!name) continue;
      ASSERT_TRUE(host_set_name(targets[k], name, 0)) << name;
    }
  }
  ASSERT_TRUE(host_wait_for_analysis());
  cases[15].frame_pointer = true;
  cases[15].local_size = 16 + 8;
  cases[15].saved_registers_size = 4;
  cases[15].at_mark = -(36 + 8);
  cases[15].rets_balanced = true;
  expect_frames(functions, cases);
}

TEST(CodeOnStdcalls, LoadingAgainStartsFromNothing) {
  ASSERT_NE(load_and_analyse("stdcalls"), NO_ADDRESS);
  ASSERT_GT(host_area_count(host_functions), 0u);
  ASSERT_TRUE(host_add_user_sp_change(db().entries().front().ea + 1, 4));
  zelk::new_database();
  EXPECT_EQ(host_area_count(host_functions), 0u);
  EXPECT_TRUE(host_analysis_queue_empty());
  signed_offset_t d;
  EXPECT_FALSE(host_get_user_sp_change(0x401001, &d));
  host_xref_walk_t w{};
  EXPECT_FALSE(host_first_xref_from(&w, 0x401000, 0));
}

}  // namespace
