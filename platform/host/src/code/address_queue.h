// A queue of addresses taken smallest first, each once however often it was queued while
// waiting: an ordered set's behaviour at a heap's cost (4 bytes an entry, no node each).
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "zelk/host_types.h"

namespace zelk::code {

class AddressQueue {
 public:
  void push(address_t ea) {
    // The same address queued again straight away (every instruction made in a function
    // queues the function) costs nothing.
    if (!heap_.empty() && last_ == ea) return;
    heap_.push_back(ea);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    last_ = ea;
  }
  bool empty() const { return heap_.empty(); }
  // Entries queued, copies of an address included: enough for a progress line.
  size_t size() const { return heap_.size(); }
  // The smallest address; every copy of it leaves the queue.
  address_t pop() {
    const address_t ea = heap_.front();
    while (!heap_.empty() && heap_.front() == ea) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    if (heap_.empty() && heap_.capacity() > kKeptCapacity) heap_.shrink_to_fit();
    return ea;
  }
  void clear() {
    heap_.clear();
    heap_.shrink_to_fit();
  }

 private:
  static constexpr size_t kKeptCapacity = 4096;
  std::vector<address_t> heap_;
  address_t last_ = 0;
};

}  // namespace zelk::code
