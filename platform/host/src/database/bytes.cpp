// C entry points of host_bytes.h: flags, byte values and items.
#include <algorithm>
#include <cstring>

#include "core/guarded.h"
#include "database/database.h"
#include "database/structure_size.h"
#include "zelk/host_bytes.h"
#include "zelk/host_format.h"

using zelk::db;

namespace {

// Constant-initialised, so the structures' answer registered by a static constructor holds
// whatever the order the files are initialised in.
constinit zelk::StructureSize g_structure_size = nullptr;

constexpr uint32_t width_code(item_flags_t f) { return f >> 28; }

// Size of one element of a data item; 0 when the width gives none (strings, unknown).
address_size_t element_size(item_flags_t flags, const host_operand_info_t* opinfo) {
  switch (width_code(flags)) {
    case HOST_DT_BYTE: return 1;
    case HOST_DT_WORD: return 2;
    case HOST_DT_DWORD: return 4;
    case HOST_DT_QWORD: return 8;
    case HOST_DT_TBYTE: return db().processor().tbyte_size;
    case HOST_DT_OWORD: return 16;
    case HOST_DT_FLOAT: return 4;
    case HOST_DT_DOUBLE: return 8;
    case HOST_DT_STRUCT: {
      if (!opinfo || !g_structure_size) return 0;
      return g_structure_size(opinfo->tid);
    }
    default: return 0;
  }
}

// Characters a string literal may hold (text of the ANSI code page, or UTF-16 text of
// Latin-1 letters: wider characters are taken for binary data, not text).
bool printable_unit(uint32_t c, bool wide) {
  if (c == '\t' || c == '\n' || c == '\r') return true;
  if (c < 0x20 || c == 0x7F) return false;
  return wide ? c <= 0xFF && !(c >= 0x80 && c < 0xA0) : c <= 0xFF;
}

}  // namespace

void zelk::answer_structure_sizes(StructureSize size) { g_structure_size = size; }

