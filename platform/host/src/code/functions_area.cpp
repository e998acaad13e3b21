// The functions as an area of the database: reset with it, told of removed items, and
// dumped with their layout, SP changes (user-defined ones, and those of calls) and frames.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "code/function_maker.h"
#include "code/function_table.h"
#include "code/instruction_types.h"
#include "code/stack_analysis.h"
#include "code/x86_decoder.h"
#include "core/area.h"
#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "names/shown_name.h"
#include "types/structures.h"
#include "zelk/host_functions.h"

namespace zelk::functions {

namespace {

// One row of the dumps. The address is the end of the instruction that causes the change, not its
// start, and user tells a change set by hand from one computed for a call.
struct SpChange {
  address_t ea;
  signed_offset_t delta;
  bool user;
};

// The changes worth showing: every user-defined one, and the computed ones at the ends of
// calls (the purged bytes the host counted). Pushes and the like follow from the code.
std::vector<SpChange> shown_sp_changes(FunctionEntry& f) {
  // Comes before the walk, since the computed changes read below belong to this function's stack
  // analysis.
  code::ensure_stack(f);
  std::vector<SpChange> out;
  const auto& user = code::user_sp_changes();
  auto& space = db().space();
  // The function's start may hold no item head, for instance after an undefine, so the walk then
  // begins at the next head inside the function.
  for (address_t a = space.is_head(f.record.start) ? f.record.start : space.next_head(f.record.start, f.record.end);
       a != NO_ADDRESS && a < f.record.end; a = space.next_head(a, f.record.end)) {
    host_decoded_insn_t d;
    int len = code::decode_at(a, d);
    // Both tests are needed: data inside a function, such as a jump table, can decode as an
    // instruction by chance, and a code head may fail to decode.
    if (len <= 0 || (space.flags(a) & HOST_FF_CLASS_MASK) != HOST_FF_CODE) continue;
    // Changes are keyed by the address after the instruction: a 5-byte call at 0x1000 is looked up
    // and shown at 0x1005.
    address_t end = a + len;
    // Looked up after each instruction, not just calls. A user's change hides the computed one at
    // the same address, so an address gives one row at most.
    if (auto it = user.find(end); it != user.end()) {
      out.push_back({end, it->second, true});
    } else if (d.instruction_type == HOST_INSN_CALL || d.instruction_type == HOST_INSN_CALLI) {
      // A delta of zero counts as false, so a call that leaves SP unchanged adds no row.
      if (signed_offset_t delta = code::sp_change_at(f, end)) out.push_back({end, delta, false});
    }
  }
  return out;
}

// The minus sign comes from to_string, so only the plus is added: 8 gives +8, -8 gives -8 and 0
// stays 0.
std::string signed_dec(signed_offset_t v) { return (v > 0 ? "+" : "") + std::to_string(v); }

std::string flag_names(uint16_t flags) {
  std::string s;
  auto add = [&](uint16_t bit, const char* name) {
    // The space goes before every name but the first, so far and frame together give "far frame".
    // Bits without a name here add nothing; the text dump shows them in the raw hex value.
    if (flags & bit) s += s.empty() ? name : std::string(" ") + name;
  };
  add(HOST_FUNC_FAR, "far");
  add(HOST_FUNC_FRAME, "frame");
  add(HOST_FUNC_THUNK, "thunk");
  add(HOST_FUNC_BP_FRAME, "bp-bottom");
  return s;
}

// Holds no functions of its own: each method works on the shared table behind functions(), so the
// single object below needs no state.
class FunctionsArea final : public Area {
 public:
  FunctionsArea() : Area("functions", 40) {}

  void reset() override { functions().clear(); }

