// Instructions with nothing left to analyse: their references are in place and every
// address their flow goes on to holds an instruction. Following the flow from one again
// changes nothing, so the auto-analysis leaves it out (the plug-in queues every instruction
// it makes, and a function's range is analysed again after its frame is built).
//
// Only instructions whose analysis does no more than that are marked: no direct calls
// (they queue the callee as a function) and no calls or jumps through memory (an import
// cell made later changes their references). The mark goes when what the analysis read
// may have changed: any byte value, the segments, a user reference from the instruction,
// the item it lies on, or an item its flow goes on to (the one right behind it, or one it
// jumps to).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zelk/host_types.h"

namespace zelk::code {

class SettledCode {
 public:
  bool contains(address_t ea);
  void insert(address_t ea);
  void forget(uint64_t start, uint64_t end);
  // The instructions whose flow goes on to the item at head, which went.
  void forget_flow_into(address_t head, uint64_t end);
  void clear();

  // One walk of the analysis (a flow followed, a body reached, a range analysed again): it
  // changes no segment, so they are compared with the marks' once, at its start, and not
  // at every instruction it asks about. Walks may nest.
  class Walk {
   public:
    Walk();
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
  };

 private:
  static constexpr uint32_t kPageBits = 12;
  using Page = std::array<uint64_t, (1u << kPageBits) / 64>;
  // What the marks read of a segment.
  struct SegmentShape {
    uint32_t start, end;
    uint8_t type;
    bool operator==(const SegmentShape&) const = default;
  };
  // Drops every mark when the bytes or segments are not those the marks were made with.
  void check_inputs();
  bool segments_unchanged() const;
  // The page of ea, nullptr when it has none; the last one found is kept, since the flow
  // and the analysis' queue go through the addresses mostly in order.
  Page* page_of(address_t ea);
  void drop_pages();

  std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;
  uint32_t last_key_ = 0;
  Page* last_page_ = nullptr;
  uint64_t value_generation_ = 0;
  std::vector<SegmentShape> segments_;
  int walks_ = 0;
};

SettledCode& settled_code();

}  // namespace zelk::code
