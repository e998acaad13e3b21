// The functions of the database: the area container behind host_functions.
//
// Each function is a host_function_record_t with what the host keeps beside it: the SP
// change points its stack analysis computed and whether they are out of date.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "code/packed_arrays.h"
#include "code/stack_helpers.h"
#include "core/area_container.h"
#include "zelk/host_records.h"

namespace zelk::functions {

// What a callee answered the stack analysis of its caller: its model, and the bytes it
// purges when they were asked, as the caller counts them (an unknown purge counts as 0).
struct CalleeAnswer {
  static constexpr uint8_t kPurgedAsked = 1;
  address_t target = 0;
  uint32_t purged = 0;
  uint8_t flags = 0;
  uint8_t model = 0;  // 0: the default model (no role), else StackWitness::models[model - 1]
};

// What the last stack analysis read beyond the function's own instructions and the user SP
// changes (whose changes mark the function stack_dirty), and the record fields it set:
// while all of it holds, the analysis done again gives what it gave.
// (Fields widest first: every function keeps one.)
struct StackWitness {
  uint64_t value_generation = 0;
  // The callee answers, by target, and the models they point at: one block for both.
  PackedArrays<CalleeAnswer, code::CalleeModel> reads;
  uint32_t local_size = 0;
  uint32_t purged_bytes = 0;
  uint16_t saved_registers_size = 0;
  uint8_t frame_flag = 0;  // HOST_FUNC_FRAME or 0
  bool valid = false;

  std::span<const CalleeAnswer> callees() const { return reads.get<0>(); }
  std::span<const code::CalleeModel> models() const { return reads.get<1>(); }
};

// An SP change point: the change of SP taking effect at an address.
struct SpPoint {
  address_t at = 0;
  signed_offset_t change = 0;
};
// SP change points in address order, one per address.
using SpPoints = PackedArrays<SpPoint>;

// (Fields ordered to leave no padding: every function keeps one.)
struct FunctionExtra {
  // Where the function lies; restored when a caller alters start or end in the record
  // (the container is ordered by them).
  address_t start = 0;
  address_t end = 0;
  // The local and saved-registers sizes the frame's members were last laid out against (see
  // frame_sizes_changed).
  uint32_t laid_local_size = 0;
  uint16_t laid_saved_registers_size = 0;
  // The stack analysis: the change of SP at each address where one takes effect (the end
  // of the instruction making it), zeros left out. Out of date while stack_dirty; perhaps
  // out of date while stack_suspect (a callee may answer otherwise now): the witness is
  // checked first, and the analysis done again only when it no longer holds.
  bool stack_dirty = true;
  bool stack_suspect = false;
  StackWitness witness;
  SpPoints sp_points;
};
static_assert(sizeof(StackWitness) == 32 && sizeof(FunctionExtra) == 56, "a field added padding");

using FunctionContainer = AreaContainer<host_function_record_t, FunctionExtra>;
using FunctionEntry = FunctionContainer::Entry;

class FunctionTable final : public host_area_container_t {
 public:
  void clear() {
    functions_.clear();
    ++generation_;
  }
  // Changes whenever a function may have come, gone or had its flags changed.
  uint64_t generation() const { return generation_; }

  // A new function over [start, end); nullptr when the range is empty or overlaps one.
  FunctionEntry* add(address_t start, address_t end);
  bool remove(address_t start);
  // Moves a function's end down to end (above its start): the rest becomes free.
  bool truncate(FunctionEntry* e, address_t end);
  // Moves a function's end up to end; the caller has made sure no function starts below it.
  bool widen(FunctionEntry* e, address_t end);
  FunctionEntry* entry_at(address_t ea) { return functions_.entry_at(ea, last_at_); }
  // The entry of a record handed out by this table, nullptr for any other pointer.
  FunctionEntry* entry_of(const void* record) { return functions_.entry_of(record); }
  // The function starting exactly at ea.
  FunctionEntry* entry_starting_at(address_t ea);
  const auto& entries() const { return functions_.entries(); }
  const std::string& comment_of(const FunctionEntry& e, bool repeatable) const {
    return functions_.comment_of(e, repeatable);
  }

  uint32_t count() const override { return functions_.count(); }
  // Records handed out have an up-to-date stack analysis.
  void* record_by_index(uint32_t index) override;
  void* record_at(address_t ea) override;
  bool update(void* record) override;
  // Found through the records handed out: a search of every function per comment made
  // the import's cost grow with the square of the functions.
  bool set_comment(void* record, std::string text, bool repeatable) override {
    FunctionEntry* e = entry_of(record);
    if (!e) return false;
    functions_.set_entry_comment(*e, std::move(text), repeatable);
    return true;
  }
  const std::string* comment(void* record, bool repeatable) override {
    FunctionEntry* e = entry_of(record);
    return e ? functions_.entry_comment(*e, repeatable) : nullptr;
  }

 private:
  FunctionContainer functions_;
  // Where entry_at landed last: the number of functions starting at or below the address.
  // Look-ups come in runs within one function or one gap (the instructions of a function
  // being made, one after the other), so that place is tried first.
  size_t last_at_ = 0;
  uint64_t generation_ = 0;
};

// The functions of the database.
FunctionTable& functions();

// Called when the function's local_size or saved_registers_size may have changed from
// old_local / old_saved: the members of its frame keep their places. The frame pointer lies
// at offset local_size, so members below the return address (locals, saved registers) move
// with the change of local_size, and those from the return address on (the return address,
// the arguments) with the change of local_size + saved_registers_size; the frame grows or
// shrinks below the locals. A member that would come to lie below offset 0, or onto another,
// goes: its place is no longer in the frame.
void frame_sizes_changed(FunctionEntry& f, uint32_t old_local, uint16_t old_saved);

}  // namespace zelk::functions
