#include "code/seh_scopes.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "code/instruction_types.h"
#include "code/x86_decoder.h"
#include "database/database.h"

namespace zelk::code {

namespace {

// Records beyond this many are taken for something else read as a table.
constexpr int kMaxRecords = 64;
// The top try level of a record (it encloses nothing), by form; the newer form's table
// opens with four cookie offsets.
constexpr uint32_t kTopLevelNewer = 0xFFFFFFFEu, kTopLevelOlder = 0xFFFFFFFFu;
constexpr uint32_t kCookieHeaderSize = 16;

bool bytes_at(uint64_t ea, std::span<const uint8_t> expected) {
  if (ea + expected.size() > 0x100000000ull) return false;
  std::array<uint8_t, 16> b{};
  const size_t n = db().space().get_bytes(static_cast<address_t>(ea), std::span(b.data(), expected.size()));
  return n == expected.size() && std::memcmp(b.data(), expected.data(), n) == 0;
}

// The value pushed by a push of an immediate at ea, with the instruction's length.
struct Pushed {
  uint32_t value;
  int length;
};
std::optional<Pushed> pushed_immediate(uint64_t ea) {
  if (ea > 0xFFFFFFFFu) return std::nullopt;
  host_decoded_insn_t d;
  const int len = decode_at(static_cast<address_t>(ea), d);
  if (len <= 0 || d.instruction_type != HOST_INSN_PUSH || d.ops[0].type != HOST_OP_IMM) return std::nullopt;
  return Pushed{d.ops[0].value, len};
}

// A frame helper begins push offset handler; push dword ptr fs:[0].
bool is_frame_helper(address_t ea) {
  static constexpr uint8_t kPushChain[] = {0x64, 0xFF, 0x35, 0, 0, 0, 0};
  uint8_t first = 0;
  return db().space().get_bytes(ea, std::span(&first, 1)) == 1 && first == 0x68 && bytes_at(uint64_t(ea) + 5, kPushChain);
}

// The scope table a prologue names, with the top level it gives (0: found from the table).
// Filters of a frame built by stores are functions of their own, outside the function.
struct Named {
  address_t table;
  uint32_t top_level;
  bool filters_apart = false;
};

// push locals; push offset table; call helper.
std::optional<Named> table_of_helper_call(address_t start) {
  const auto locals = pushed_immediate(start);
  if (!locals) return std::nullopt;
  const auto table = pushed_immediate(uint64_t(start) + locals->length);
  if (!table) return std::nullopt;
  const uint64_t call_at = uint64_t(start) + locals->length + table->length;
  host_decoded_insn_t d;
  if (call_at > 0xFFFFFFFFu || decode_at(static_cast<address_t>(call_at), d) <= 0 || d.instruction_type != HOST_INSN_CALL ||
      d.ops[0].type != HOST_OP_NEAR || !is_frame_helper(d.ops[0].addr))
    return std::nullopt;
  return Named{table->value, 0};
}

// push ebp; mov ebp, esp; push top level; push offset table; push offset handler;
// mov eax, fs:[0].
std::optional<Named> table_of_frame_in_place(address_t start) {
  static constexpr uint8_t kFramePointer[] = {0x55, 0x8B, 0xEC};
  static constexpr uint8_t kLoadChain[] = {0x64, 0xA1, 0, 0, 0, 0};
  if (!bytes_at(start, kFramePointer)) return std::nullopt;
  uint64_t at = uint64_t(start) + sizeof kFramePointer;
  const auto level = pushed_immediate(at);
  if (!level || (level->value != kTopLevelNewer && level->value != kTopLevelOlder)) return std::nullopt;
  at += level->length;
  const auto table = pushed_immediate(at);
  if (!table) return std::nullopt;
  at += table->length;
  const auto handler = pushed_immediate(at);
  if (!handler || !bytes_at(at + handler->length, kLoadChain)) return std::nullopt;
  return Named{table->value, level->value};
}

// The stores of a frame built in place by clang, among the prologue's first instructions:
//   mov dword ptr [ebp + n], -1 or -2          (the try level)
//   mov dword ptr [ebp + n - 4], offset table  (with -2, the table xor the security cookie:
//                                               mov reg, cookie; xor reg, offset table;
//                                               mov [ebp + n - 4], reg)
//   mov dword ptr [ebp + n - 8], offset handler
//   mov reg, fs:[0]                            (the link to the chain, right after)
constexpr int kMaxPrologue = 24;

// A store into [ebp + displacement] of an immediate, or of a register: the displacement and
// the value (the register's number for a register).
struct FrameStore {
  uint32_t displacement;
  uint32_t value;
  bool from_register = false;
};
std::optional<FrameStore> frame_store(const host_decoded_insn_t& d) {
  if (d.instruction_type != HOST_INSN_MOV || d.ops[0].type != HOST_OP_DISPL || d.ops[0].reg != HOST_R_EBP ||
      d.ops[0].index_reg != HOST_INDEX_NONE || d.ops[0].dtype != HOST_OPW_DWORD)
    return std::nullopt;
  if (d.ops[1].type == HOST_OP_IMM) return FrameStore{d.ops[0].addr, d.ops[1].value};
  if (d.ops[1].type == HOST_OP_REG && d.ops[1].reg <= HOST_R_EDI) return FrameStore{d.ops[0].addr, d.ops[1].reg, true};
  return std::nullopt;
}

// mov eax, fs:[0] or mov reg, fs:[0].
bool loads_chain(address_t ea) {
  static constexpr uint8_t kLoadEax[] = {0x64, 0xA1, 0, 0, 0, 0};
  if (bytes_at(ea, kLoadEax)) return true;
  uint8_t b[3];
  if (db().space().get_bytes(ea, b) != 3 || b[0] != 0x64 || b[1] != 0x8B || (b[2] & 0xC7) != 0x05) return false;
  static constexpr uint8_t kZero[] = {0, 0, 0, 0};
  return bytes_at(uint64_t(ea) + 3, kZero);
}

std::optional<Named> table_of_frame_stores(address_t start) {
  std::optional<FrameStore> level, handler;
  std::optional<uint32_t> table;
  // The immediate each register was last xored with (the table under the cookie).
  std::array<std::optional<uint32_t>, HOST_R_EDI + 1> xored{};
  host_decoded_insn_t d;
  uint64_t at = start;
  for (int step = 0; step < kMaxPrologue && at <= 0xFFFFFFFFu; ++step) {
    const int len = decode_at(static_cast<address_t>(at), d);
    if (len <= 0 || (features_of(d.instruction_type) & (HOST_CF_STOP | HOST_CF_CALL)) ||
        d.instruction_type == HOST_INSN_JCC)
      return std::nullopt;
    if (handler && loads_chain(static_cast<address_t>(at))) return Named{*table, level->value, true};
    const auto store = frame_store(d);
    if (store && !store->from_register && (store->value == kTopLevelNewer || store->value == kTopLevelOlder)) {
      if (!level) level = store;
    } else if (store && level && store->displacement == level->displacement - 4) {
      if (!store->from_register)
        table = store->value;
      else if (level->value == kTopLevelNewer && xored[store->value])
        table = *xored[store->value];
    } else if (store && table && !store->from_register && store->displacement == level->displacement - 8) {
      handler = store;
    } else if (d.ops[0].type == HOST_OP_REG && d.ops[0].reg <= HOST_R_EDI &&
               (features_of(d.instruction_type) & HOST_CF_CHG1)) {
      xored[d.ops[0].reg] = d.instruction_type == HOST_INSN_XOR && d.ops[1].type == HOST_OP_IMM
                                ? std::optional<uint32_t>(d.ops[1].value)
                                : std::nullopt;
    }
    at += len;
  }
  return std::nullopt;
}

bool in_code_of(address_t ea, address_t start, address_t limit, const SegmentTable::Entry& seg) {
  return ea > start && ea < limit && ea >= seg.record.start && ea < seg.record.end;
}

// The records from `first` whose top level is `top`; false when not even the first is one.
// With filters_apart a filter may be any code of the segment; only those in the function are
// its entries.
bool read_records(uint64_t first, uint32_t top, address_t start, address_t limit, const SegmentTable::Entry& seg,
                  bool filters_apart, std::vector<address_t>& out) {
  int i = 0;
  for (; i < kMaxRecords; ++i) {
    const uint64_t at = first + 12ull * i;
    const auto& space = db().space();
    const auto enclosing = space.dword(at), filter = space.dword(at + 4), handler = space.dword(at + 8);
    if (!enclosing || !filter || !handler) break;
    if (*enclosing != top && *enclosing >= uint32_t(i)) break;
    // A filter of 0 makes the handler a __finally block.
    const bool filter_inside = *filter != 0 && in_code_of(*filter, start, limit, seg);
    if (*filter != 0 && !filter_inside && !(filters_apart && in_code_of(*filter, seg.record.start, seg.record.end, seg)))
      break;
    if (!in_code_of(*handler, start, limit, seg)) break;
    if (filter_inside) out.push_back(*filter);
    out.push_back(*handler);
  }
  return i > 0;
}

// The scope table the prologue at start names. The function maker asks twice for each
// function it makes (before its end is looked for, and as it reaches its body): the answer,
// read from the bytes alone, is kept for the last start while they stay.
std::optional<Named> named_table(address_t start) {
  struct Last {
    address_t start = 0;
    uint64_t generation = 0;
    bool known = false;
    std::optional<Named> named;
  };
  static Last last;
  const uint64_t generation = db().space().value_generation();
  if (last.known && last.start == start && last.generation == generation) return last.named;
  auto named = table_of_helper_call(start);
  if (!named) named = table_of_frame_in_place(start);
  if (!named) named = table_of_frame_stores(start);
  last = {start, generation, true, named};
  return named;
}

}  // namespace

void add_seh_scope_entries(address_t start, address_t limit, std::vector<address_t>& out) {
  const SegmentTable::Entry* seg = db().segment_at(start);
  if (!seg) return;
  const auto named = named_table(start);
  if (!named || !db().segment_at(named->table)) return;
  const address_t table = named->table;
  const size_t before = out.size();
  if (named->top_level != kTopLevelOlder &&
      read_records(uint64_t(table) + kCookieHeaderSize, kTopLevelNewer, start, limit, *seg, named->filters_apart, out))
    return;
  out.resize(before);
  if (named->top_level != kTopLevelNewer) read_records(table, kTopLevelOlder, start, limit, *seg, named->filters_apart, out);
}

}  // namespace zelk::code
