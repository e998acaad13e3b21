#include "code/jump_tables.h"

#include <algorithm>
#include <optional>

#include "code/code_flow.h"
#include "code/instruction_types.h"
#include "code/x86_decoder.h"
#include "core/database.h"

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

bool is_register(const host_insn_operand_t& op, uint16_t reg) {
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
constexpr int kAboveOrEqual = 0x3, kEqual = 0x4, kNotEqual = 0x5, kAbove = 0x7;

// The entries the bound check cmp/sub value, limit before the conditional jump with the
// condition allows: ja default leaves 0..limit, jae default 0..limit-1; 0 when it bounds
// nothing.
uint32_t bounded_count(const host_decoded_insn_t& check, int condition) {
  if (check.instruction_type != HOST_INSN_CMP && check.instruction_type != HOST_INSN_SUB) return 0;
  if (check.ops[1].type != HOST_OP_IMM || check.ops[0].type == HOST_OP_IMM) return 0;
  const uint64_t limit = check.ops[1].value;
  const uint64_t count = condition == kAbove ? limit + 1 : condition == kAboveOrEqual ? limit : 0;
  return count <= JumpTables::kMaxEntries ? static_cast<uint32_t>(count) : 0;
}

// What the look-back from the jump learns.
struct Shape {
  TableAccess access;
  address_t index_table = NO_ADDRESS;
  uint32_t bound = 0;  // entries of the first table the value indexes (the index table when there is one)
};

// Walks back from the instruction before `from` for the index table and the bound of the
// value in `value`.
void find_bound(address_t from, uint16_t value, Shape& shape) {
  host_decoded_insn_t d;
  address_t a = from;
  for (int step = 0; step < kMaxLookBack; ++step) {
    a = insn_ending_at(a);
    if (a == NO_ADDRESS || decode_at(a, d) <= 0) return;
    const uint16_t type = d.instruction_type;
    const uint32_t features = features_of(type);
    if (features & (HOST_CF_STOP | HOST_CF_CALL)) return;
    if (type == HOST_INSN_JCC) {
      const int condition = condition_of(a);
      if (condition == kAbove || condition == kAboveOrEqual) {
        host_decoded_insn_t check;
        const address_t c = insn_ending_at(a);
        // The check is of the value, or of the stack slot it was reloaded from (-O0).
        if (c != NO_ADDRESS && decode_at(c, check) > 0 &&
            (check.ops[0].type != HOST_OP_REG || full_register(check.ops[0].reg) == value))
          shape.bound = bounded_count(check, condition);
        return;
      }
      // Tests for a case handled apart (je) may come between the bound and the jump; any
      // other test leaves the value unbounded.
      if (condition == kEqual || condition == kNotEqual) continue;
      return;
    }
    if (!(features & HOST_CF_CHG1) || !is_register(d.ops[0], value)) continue;
    if (type == HOST_INSN_MOVZX && shape.index_table == NO_ADDRESS) {
      const auto index = index_access(d.ops[1]);
      if (index && db().segment_at(index->table)) {
        shape.index_table = index->table;
        value = index->index;
        continue;
      }
    }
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
    if ((type == HOST_INSN_ADD || type == HOST_INSN_SUB) && d.ops[1].type == HOST_OP_IMM) continue;
    return;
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
    if (!(features_of(d.instruction_type) & HOST_CF_CHG1) || !is_register(d.ops[0], target)) continue;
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
// one of the table's own cases (the code a table in the text lies in front of).
uint32_t read_entries(address_t table, uint32_t count, const SegmentTable::Entry& seg, std::vector<address_t>& targets) {
  const auto& space = db().space();
  uint32_t i = 0;
  for (; i < count; ++i) {
    const uint64_t at = uint64_t(table) + 4ull * i;
    if (at > 0xFFFFFFFFu) break;
    const address_t entry = static_cast<address_t>(at);
    if (space.is_code_head(entry) || std::find(targets.begin(), targets.end(), entry) != targets.end()) break;
    const auto target = space.dword(entry);
    if (!target || !may_be_case(*target, seg)) break;
    targets.push_back(*target);
  }
  return i;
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
  Shape shape;
  shape.access = *access;
  find_bound(load, access->index, shape);
  if (shape.bound == 0) return out;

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
  out.table = access->table;
  out.entry_count = read_entries(out.table, count, *seg, out.targets);
  if (out.entry_count == 0) return JumpTable{};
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
  if (t.entry_count == 0) return {};
  make_table_items(t);
  table_ends_[t.table] = uint64_t(t.table) + 4ull * t.entry_count;
  if (t.index_count) table_ends_[t.index_table] = uint64_t(t.index_table) + t.index_count;
  Found& found = by_jump_[ea];
  found = {generation, std::move(t.targets)};
  return found.targets;
}

uint64_t JumpTables::end_of_tables_at(uint64_t ea) const {
  if (table_ends_.empty()) return ea;
  for (bool moved = true; moved;) {
    moved = false;
    for (uint64_t a = ea; a < ea + 4 && a <= 0xFFFFFFFFu; ++a)
      if (auto it = table_ends_.find(static_cast<address_t>(a)); it != table_ends_.end() && it->second > ea) {
        ea = it->second;
        moved = true;
        break;
      }
  }
  return ea;
}

void JumpTables::clear() {
  by_jump_.clear();
  table_ends_.clear();
}

JumpTables& jump_tables() {
  static JumpTables instance;
  return instance;
}

}  // namespace zelk::code
