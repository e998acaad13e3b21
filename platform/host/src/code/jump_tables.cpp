#include "code/jump_tables.h"

#include <algorithm>
#include <optional>

#include "code/auto_analysis.h"
#include "code/code_flow.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/x86_decoder.h"
#include "code/xref_table.h"
#include "database/database.h"

namespace zelk::code {

namespace {

// How far back from the jump the table load, the index table and the bound check are
// looked for: compilers keep them together, a few instructions apart.
constexpr int kMaxLookBack = 24;

// The 32-bit register a register operand is part of (al, ax and eax are eax).
uint16_t full_register(uint16_t reg) {
  if (reg >= HOST_R_AL && reg <= HOST_R_BL) return uint16_t(HOST_R_EAX + (reg - HOST_R_AL));
  if (reg >= HOST_R_AH && reg <= HOST_R_BH) return uint16_t(HOST_R_EAX + (reg - HOST_R_AH));
  return reg;
}

bool is_part_of_register(const host_insn_operand_t& op, uint16_t reg) {
  return op.type == HOST_OP_REG && full_register(op.reg) == reg;
}

// [table + index*4] with no base register: the table's address and the index register.
struct TableAccess {
  address_t table = NO_ADDRESS;
  uint16_t index = HOST_R_NONE;
};
std::optional<TableAccess> table_access(const host_insn_operand_t& op) {
  if (op.type != HOST_OP_DISPL || op.reg != HOST_R_NONE || op.index_reg == HOST_INDEX_NONE || op.scale != 4 ||
      op.dtype != HOST_OPW_DWORD)
    return std::nullopt;
  return TableAccess{op.addr, full_register(op.index_reg)};
}

// byte ptr [index_table + reg]: the table and the register.
std::optional<TableAccess> index_access(const host_insn_operand_t& op) {
  if (op.type != HOST_OP_DISPL || op.dtype != HOST_OPW_BYTE) return std::nullopt;
  if (op.reg != HOST_R_NONE && op.index_reg == HOST_INDEX_NONE) return TableAccess{op.addr, full_register(op.reg)};
  if (op.reg == HOST_R_NONE && op.index_reg != HOST_INDEX_NONE && op.scale == 1)
    return TableAccess{op.addr, full_register(op.index_reg)};
  return std::nullopt;
}

// The condition of the conditional jump at ea (the low nibble of its opcode), -1 for none.
int condition_of(address_t ea) {
  uint8_t b[2];
  const size_t n = db().space().get_bytes(ea, b);
  if (n >= 1 && b[0] >= 0x70 && b[0] <= 0x7F) return b[0] & 0xF;
  if (n == 2 && b[0] == 0x0F && b[1] >= 0x80 && b[1] <= 0x8F) return b[1] & 0xF;
  return -1;
}
constexpr int kBelow = 0x2, kAboveOrEqual = 0x3, kEqual = 0x4, kNotEqual = 0x5, kBelowOrEqual = 0x6, kAbove = 0x7;

// How many instructions may part a bound check from its conditional jump (a register spilled
// or an argument stored between them), and the jumps that lead to a check from elsewhere.
constexpr int kMaxBetween = 4;

// Instructions that leave the flags as they are.
bool keeps_flags(uint16_t type) {
  switch (type) {
    case HOST_INSN_MOV: case HOST_INSN_MOVZX: case HOST_INSN_MOVSX: case HOST_INSN_LEA: case HOST_INSN_PUSH:
    case HOST_INSN_POP: case HOST_INSN_NOP: case HOST_INSN_NOT: case HOST_INSN_XCHG: case HOST_INSN_BSWAP:
      return true;
    default:
      return false;
  }
}

// The bit of a general register in a set of them; 0 for other operands.
uint32_t register_bit(const host_insn_operand_t& op) {
  if (op.type != HOST_OP_REG) return 0;
  const uint16_t reg = full_register(op.reg);
  return reg <= HOST_R_EDI ? 1u << reg : 0;
}

// The immediate `limit` of the bound check, cut to the compared operand's width (cmp bl, 0xF6
// holds -10 sign-extended); nullopt when the check compares with no constant.
std::optional<uint64_t> check_limit(const host_decoded_insn_t& check, address_t at) {
  if (check.ops[0].type == HOST_OP_IMM) return std::nullopt;
  uint64_t limit;
  if (check.ops[1].type == HOST_OP_IMM) {
    limit = check.ops[1].value;
  } else if (check.ops[1].type == HOST_OP_REG && check.instruction_type == HOST_INSN_CMP) {
    // A limit kept in a register: the constant it was loaded with right before.
    const uint16_t reg = full_register(check.ops[1].reg);
    host_decoded_insn_t d;
    address_t a = at;
    for (int step = 0;; ++step) {
      a = insn_falling_into(a);
      if (step == kMaxLookBack || a == NO_ADDRESS || decode_at(a, d) <= 0) return std::nullopt;
      if (!(features_of(d.instruction_type) & HOST_CF_CHG1) || !is_part_of_register(d.ops[0], reg)) continue;
      if (d.instruction_type != HOST_INSN_MOV || d.ops[1].type != HOST_OP_IMM) return std::nullopt;
      limit = d.ops[1].value;
      break;
    }
  } else {
    return std::nullopt;
  }
  if (check.ops[0].dtype == HOST_OPW_BYTE) limit &= 0xFF;
  if (check.ops[0].dtype == HOST_OPW_WORD) limit &= 0xFFFF;
  return limit;
}

// The entries the bound check cmp/sub value, limit before the conditional jump with the
// condition allows: ja default leaves 0..limit, jae default 0..limit-1, and the jumps to the
// table's code the same (jbe, jb); 0 when it bounds nothing.
uint32_t bounded_count(const host_decoded_insn_t& check, address_t at, int condition) {
  if (check.instruction_type != HOST_INSN_CMP && check.instruction_type != HOST_INSN_SUB) return 0;
  const auto limit = check_limit(check, at);
  if (!limit) return 0;
  const bool inclusive = condition == kAbove || condition == kBelowOrEqual;
  const bool exclusive = condition == kAboveOrEqual || condition == kBelow;
  const uint64_t count = inclusive ? *limit + 1 : exclusive ? *limit : 0;
  // An explicit bound holds past kMaxEntries: read_jump_table checks such a table whole.
  return count <= 0xFFFFFFFFu ? static_cast<uint32_t>(count) : 0;
}

// True when the register `checked` holds the same value as `value` at the check at `at`: it is
// that register, or one copied to or from it before the check.
bool holds_value(address_t at, uint16_t checked, uint16_t value) {
  if (checked == value) return true;
  host_decoded_insn_t d;
  address_t a = at;
  for (int step = 0; step < kMaxLookBack; ++step) {
    a = insn_falling_into(a);
    if (a == NO_ADDRESS || decode_at(a, d) <= 0) return false;
    if (features_of(d.instruction_type) & HOST_CF_CALL) return false;
    const bool writes = (features_of(d.instruction_type) & HOST_CF_CHG1) &&
                        (is_part_of_register(d.ops[0], checked) || is_part_of_register(d.ops[0], value));
    if (!writes) continue;
    if (d.ops[1].type != HOST_OP_REG) return false;
    // The value copied from the compared register, also zero- or sign-extended from it (movzx
    // eax, cl; cmp cl, 3): a bound of the register's low part is the value's.
    if (is_part_of_register(d.ops[0], value))
      return full_register(d.ops[1].reg) == checked &&
             (d.instruction_type == HOST_INSN_MOV || d.instruction_type == HOST_INSN_MOVZX ||
              d.instruction_type == HOST_INSN_MOVSX);
    return d.instruction_type == HOST_INSN_MOV && full_register(d.ops[1].reg) == value;
  }
  return false;
}

// The bound the conditional jump at jcc (with the condition) puts on value: its check is the
// last instruction before it that sets the flags, of the value, or of the stack slot it was
// reloaded from (-O0), with no write of the compared register between them.
uint32_t bound_of_check(address_t jcc, int condition, uint16_t value) {
  host_decoded_insn_t check;
  uint32_t written = 0;
  address_t c = jcc;
  for (int step = 0;; ++step) {
    c = insn_falling_into(c);
    if (c == NO_ADDRESS || decode_at(c, check) <= 0) return 0;
    if (!keeps_flags(check.instruction_type)) break;
    if (step == kMaxBetween) return 0;
    if (features_of(check.instruction_type) & HOST_CF_CHG1) written |= register_bit(check.ops[0]);
    if (check.instruction_type == HOST_INSN_XCHG || check.instruction_type == HOST_INSN_POP)
      written |= register_bit(check.ops[1]) | register_bit(check.ops[0]);
  }
  if (value <= HOST_R_EDI && (written & 1u << value)) return 0;
  if (check.ops[0].type == HOST_OP_REG) {
    const uint16_t checked = full_register(check.ops[0].reg);
    if ((written & register_bit(check.ops[0])) || !holds_value(c, checked, value)) return 0;
  }
  return bounded_count(check, c, condition);
}

// What the look-back from the jump learns.
struct TableShape {
  TableAccess access;
  address_t index_table = NO_ADDRESS;
  uint32_t bound = 0;  // entries of the first table the value indexes (the index table when there is one)
  // Set when no check was found but the index is a byte zero-extended right before its use:
  // 256 entries at most, the table ends where another item is referred to.
  bool byte_index = false;
};

// The block that holds the jump begins at `from`, which no instruction falls into: a check
// that only one jump leads to it from elsewhere (jbe to the table's code after cmp value,
// limit), or the jump to it after a ja default, bounds the value. The jump's address, with the
// bound when the jump is the check's.
struct Reached {
  address_t jump = NO_ADDRESS;
  uint32_t bound = 0;
};
Reached reached_by_jump(address_t from, uint16_t value) {
  Reached out;
  int jumps = 0;
  xrefs().walk_to(from, [&](const Xref& x) {
    if (x.type != HOST_XREF_JUMP) return true;
    out.jump = x.from;
    return ++jumps < 2;
  });
  if (jumps != 1) return {};
  host_decoded_insn_t d;
  if (decode_at(out.jump, d) <= 0) return {};
  if (d.instruction_type == HOST_INSN_JMP) return out;
  if (d.instruction_type != HOST_INSN_JCC) return {};
  const int condition = condition_of(out.jump);
  if (condition != kBelowOrEqual && condition != kBelow) return {};
  out.bound = bound_of_check(out.jump, condition, value);
  return out.bound ? out : Reached{};
}

// Walks back from the instruction before `from` for the index table and the bound of the
// value in `value`.
void find_bound(address_t from, uint16_t value, TableShape& shape) {
  host_decoded_insn_t d;
  address_t a = from;
  bool moved_by_constant = false;
  bool followed_jump = false;
  for (int step = 0; step < kMaxLookBack; ++step) {
    const address_t before = insn_ending_at(a);
    if (before == NO_ADDRESS || decode_at(before, d) <= 0 || (features_of(d.instruction_type) & HOST_CF_STOP)) {
      if (followed_jump) return;
      followed_jump = true;
      const Reached r = reached_by_jump(a, value);
      if (r.bound) shape.bound = r.bound;
      if (r.jump == NO_ADDRESS || r.bound) return;
      a = r.jump;
      continue;
    }
    a = before;
    const uint16_t type = d.instruction_type;
    const uint32_t features = features_of(type);
    if (features & HOST_CF_CALL) return;
    if (type == HOST_INSN_JCC) {
      const int condition = condition_of(a);
      if (condition == kAbove || condition == kAboveOrEqual) {
        shape.bound = bound_of_check(a, condition, value);
        return;
      }
      // Tests for a case handled apart (je) may come between the bound and the jump; any
      // other test leaves the value unbounded.
      if (condition == kEqual || condition == kNotEqual) continue;
      return;
    }
    if (!(features & HOST_CF_CHG1) || !is_part_of_register(d.ops[0], value)) continue;
    if (type == HOST_INSN_MOVZX && shape.index_table == NO_ADDRESS) {
      const auto index = index_access(d.ops[1]);
      if (index && db().segment_at(index->table)) {
        shape.index_table = index->table;
        shape.byte_index = false;
        value = index->index;
        continue;
      }
    }
    if (type == HOST_INSN_MOVZX && d.ops[1].dtype == HOST_OPW_BYTE && !moved_by_constant) shape.byte_index = true;
    if (type == HOST_INSN_AND && d.ops[1].type == HOST_OP_IMM && d.ops[1].value < JumpTables::kMaxEntries) {
      shape.bound = d.ops[1].value + 1;
      return;
    }
    // A value moved from elsewhere (reloaded from its stack slot at -O0, copied from
    // another register) or moved by a constant (sub value, lowest case) keeps its bound
    // check, which lies further back.
    if ((type == HOST_INSN_MOV || type == HOST_INSN_MOVZX || type == HOST_INSN_MOVSX) && d.ops[1].type == HOST_OP_REG) {
      value = full_register(d.ops[1].reg);
      continue;
    }
    if (type == HOST_INSN_MOV || type == HOST_INSN_MOVZX || type == HOST_INSN_MOVSX) continue;
    if ((type == HOST_INSN_ADD || type == HOST_INSN_SUB) && d.ops[1].type == HOST_OP_IMM) {
      moved_by_constant = true;
      continue;
    }
    return;
  }
}

// The walk over the blocks before a jump for a bound that lies further back than the jump's
// own block: the instructions and the blocks it may visit in all. The compare lies a few
// blocks back at most.
constexpr int kMaxPathSteps = 96;
constexpr int kMaxPathBlocks = 12;
struct PathWalk {
  int steps = kMaxPathSteps;
  int blocks = kMaxPathBlocks;
  std::vector<address_t> entered;  // the jumps followed back
};

uint32_t bound_on_paths(address_t at, uint16_t value, PathWalk& walk);

// The bound on value along the path that jumps from `from` to the code being walked back:
// the jump's own check (jb/jbe to the table's code), else the paths into the jump; 0 when
// the path leaves value unbounded (an indirect jump, the way out of a ja default).
std::optional<uint32_t> bound_through_jump(address_t from, uint16_t value, PathWalk& walk) {
  if (std::find(walk.entered.begin(), walk.entered.end(), from) != walk.entered.end()) return std::nullopt;
  if (--walk.blocks < 0) return 0;
  walk.entered.push_back(from);
  host_decoded_insn_t d;
  if (decode_at(from, d) <= 0) return 0;
  if (d.instruction_type == HOST_INSN_JCC) {
    const int condition = condition_of(from);
    if (condition == kAbove || condition == kAboveOrEqual) return 0;
    if (condition == kBelow || condition == kBelowOrEqual)
      if (const uint32_t bound = bound_of_check(from, condition, value)) return bound;
  } else if (d.instruction_type != HOST_INSN_JMP) {
    return 0;
  }
  return bound_on_paths(from, value, walk);
}

// The bound on value on every path that reaches `at`, walked back through the blocks while
// nothing but a copy writes it: the largest of the bounds the paths give, 0 when one of them
// gives none. A path that comes back to a jump followed already adds nothing.
uint32_t bound_on_paths(address_t at, uint16_t value, PathWalk& walk) {
  uint32_t bound = 0;
  host_decoded_insn_t d;
  for (;;) {
    bool jumped_to = false, unbounded = false;
    xrefs().walk_to(at, [&](const Xref& x) {
      if (x.type != HOST_XREF_JUMP) return true;
      jumped_to = true;
      const auto path = bound_through_jump(x.from, value, walk);
      if (path && *path == 0) unbounded = true;
      if (path) bound = std::max(bound, *path);
      return !unbounded;
    });
    if (unbounded) return 0;
    const address_t before = insn_falling_into(at);
    if (before == NO_ADDRESS) return jumped_to ? bound : 0;
    if (--walk.steps < 0 || decode_at(before, d) <= 0) return 0;
    at = before;
    const uint16_t type = d.instruction_type;
    const uint32_t features = features_of(type);
    if (features & HOST_CF_CALL) return 0;
    if (type == HOST_INSN_JCC) {
      const int condition = condition_of(at);
      if (condition == kAbove || condition == kAboveOrEqual)
        if (const uint32_t path = bound_of_check(at, condition, value)) return std::max(bound, path);
      continue;
    }
    if (!(features & HOST_CF_CHG1) || !is_part_of_register(d.ops[0], value)) continue;
    if ((type == HOST_INSN_MOV || type == HOST_INSN_MOVZX || type == HOST_INSN_MOVSX) && d.ops[1].type == HOST_OP_REG) {
      value = full_register(d.ops[1].reg);
      continue;
    }
    if ((type == HOST_INSN_ADD || type == HOST_INSN_SUB) && d.ops[1].type == HOST_OP_IMM) continue;
    if (type == HOST_INSN_AND && d.ops[1].type == HOST_OP_IMM && d.ops[1].value < JumpTables::kMaxEntries)
      return std::max(bound, static_cast<uint32_t>(d.ops[1].value + 1));
    return 0;
  }
}

// The table access of the jump, through a register loaded from the table right before it
// or in the jump's own operand.
std::optional<TableAccess> jump_access(address_t ea, const host_decoded_insn_t& jump, address_t& load) {
  load = ea;
  const host_insn_operand_t& op = jump.ops[0];
  if (op.type != HOST_OP_REG) return table_access(op);
  const uint16_t target = full_register(op.reg);
  host_decoded_insn_t d;
  address_t a = ea;
  for (int step = 0; step < kMaxLookBack; ++step) {
    a = insn_ending_at(a);
    if (a == NO_ADDRESS || decode_at(a, d) <= 0) return std::nullopt;
    if (features_of(d.instruction_type) & (HOST_CF_STOP | HOST_CF_CALL)) return std::nullopt;
    if (!(features_of(d.instruction_type) & HOST_CF_CHG1) || !is_part_of_register(d.ops[0], target)) continue;
    if (d.instruction_type != HOST_INSN_MOV) return std::nullopt;
    load = a;
    return table_access(d.ops[1]);
  }
  return std::nullopt;
}

// True when target may be a case of a jump in seg: code (or bytes that decode, not inside
// other items) of the same segment.
bool may_be_case(address_t target, const SegmentTable::Entry& seg) {
  if (target < seg.record.start || target >= seg.record.end || !can_hold_code(target)) return false;
  if (is_code_head(target)) return true;
  const auto& space = db().space();
  if ((space.flags(target) & HOST_FF_CLASS_MASK) != 0) return false;
  host_decoded_insn_t d;
  return decode_at(target, d) > 0;
}

// The entries of the table: those before the first that is no case, and before code or
// one of the table's own cases (the code a table in the text lies in front of). A table
// bounded by its index's width alone may be shorter than that: it also ends where something
// else refers to (the next table, other data).
uint32_t read_entries(address_t table, uint32_t count, const SegmentTable::Entry& seg, bool ends_at_reference,
                      std::vector<address_t>& targets) {
  const auto& space = db().space();
  uint32_t i = 0;
  for (; i < count; ++i) {
    const uint64_t at = uint64_t(table) + 4ull * i;
    if (at > 0xFFFFFFFFu) break;
    const address_t entry = static_cast<address_t>(at);
    if (space.is_code_head(entry) || std::find(targets.begin(), targets.end(), entry) != targets.end()) break;
    if (ends_at_reference && i > 0 && (xrefs().has_refs_to(entry) || jump_tables().end_of_tables_at(entry) != entry))
      break;
    const auto target = space.dword(entry);
    if (!target || !may_be_case(*target, seg)) break;
    targets.push_back(*target);
  }
  return i;
}

// The addresses the cases of the jump at ea may lie at: those of its function, or, while the
// function is being made, those between the functions around it.
std::pair<uint64_t, uint64_t> function_span(address_t ea, const SegmentTable::Entry& seg) {
  const auto& all = functions::functions().entries();
  auto next = std::upper_bound(all.begin(), all.end(), ea,
                               [](address_t a, const auto& e) { return a < e->record.start; });
  if (next != all.begin()) {
    const auto& f = (*std::prev(next))->record;
    if (ea < f.end) return {f.start, f.end};
  }
  const uint64_t start = next == all.begin() ? seg.record.start : std::max<uint64_t>(seg.record.start, (*std::prev(next))->record.end);
  const uint64_t end = next == all.end() ? seg.record.end : std::min<uint64_t>(seg.record.end, (*next)->record.start);
  return {start, end};
}

// A table whose compare allows more than kMaxEntries entries: taken whole or not at all. It
// stays in its segment, runs into no other item (nothing named or referred to inside it, no
// other table), and every entry is a case in the code of the jump's function.
bool read_large_table(address_t ea, address_t table, uint32_t count, const SegmentTable::Entry& jump_seg,
                      std::vector<address_t>& targets) {
  const SegmentTable::Entry* seg = db().segment_at(table);
  if (!seg || uint64_t(table) + 4ull * count > seg->record.end) return false;
  const auto& space = db().space();
  for (uint32_t i = 1; i < count; ++i) {
    const address_t entry = table + 4 * i;
    const item_flags_t flags = space.flags(entry);
    const item_flags_t cls = flags & HOST_FF_CLASS_MASK;
    if (flags & HOST_FF_NAME || xrefs().has_refs_to(entry) || jump_tables().end_of_table_starting_at(entry) != entry)
      return false;
    if (cls != 0 && (cls != HOST_FF_DATA || space.item_head(entry) != entry || space.item_size(entry) != 4))
      return false;
  }
  if (read_entries(table, count, jump_seg, false, targets) != count) return false;
  const auto [start, end] = function_span(ea, jump_seg);
  return std::all_of(targets.begin(), targets.end(), [&](address_t t) { return t >= start && t < end; });
}

}  // namespace

JumpTable read_jump_table(address_t ea, const host_decoded_insn_t& jump) {
  JumpTable out;
  if (jump.instruction_type != HOST_INSN_JMPI) return out;
  const SegmentTable::Entry* seg = db().segment_at(ea);
  if (!seg) return out;
  address_t load;
  const auto access = jump_access(ea, jump, load);
  if (!access || !db().segment_at(access->table)) return out;
  out.table = access->table;
  TableShape shape;
  shape.access = *access;
  find_bound(load, access->index, shape);
  constexpr uint32_t kByteValues = 256;
  if (shape.byte_index) shape.bound = shape.bound ? std::min(shape.bound, kByteValues) : kByteValues;
  if (shape.bound == 0 && shape.index_table == NO_ADDRESS) {
    PathWalk walk;
    shape.bound = bound_on_paths(load, access->index, walk);
  }
  if (shape.bound == 0) return out;
  const bool large = shape.bound > JumpTables::kMaxEntries;
  if (large && shape.index_table != NO_ADDRESS) return out;

  uint32_t count = shape.bound;
  if (shape.index_table != NO_ADDRESS) {
    // The bound is the index table's; the dword table has as many entries as the largest
    // index names.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (uint64_t(shape.index_table) + i > 0xFFFFFFFFu) return out;
      const auto b = db().space().byte(shape.index_table + i);
      if (!b) return out;
      largest = std::max<uint32_t>(largest, *b);
    }
    out.index_table = shape.index_table;
    out.index_count = count;
    count = largest + 1;
  }
  if (large ? !read_large_table(ea, out.table, count, *seg, out.targets)
            : (out.entry_count = read_entries(out.table, count, *seg, shape.byte_index, out.targets)) == 0) {
    out.targets.clear();
    return out;
  }
  out.entry_count = count;
  std::sort(out.targets.begin(), out.targets.end());
  out.targets.erase(std::unique(out.targets.begin(), out.targets.end()), out.targets.end());
  return out;
}

