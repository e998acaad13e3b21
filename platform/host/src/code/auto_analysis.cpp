#include "code/auto_analysis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "code/code_flow.h"
#include "code/function_maker.h"
#include "code/function_table.h"
#include "code/seh_scopes.h"
#include "code/settled_code.h"
#include "code/stack_analysis.h"
#include "code/xref_table.h"
#include "database/database.h"
#include "ui/front_end.h"

namespace zelk::code {

namespace {

// A run that takes more steps than this is taken to be stuck: the queues are kept and the
// wait reports failure instead of hanging the host.
constexpr uint64_t kMaxSteps = 50'000'000;

// True when f's own code runs into ea, or f's scope table names it.
bool holds_funclet(const functions::FunctionEntry& f, address_t ea) {
  const address_t before = insn_falling_into(ea);
  if (before != NO_ADDRESS && before >= f.record.start && before < f.record.end) return true;
  std::vector<address_t> entries;
  add_seh_scope_entries(f.record.start, f.record.end, entries);
  return std::find(entries.begin(), entries.end(), ea) != entries.end();
}

}  // namespace

void AutoAnalysis::clear() {
  code_.clear();
  ranges_.clear();
  functions_.clear();
  stack_.clear();
  interrupted_runs_ = 0;
}

void AutoAnalysis::queue_range(address_t start, address_t end) {
  if (start < end) ranges_.emplace_back(start, end);
}

bool AutoAnalysis::empty() const {
  return code_.empty() && ranges_.empty() && functions_.empty() && stack_.empty();
}

void AutoAnalysis::analyze_range(address_t start, address_t end) {
  auto& space = db().space();
  const SettledCode::Walk walk;
  for (address_t a = space.is_head(start) ? start : space.next_head(start, end); a != NO_ADDRESS && a < end;
       a = space.next_head(a, end)) {
    // Most heads are instructions: their class is read off the head bits, not the whole word.
    // Most of them are settled, which the walk held here tells at little cost.
    if (space.is_code_head(a)) {
      if (!settled_code().contains(a)) follow_flow(a);
      continue;
    }
    item_flags_t f = space.flags(a);
    if ((f & HOST_FF_CLASS_MASK) == HOST_FF_DATA) {
      // A dword shown as an offset refers to the address it holds.
      xrefs().remove_from_range(a, space.item_end(a));
      if (((f >> 20) & 0xF) == HOST_REPR_OFFSET && space.item_size(a) == 4) {
        uint8_t b[4];
        if (space.get_bytes(a, b) == 4) {
          address_t target = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
          if (db().segment_at(target)) xrefs().add(a, target, HOST_XREF_OFFSET, false);
        }
      }
    }
  }
  // The functions overlapping [start, end): the table is ordered and free of overlaps, so
  // they are the one holding start (if any) and those that begin below end. A search, not a
  // scan: re-analysing one function at a time must not cost the whole table each time.
  const auto& all = functions::functions().entries();
  auto it = std::upper_bound(all.begin(), all.end(), start,
                             [](address_t a, const auto& e) { return a < e->record.start; });
  if (it != all.begin() && (*std::prev(it))->record.end > start) --it;
  // Their stacks are done again: the witness tells whether what they read changed.
  for (; it != all.end() && (*it)->record.start < end; ++it) mark_stack_suspect(**it);
}

bool AutoAnalysis::run() {
  if (interrupted_runs_ > 0) {
    --interrupted_runs_;
    return false;
  }
  ui::AnalysisProgress progress;
  for (uint64_t steps = 0; steps < kMaxSteps; ++steps) {
    // Nobody asks a cancel query while the analysis runs: it looks for Ctrl-C itself.
    if ((steps & 0x3F) == 0x3F &&
        ui::analysis_should_stop({code_.size(), ranges_.size(), functions_.size(), stack_.size()}))
      return false;
    if (!code_.empty()) {
      address_t ea = code_.pop();
      follow_flow(ea);
    } else if (!ranges_.empty()) {
      auto [start, end] = ranges_.front();
      ranges_.pop_front();
      analyze_range(start, end);
    } else if (!functions_.empty()) {
      address_t ea = functions_.pop();
      // A function start inside another function: that one had taken in a tail call
      // (a jump to code that lies right behind it) and ends here now. Code the function
      // runs into or its scope table names is its own, though it calls it too (a
      // __finally block).
      functions::FunctionEntry* f = functions::functions().entry_at(ea);
      if (f && f->record.start != ea && is_code_head(ea) && !holds_funclet(*f, ea) &&
          functions::functions().truncate(f, ea))
        stack_.push(f->record.start);
      if (!functions::functions().entry_at(ea)) functions::make_function(ea, NO_ADDRESS);
    } else if (!stack_.empty()) {
      address_t ea = stack_.pop();
      // Queued for a reason the witness covers, unless marked out of date.
      if (functions::FunctionEntry* f = functions::functions().entry_starting_at(ea)) refresh_stack(*f);
    } else {
      return true;
    }
  }
  return false;
}

AutoAnalysis& analysis() {
  static AutoAnalysis instance;
  return instance;
}

}  // namespace zelk::code