  void item_removed(address_t head, address_size_t size) override {
    FunctionTable& table = functions();
    // A function whose first instruction goes goes with it.
    if (table.entry_starting_at(head)) delete_function(head);
    // Kept in 64 bits because an item can end at the top of the address space: 0xFFFFFFFC + 4 is
    // 0x100000000, which would wrap to 0 in 32 bits.
    const uint64_t end = uint64_t(head) + size;
    // Read after the deletion above, so that the search runs over the table as it is now.
    const auto& entries = table.entries();
    // Functions do not overlap, so their ends are in order too.
    auto it = std::partition_point(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e->record.end <= head; });
    // Marks each function that overlaps the removed item and recomputes nothing here. For an item
    // at 0x1010-0x1014 the function 0x1000-0x1100 is marked, and the loop stops at the next one
    // because it starts past 0x1014.
    for (; it != entries.end() && (*it)->record.start < end; ++it) (*it)->extra.stack_dirty = true;
  }

  bool dump_empty() const override { return functions().count() == 0; }

  void dump_text(std::ostream& out) const override {
    for (const auto& e : functions().entries()) {
      FunctionEntry& f = *e;
      // Called before the record is printed, because it brings the stack analysis up to date and
      // the sizes below depend on that.
      std::vector<SpChange> changes = shown_sp_changes(f);
      const host_function_record_t& r = f.record;
      const std::string* name = db().name(r.start);
      out << "  " << hex8(r.start) << "-" << hex8(r.end) << "  " << (name ? shown_name(*name) : std::string("(no name)"))
          << "\n    flags " << hex0x(r.flags);
      if (std::string fl = flag_names(r.flags); !fl.empty()) out << " (" << fl << ")";
      out << ", locals " << hex0x(r.local_size) << ", saved regs " << hex0x(r.saved_registers_size) << ", purged "
          << hex0x(r.purged_bytes) << ", frame size " << hex0x(host_frame_size(&f.record)) << "\n";
      // Empty comments are left out of the text, while the JSON dump always has both comment
      // fields.
      if (const std::string& c = functions().comment_of(f, false); !c.empty()) out << "    comment " << quoted(c) << "\n";
      if (const std::string& c = functions().comment_of(f, true); !c.empty())
        out << "    repeatable comment " << quoted(c) << "\n";
      for (const SpChange& c : changes)
        out << "    sp change at " << hex8(c.ea) << "  " << signed_dec(c.delta) << (c.user ? "  user" : "  call")
            << "\n";
      // The frame's id can outlive its structure, so the lookup is checked as well as the id.
      if (r.frame != NO_NODE)
        if (const types::Structure* s = types::structs().get(r.frame))
          types::structs().dump_structure(out, *s, "frame", r.local_size, "    ");
    }
  }

  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    for (const auto& e : functions().entries()) {
      FunctionEntry& f = *e;
      // As in the text dump, this has to run before the sizes are read from the record.
      std::vector<SpChange> changes = shown_sp_changes(f);
      const host_function_record_t& r = f.record;
      const std::string* name = db().name(r.start);
      j.begin_object()
          // Fields of the packed record are copied: no references to unaligned fields.
          .field("start", uint32_t{r.start})
          .field("end", uint32_t{r.end})
          .field("name", name ? name->c_str() : nullptr)
          .field("flags", uint32_t{r.flags})
          .field("local_size", uint32_t{r.local_size})
          .field("saved_registers_size", uint32_t{r.saved_registers_size})
          .field("purged_bytes", uint32_t{r.purged_bytes})
          .field("frame_size", host_frame_size(&f.record))
          .field("comment", functions().comment_of(f, false))
          .field("repeatable_comment", functions().comment_of(f, true));
      // Written even when there are no changes, so readers of the dump always find an array here.
      j.key("sp_changes").begin_array();
      for (const SpChange& c : changes)
        j.begin_object().field("address", c.ea).field("delta", c.delta).field("user", c.user).end_object();
      j.end_array();
      j.key("frame");
      // Null both for a function without a frame and for an id whose structure is gone; either way
      // the key is written with a null.
      const types::Structure* s = r.frame != NO_NODE ? types::structs().get(r.frame) : nullptr;
      if (s) types::structs().dump_structure_json(j, *s, r.local_size);
      else j.null();
      j.end_object();
    }
    j.end_array();
  }
} g_functions_area;

}  // namespace

}  // namespace zelk::functions