namespace {

// The table's entries as offsets and the index table's as bytes, where nothing lies yet.
void make_table_items(const JumpTable& t) {
  auto& space = db().space();
  for (uint32_t i = 0; i < t.entry_count; ++i)
    space.make_item(t.table + 4 * i, 4, HOST_FF_DATA, HOST_FF_DATA | HOST_DT_DWORD << 28 | HOST_REPR_OFFSET << 20);
  for (uint32_t i = 0; i < t.index_count; ++i)
    space.make_item(t.index_table + i, 1, HOST_FF_DATA, HOST_FF_DATA | HOST_DT_BYTE << 28);
}

}  // namespace

std::span<const address_t> JumpTables::cases_of(address_t ea, const host_decoded_insn_t& jump) {
  if (jump.instruction_type != HOST_INSN_JMPI) return {};
  const uint8_t form = jump.ops[0].type;
  if (form != HOST_OP_REG && form != HOST_OP_DISPL) return {};
  const uint64_t generation = db().space().value_generation();
  if (auto it = by_jump_.find(ea); it != by_jump_.end()) {
    if (it->second.generation == generation) return it->second.targets;
    by_jump_.erase(it);
  }
  // Only tables are kept: a jump found with none may find one once the code before it is
  // made.
  JumpTable t = read_jump_table(ea, jump);
  if (t.table == NO_ADDRESS) return {};
  Shared& shared = by_table_[t.table];
  if (shared.generation != generation) {
    shared = Shared{};
    shared.generation = generation;
  }
  if (std::find(shared.jumps.begin(), shared.jumps.end(), ea) == shared.jumps.end()) shared.jumps.push_back(ea);
  if (t.entry_count > shared.entry_count) {
    make_table_items(t);
    add_range(t.table, uint64_t(t.table) + 4ull * t.entry_count, false);
    if (t.index_count) add_range(t.index_table, uint64_t(t.index_table) + t.index_count, true);
    shared.entry_count = t.entry_count;
    shared.targets = std::move(t.targets);
    // A switch head the compiler duplicated jumps through the same table: every copy goes to
    // every case, also a copy whose own bound is narrower or not seen.
    for (address_t other : shared.jumps)
      if (other != ea) {
        by_jump_.erase(other);
        analysis().queue_range(other, other + 1);
      }
  } else if (t.index_count) {
    make_table_items(t);
    add_range(t.index_table, uint64_t(t.index_table) + t.index_count, true);
  }
  if (shared.entry_count == 0) return {};
  Found& found = by_jump_[ea];
  found = {generation, shared.targets};
  return found.targets;
}