extern "C" {

ZELK_HOST_API item_flags_t host_get_flags(address_t ea) { return db().space().flags(ea); }

ZELK_HOST_API bool host_address_in_program(address_t ea) { return db().segment_at(ea) != nullptr; }

ZELK_HOST_API uint8_t host_get_byte(address_t ea) { return db().space().byte(ea).value_or(0); }

ZELK_HOST_API uint32_t host_get_dword(address_t ea) {
  uint8_t b[4] = {};
  // One run read in the common case; byte by byte (0 for a byte without value) otherwise.
  if (db().space().get_bytes(ea, b) < 4)
    for (uint32_t i = 0; i < 4; ++i) b[i] = host_get_byte(ea + i);
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

ZELK_HOST_API size_t host_get_bytes(address_t ea, void* out, size_t size) {
  if (!out) return 0;
  return db().space().get_bytes(ea, {static_cast<uint8_t*>(out), size});
}

ZELK_HOST_API address_t host_item_end(address_t ea) {
  uint64_t end = db().space().item_end(ea);
  return end > 0xFFFFFFFFu ? NO_ADDRESS : static_cast<address_t>(end);
}

ZELK_HOST_API address_t host_item_head(address_t ea) { return db().space().item_head(ea); }

ZELK_HOST_API address_t host_next_head(address_t ea, address_t max) { return db().space().next_head(ea, max); }

ZELK_HOST_API address_t host_prev_head(address_t ea, address_t min) { return db().space().prev_head(ea, min); }

ZELK_HOST_API address_t host_next_matching(address_t ea, address_t end, bool (*predicate)(item_flags_t flags)) {
  if (!predicate) return NO_ADDRESS;
  return db().space().find_flags(uint64_t(ea) + 1, end, predicate);
}

ZELK_HOST_API void host_undefine_range(address_t ea, address_size_t size, int) {
  zelk::guarded_void([&] { db().undefine(ea, size); });
}

ZELK_HOST_API bool host_create_data(address_t ea, item_flags_t flags, address_size_t size, type_id_t tid) {
  host_operand_info_t info{};
  info.tid = tid;
  if (size == 0) size = element_size(flags, width_code(flags) == HOST_DT_STRUCT ? &info : nullptr);
  if (size == 0) return false;
  item_flags_t item = (flags & zelk::kItemBits & ~HOST_FF_CLASS_MASK) | HOST_FF_DATA;
  return zelk::guarded(false, [&] {
    if (!db().space().make_item(ea, size, HOST_FF_DATA, item)) return false;
    if (width_code(flags) == HOST_DT_STRUCT) db().space().set_operand_info(ea, 0, info);
    return true;
  });
}

ZELK_HOST_API address_size_t host_data_element_size(item_flags_t flags, const host_operand_info_t* opinfo) {
  return element_size(flags, opinfo);
}

ZELK_HOST_API bool host_set_operand_info(address_t ea, int n, item_flags_t flags, const host_operand_info_t* opinfo) {
  if (n < 0 || n >= HOST_MAX_OPERANDS || !opinfo) return false;
  auto& space = db().space();
  if (!space.is_enabled(ea)) return false;
  if (!zelk::guarded(false, [&] { space.set_operand_info(ea, n, *opinfo); return true; })) return false;
  // The representation the information belongs to goes into the item's flags.
  int shift = n == 0 ? 20 : 24;
  item_flags_t nibble = (flags >> shift) & 0xF;
  if (nibble && space.is_head(ea)) {
    space.clear_bits(ea, item_flags_t(0xF) << shift);
    space.set_bits(ea, nibble << shift);
  }
  return true;
}

ZELK_HOST_API bool host_get_operand_info(address_t ea, int n, host_operand_info_t* opinfo) {
  const host_operand_info_t* info = db().space().operand_info(ea, n);
  if (!info || !opinfo) return false;
  *opinfo = *info;
  return true;
}

ZELK_HOST_API void host_clear_flag_bits(address_t ea, item_flags_t bits) {
  // The class and the value are the host's own; callers may clear other item bits.
  db().space().clear_bits(ea, bits & ~(HOST_FF_CLASS_MASK | HOST_FF_VALUE | 0xFFu));
}

ZELK_HOST_API item_flags_t host_number_flags(void) {
  return HOST_REPR_NUMBER << 20 | HOST_REPR_NUMBER << 24;
}

ZELK_HOST_API bool host_operand_is_offset(item_flags_t flags, int n) {
  if (n < 0) return false;
  int shift = n == 0 ? 20 : 24;  // operands after the first share the second nibble
  return ((flags >> shift) & 0xF) == HOST_REPR_OFFSET;
}

ZELK_HOST_API bool host_set_comment(address_t ea, const char* text, int repeatable) {
  if (!db().space().is_enabled(ea)) return false;
  return zelk::guarded(false, [&] {
    db().set_comment(ea, text ? text : "", repeatable != 0);
    return true;
  });
}

ZELK_HOST_API const char* host_get_comment(address_t ea, int repeatable) {
  const std::string* s = db().comments().comment(ea, repeatable != 0);
  return s ? s->c_str() : nullptr;
}

ZELK_HOST_API void host_add_extra_line(address_t ea, uint8_t before, const char* format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  if (std::strcmp(format, "%s") == 0) {
    // A source-lines import passes millions of lines as they stand: nothing to format.
    const char* text = va_arg(ap, const char*);
    if (db().space().is_enabled(ea))
      zelk::guarded_void([&] { db().add_extra_line(ea, text ? text : "(null)", before != 0); });
    va_end(ap);
    return;
  }
  va_list measure;
  va_copy(measure, ap);
  int n = host_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n >= 0 && db().space().is_enabled(ea)) {
    zelk::guarded_void([&] {
      std::string line(static_cast<size_t>(n) + 1, '\0');
      host_vsnprintf(line.data(), line.size(), format, ap);
      line.resize(static_cast<size_t>(n));
      db().add_extra_line(ea, line, before != 0);
    });
  }
  va_end(ap);
}

ZELK_HOST_API address_size_t host_string_literal_length(address_t ea, int string_type, int) {
  if (string_type != 0 && string_type != 3) return 0;
  bool wide = string_type == 3;
  uint32_t unit = wide ? 2 : 1;
  const auto& space = db().space();
  uint64_t a = ea;
  while (a + unit - 1 <= 0xFFFFFFFFu) {
    auto lo = space.byte(static_cast<address_t>(a));
    auto hi = wide ? space.byte(static_cast<address_t>(a + 1)) : std::optional<uint8_t>(0);
    if (!lo || !hi) break;
    uint32_t c = *lo | uint32_t(*hi) << 8;
    // An item other than an unknown byte ends the literal where it starts.
    if (a != ea && space.is_head(static_cast<address_t>(a))) break;
    if (c == 0) return static_cast<address_size_t>(a + unit - ea);
    if (!printable_unit(c, wide)) break;
    a += unit;
  }
  return static_cast<address_size_t>(a - ea);
}

ZELK_HOST_API bool host_make_string_literal(address_t ea, address_size_t length, int string_type) {
  if (string_type != 0 && string_type != 3) return false;
  if (length == 0) length = host_string_literal_length(ea, string_type, 0);
  if (length == 0) return false;
  auto& space = db().space();
  // Never over code: a literal replaces data and unknown bytes only.
  for (address_t h = space.item_head(ea); uint64_t(h) < uint64_t(ea) + length;
       h = static_cast<address_t>(space.item_end(h))) {
    if ((space.flags(h) & HOST_FF_CLASS_MASK) == HOST_FF_CODE) return false;
    if (space.item_end(h) > 0xFFFFFFFFu) break;
  }
  return zelk::guarded(false, [&] {
    db().undefine(ea, length);
    if (!space.make_item(ea, length, HOST_FF_DATA, HOST_FF_DATA | HOST_DT_STRING << 28)) return false;
    host_operand_info_t info{};
    info.string_type = static_cast<uint32_t>(string_type);
    space.set_operand_info(ea, 0, info);
    return true;
  });
}

ZELK_HOST_API uint8_t host_segment_type_at(address_t ea) {
  auto* seg = db().segment_at(ea);
  return seg ? seg->record.type : HOST_SEG_NORMAL;
}

ZELK_HOST_API bool host_address_excluded(address_t ea) { return db().segment_at(ea) == nullptr; }

}  // extern "C"
