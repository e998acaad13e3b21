// Switches compiled to jump tables: the cases an indirect jump goes to.
//
// The forms compilers write for x86:
//   jmp dword ptr [table + index*4]            (clang -O2, Visual Studio)
//   mov reg, dword ptr [table + index*4]
//   jmp reg                                    (clang -O0, hand-written memcpy)
// each optionally after a byte-index table that maps the case value to an entry
// (movzx index, byte ptr [index_table + value]: Visual Studio's sparse switches). The number
// of entries comes from the bound check before the jump: cmp value, N / ja default (or jae,
// or sub value, N at -O0), or and index, mask. The compare may be parted from its ja by
// instructions that keep the flags, test the register the index was copied from, keep N in a
// register, or lie where a jump comes from (cmp value, N / jbe to the table's code; a jmp to it
// after ja default). With no compare, an index zero-extended from a byte gives 256 entries at
// most, and such a table also ends where something else is referred to. When the jump's own
// block shows no bound, the blocks that reach it are walked back while nothing but a copy
// writes the index: every path must pass a compare (the compiler checked the bound once,
// before an if whose arms join at the jump). A jump with no bound found has no table of its
// own: an unbounded read would run into whatever follows the table.
//
// The entries are read until the first one that cannot be a case of the jump (outside its
// segment, into data, bytes that do not decode), and never more than kMaxEntries. A compare
// that allows more (a dense switch of thousands of cases) holds when the table is taken
// whole: inside its segment, over no other item, every entry a case in the jump's function.
// The tables are made data items (dword offsets, bytes for an index table), and the cases
// become code references of the jump. Every jump through a table (switch heads the compiler
// duplicated) gets all of the table's cases, also a copy whose own bound is narrower or not
// seen.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "zelk/host_code.h"

namespace zelk::code {

// A table found behind an indirect jump.
struct JumpTable {
  address_t table = NO_ADDRESS;        // the dword entries
  uint32_t entry_count = 0;
  address_t index_table = NO_ADDRESS;  // the byte entries, NO_ADDRESS when none
  uint32_t index_count = 0;
  std::vector<address_t> targets;      // the cases, each once, in address order
};

// The table behind the indirect jump at ea (decoded as jump), read from the bytes and the
// instructions made before it; entry_count 0 when there is none (table still names what the
// jump reads, NO_ADDRESS when it reads no table).
JumpTable read_jump_table(address_t ea, const host_decoded_insn_t& jump);

class JumpTables {
 public:
  static constexpr uint32_t kMaxEntries = 4096;

  // The cases of the indirect jump at ea (decoded as jump): empty when it goes through no
  // table. A table found the first time is made data. The span holds until the next call
  // for the same jump or clear().
  std::span<const address_t> cases_of(address_t ea, const host_decoded_insn_t& jump);
  // The end of the table items that begin in [ea, ea + 4) (a table after alignment), and
  // of the tables right behind those; ea when none begins there.
  uint64_t end_of_tables_at(uint64_t ea) const;
  // The end of the table that begins at ea (read behind a jump or marked), ea when none:
  // code made over a function's range leaves [ea, end) alone.
  uint64_t end_of_table_starting_at(address_t ea) const;
  // A table the debug information places at ea, inside the code of the function holding ea:
  // its dword entries while they are addresses of that function, else the bytes that index
  // the table right before it. Made data over whatever instructions lie there (what the
  // debug information says wins over the host's guess) and known from then on; a table
  // known already is made data again. False when ea holds no such table.
  bool mark_table(address_t ea);
  void clear();

 private:
  struct Found {
    uint64_t generation;
    std::vector<address_t> targets;
  };
  // Tables by jump, kept while the bytes they were read from stay: the jump is analysed
  // again each time its code is.
  std::unordered_map<address_t, Found> by_jump_;
  // The cases by table, with the jumps read through it: duplicated switch heads share one
  // table, and each goes to all of its cases.
  struct Shared {
    uint64_t generation = 0;
    uint32_t entry_count = 0;
    std::vector<address_t> targets;
    std::vector<address_t> jumps;
  };
  std::unordered_map<address_t, Shared> by_table_;
  // Start and end of every table made, ordered by start: the function maker asks for the
  // tables at an address at every gap it meets.
  struct Range {
    address_t start;
    uint64_t end;
    bool index = false;  // byte entries
  };
  std::vector<Range> table_ranges_;
  void add_range(address_t start, uint64_t end, bool index);
};

JumpTables& jump_tables();

}  // namespace zelk::code