void JumpTables::add_range(address_t start, uint64_t end, bool index) {
  auto it = std::lower_bound(table_ranges_.begin(), table_ranges_.end(), start,
                             [](const Range& r, address_t a) { return r.start < a; });
  if (it != table_ranges_.end() && it->start == start)
    *it = Range{start, end, index};
  else
    table_ranges_.insert(it, Range{start, end, index});
}

uint64_t JumpTables::end_of_tables_at(uint64_t ea) const {
  if (table_ranges_.empty()) return ea;
  for (bool moved = true; moved;) {
    moved = false;
    // The first table that begins in [ea, ea + 4) and reaches past ea.
    auto it = std::lower_bound(table_ranges_.begin(), table_ranges_.end(), ea,
                               [](const Range& r, uint64_t a) { return r.start < a; });
    for (; it != table_ranges_.end() && it->start < ea + 4; ++it)
      if (it->end > ea) {
        ea = it->end;
        moved = true;
        break;
      }
  }
  return ea;
}

uint64_t JumpTables::end_of_table_starting_at(address_t ea) const {
  auto it = std::lower_bound(table_ranges_.begin(), table_ranges_.end(), ea,
                             [](const Range& r, address_t a) { return r.start < a; });
  return it != table_ranges_.end() && it->start == ea ? it->end : ea;
}

