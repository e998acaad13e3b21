// A queue of addresses taken smallest first, each once however often it was queued while
// waiting: an ordered set's behaviour at a heap's cost (4 bytes an entry, no node each).
//
// Addresses mostly come in bulk and in order (every instruction a sweep makes), then leave
// one by one: what was queued since the last pop is sorted once and merged into a sorted
// run read from the front, unless it is small against that run, when it goes to a heap. A
// pop takes the smaller of the two fronts.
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
    if (last_waits_ && last_ == ea) return;
    pending_.push_back(ea);
    last_ = ea;
    last_waits_ = true;
  }
  bool empty() const { return size() == 0; }
  // Entries queued, copies of an address included: enough for a progress line.
  size_t size() const { return pending_.size() + (run_.size() - next_) + heap_.size(); }
  // The smallest address; every copy of it leaves the queue.
  address_t pop() {
    settle_pending();
    const bool from_run = next_ < run_.size() && (heap_.empty() || run_[next_] <= heap_.front());
    const address_t ea = from_run ? run_[next_] : heap_.front();
    while (next_ < run_.size() && run_[next_] == ea) ++next_;
    while (!heap_.empty() && heap_.front() == ea) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    if (next_ == run_.size()) {
      run_.clear();
      next_ = 0;
      if (run_.capacity() > kKeptCapacity) run_.shrink_to_fit();
    }
    if (heap_.empty() && heap_.capacity() > kKeptCapacity) heap_.shrink_to_fit();
    // Queued again after this, it must wait again.
    if (ea == last_) last_waits_ = false;
    return ea;
  }
  void clear() {
    pending_.clear();
    pending_.shrink_to_fit();
    run_.clear();
    run_.shrink_to_fit();
    next_ = 0;
    heap_.clear();
    heap_.shrink_to_fit();
    last_waits_ = false;
  }

 private:
  static constexpr size_t kKeptCapacity = 4096;

  // A merge costs the run's length: it is done only for a batch of at least an eighth of
  // it, so every address queued is moved a bounded number of times.
  void settle_pending() {
    if (pending_.empty()) return;
    const size_t waiting = run_.size() - next_;
    if (waiting == 0) {
      // Nothing left of the run: the batch becomes the run, without a copy.
      std::sort(pending_.begin(), pending_.end());
      run_.swap(pending_);
      next_ = 0;
    } else if (pending_.size() * 8 >= waiting) {
      std::sort(pending_.begin(), pending_.end());
      std::vector<address_t> merged;
      merged.reserve(waiting + pending_.size());
      std::merge(run_.begin() + static_cast<std::ptrdiff_t>(next_), run_.end(), pending_.begin(), pending_.end(),
                 std::back_inserter(merged));
      run_.swap(merged);
      next_ = 0;
    } else {
      for (address_t ea : pending_) {
        heap_.push_back(ea);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
      }
    }
    pending_.clear();
    if (pending_.capacity() > kKeptCapacity) pending_.shrink_to_fit();
  }

  std::vector<address_t> pending_;  // queued since the last pop, in no order
  std::vector<address_t> run_;      // sorted; read from next_ on
  size_t next_ = 0;
  std::vector<address_t> heap_;     // a min-heap
  address_t last_ = 0;
  bool last_waits_ = false;  // last_ is in the queue still
};

}  // namespace zelk::code
