/*
 * Finds how many bytes imported functions pop from their decorated names and corrects the stack
 * pointer after their calls. fix_sp_deltas walks the named addresses of the import segments,
 * matches each name and hands the count to set_purged_bytes. That stores the count at the address
 * and follows the references to it, through import thunks to their callers as well.
 */
#include "dbwrite/sp_deltas.h"

#include <cstring>
#include <ostream>
#include <unordered_set>

#include "dbwrite/regex_pattern.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_names.h"
#include "zelk/host_nodes.h"
#include "zelk/host_segments.h"

namespace {

// A decorated import: a word, '@' and the purged-bytes count (group 1).
constexpr char import_name_pattern[] = "^\\w+\\@(\\d+)(?:_\\d+)?$";
constexpr uint32_t purged_bytes_index = 15;
constexpr char purged_bytes_tag = 'A';

bool is_x86() { return host_processor.id == 0; }

bool is_code(item_flags_t flags) { return (flags & HOST_FF_CLASS_MASK) == HOST_FF_CODE; }

// Stored value minus one; -1 when nothing is stored.
int64_t stored_purged_bytes(uint32_t ea) {
  size_t size = 0;
  const void* value = host_node_get_value(ea, purged_bytes_index, purged_bytes_tag, &size);
  // A missing or short value gives -1, which in 64 bits equals no unsigned 32-bit count, so the
  // caller's comparison then leads to a write.
  if (value == nullptr || size < 4) return -1;
  uint32_t stored;
  memcpy(&stored, value, 4);
  return int64_t(stored) - 1;
}

// The count in group 1 of a match, 0 when it is above what a function can pop.
uint32_t parse_count(const char* text, int begin, int end) {
  uint32_t value = 0;
  for (int i = begin; i < end; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    // Testing after every digit also rules out overflow: value is at most 65535 before the next
    // step. "65536" gives 6, 65, 655, 6553, then 65536 and so 0.
    if (value > max_purged_bytes) return 0;
  }
  return value;
}

// Thunks can refer to one another; each address is entered once per call of set_purged_bytes.
void set_purged_bytes_once(uint32_t ea, uint32_t purged, std::unordered_set<uint32_t>& entered) {
  if (!entered.insert(ea).second) return;
  if (!host_address_in_program(ea)) return;
  if (stored_purged_bytes(ea) != int64_t(purged)) {
    // Stored plus one, as stored_purged_bytes expects: 8 is kept as 9.
    uint32_t value = purged + 1;
    host_node_set_value(ea, purged_bytes_index, &value, sizeof value, purged_bytes_tag);
  }
  // The count is stored on any processor; just the work on callers is limited to x86.
  if (!is_x86()) return;
  if (!(host_get_flags(ea) & HOST_FF_REF)) return;

  host_xref_walk_t walk{};
  for (bool more = host_first_xref_to(&walk, ea, 1); more; more = host_next_xref_to(&walk)) {
    uint32_t from = walk.from;
    if (!is_code(host_get_flags(from))) continue;
    auto* caller = static_cast<host_function_record_t*>(host_area_at(host_functions, from));
    if (host_is_call_insn(from) && caller != nullptr) {
      uint32_t after = host_item_end(from);
      // The change belongs at the end of the call, where the callee has already popped its
      // arguments. A place that shows this delta already is left alone.
      if (host_get_sp_delta(caller, after) != static_cast<signed_offset_t>(purged))
        host_add_user_sp_change(after, static_cast<signed_offset_t>(purged));
    }
    // A thunk hands control on, so its callers see the same pop; sharing the set ends the
    // recursion when thunks form a cycle.
    if (is_import_thunk(host_function_at(from))) set_purged_bytes_once(from, purged, entered);
  }
}

}  // namespace

void set_purged_bytes(uint32_t ea, uint32_t purged) {
  if (purged == 0 || purged > max_purged_bytes) return;
  // A fresh set for each call lets a later call with another count visit the same addresses again.
  std::unordered_set<uint32_t> entered;
  set_purged_bytes_once(ea, purged, entered);
}

bool fix_sp_deltas() {
  if (!is_x86()) return false;
  message_stream << "[PDB] " << "Fixing SP deltas...";
  regex_pattern_t pattern(import_name_pattern, 0, false, nullptr);
  if (pattern.has_pattern()) {
    for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
      auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
      if (seg == nullptr || seg->type != HOST_SEG_XTRN || seg->start >= seg->end) continue;
      const uint32_t end = seg->end;
      for (uint32_t ea = seg->start; ea < end; ea = host_next_matching(ea, end, flags_have_name)) {
        if (user_cancelled()) {
          message_stream << "cancelled" << std::endl;
          return false;
        }
        char name[512];
        // The walk starts at the segment's first address whether it has a name or not, so the flag
        // is tested here too.
        if (!(host_get_flags(ea) & HOST_FF_NAME) || host_get_name(NO_ADDRESS, ea, name, sizeof name) == 0)
          continue;
        // PCRE returns offsets in the first two thirds and uses the rest as workspace: six ints
        // hold the whole match and group 1.
        int ovector[6];
        int rc = pattern.exec(name, static_cast<int>(strlen(name)), ovector, 6, 0, 0);
        if (rc < 2) continue;
        // For "_Sleep@4" group 1 spans offsets 7 to 8, which gives 4.
        uint32_t purged = parse_count(name, ovector[2], ovector[3]);
        if (purged > 0) set_purged_bytes(ea, purged);
      }
    }
  }
  message_stream << "done" << std::endl;
  return true;
}