bool JumpTables::mark_table(address_t ea) {
  auto known = std::lower_bound(table_ranges_.begin(), table_ranges_.end(), ea,
                                [](const Range& r, address_t a) { return r.start < a; });
  if (known != table_ranges_.end() && known->start == ea) {
    JumpTable t;
    (known->index ? t.index_table : t.table) = ea;
    (known->index ? t.index_count : t.entry_count) = static_cast<uint32_t>(known->end - ea) / (known->index ? 1 : 4);
    db().undefine(ea, known->end - ea);
    make_table_items(t);
    return true;
  }
  const functions::FunctionEntry* f = functions::functions().entry_at(ea);
  if (!f || ea <= f->record.start) return false;
  const uint64_t start = f->record.start, end = f->record.end;
  const auto& space = db().space();
  JumpTable t;
  for (; t.entry_count < kMaxEntries; ++t.entry_count) {
    const uint64_t at = uint64_t(ea) + 4ull * t.entry_count;
    if (at + 4 > end || (t.entry_count > 0 && end_of_table_starting_at(static_cast<address_t>(at)) != at)) break;
    const auto target = space.dword(static_cast<address_t>(at));
    if (!target || *target < start || *target >= end || (*target >= ea && *target < at + 4)) break;
  }
  if (t.entry_count > 0) {
    t.table = ea;
  } else {
    // An index table right behind the dword table it indexes.
    auto before = std::find_if(table_ranges_.begin(), table_ranges_.end(), [&](const Range& r) { return r.end == ea; });
    if (before == table_ranges_.end() || (ea - before->start) % 4 != 0) return false;
    const uint64_t entries = (ea - before->start) / 4;
    for (; t.index_count < kMaxEntries && uint64_t(ea) + t.index_count < end; ++t.index_count) {
      const auto b = space.byte(ea + t.index_count);
      if (!b || *b >= entries) break;
    }
    if (t.index_count == 0) return false;
    t.index_table = ea;
  }
  const uint64_t size = t.entry_count ? 4ull * t.entry_count : t.index_count;
  db().undefine(ea, size);
  make_table_items(t);
  add_range(ea, ea + size, t.entry_count == 0);
  return true;
}

void JumpTables::clear() {
  by_jump_.clear();
  by_table_.clear();
  table_ranges_.clear();
}

JumpTables& jump_tables() {
  static JumpTables instance;
  return instance;
}

}  // namespace zelk::code
