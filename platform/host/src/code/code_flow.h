// Instructions in the database: making them, and what one instruction refers to and
// where the flow goes on from it.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "zelk/host_code.h"

namespace zelk::code {

// True when ea may hold code: it lies in a segment that is not one of external
// definitions.
bool can_hold_code(address_t ea);

// Makes an instruction at ea unless one is there; true when one is there now. Fails over
// other items, outside the program and where the bytes decode to nothing.
bool make_insn(address_t ea);

// True when ea is the head of an instruction.
bool is_code_head(address_t ea);

// The instruction that ends right at ea, NO_ADDRESS when none.
address_t insn_ending_at(address_t ea);
// The instruction that ends at ea and goes on to it (no jump or return), NO_ADDRESS when
// none.
address_t insn_falling_into(address_t ea);

// What the analysis learns from the instruction at ea (which must be one): its references
// are made again (the analysis' own ones), direct call targets are queued as functions,
// and the result holds the addresses the flow goes on to (the next instruction, jump
// targets). Empty when ea holds no instruction.
struct Successors {
  // Held in place: one target an operand, and the next instruction.
  class Next {
   public:
    void push_back(address_t ea) { to_[count_++] = ea; }
    const address_t* begin() const { return to_.data(); }
    const address_t* end() const { return to_.data() + count_; }

   private:
    std::array<address_t, HOST_MAX_OPERANDS + 1> to_{};
    uint8_t count_ = 0;
  };
  Next next;
  // The cases of a switch's indirect jump (jump_tables.h), held by the tables until the
  // jump is analysed again.
  std::span<const address_t> cases;
  // The analysis did no more than make references and find these (settled_code.h).
  bool may_settle = false;
};
Successors analyze_insn(address_t ea);

// make_insn and then analyze_insn, the instruction decoded once; nullopt when no
// instruction is made.
std::optional<Successors> make_and_analyze(address_t ea);

// Marks ea settled (settled_code.h) when its analysis can be and every address of next
// holds an instruction.
void settle_if_done(address_t ea, const Successors& s);

// What a walk keeps of an analysis that may settle, to settle it once the instructions it
// goes on to are made: the walks keep one per instruction, so no more than that.
struct ToSettle {
  address_t ea;
  Successors::Next next;
};
void settle_if_done(const ToSettle& t);

// Follows the code flow from the instruction at ea (made first when needed): every
// instruction reached that was not code yet is made and analysed. A settled instruction
// has nothing left to follow.
void follow_flow(address_t ea);

// The address the instruction calls or jumps to through the cell at `cell` when the cell
// holds the address of an external definition (an import slot), else NO_ADDRESS.
address_t import_through_cell(address_t cell);

}  // namespace zelk::code
