// A queue of addresses taken smallest first, each once however often it was queued while
// waiting: an ordered set's behaviour at a heap's cost (4 bytes an entry, no node each).
//
// Addresses mostly come in bulk and in order (every instruction a sweep makes), then leave
// one by one: what was queued since the last pop is sorted once and merged into a sorted
// run read from the front, unless it is small against that run, when it goes to a heap. A
// pop takes the smaller of the two fronts. The run is kept as the gaps between its
// addresses, a byte or two each: a bulk of millions waits while the plug-in makes code.
#pragma once

#include <algorithm>
#include <cstdint>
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
    // Nothing pops while a bulk comes in: it is packed into the run as it grows, before
    // its 4 bytes an address weigh much beside the run.
    if (pending_.size() >= kPackAt && pending_.size() * 16 >= run_left_) merge_pending();
  }
  bool empty() const { return size() == 0; }
  // Entries queued, copies of an address included: enough for a progress line.
  size_t size() const { return pending_.size() + run_left_ + heap_.size(); }
  // The smallest address; every copy of it leaves the queue.
  address_t pop() {
    settle_pending();
    const bool from_run = run_left_ && (heap_.empty() || run_front_ <= heap_.front());
    const address_t ea = from_run ? run_front_ : heap_.front();
    while (run_left_ && run_front_ == ea) step_run();
    while (!heap_.empty() && heap_.front() == ea) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.pop_back();
    }
    if (!run_left_) {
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
    run_left_ = 0;
    heap_.clear();
    heap_.shrink_to_fit();
    last_waits_ = false;
  }

 private:
  static constexpr size_t kKeptCapacity = 4096;
  static constexpr size_t kPackAt = size_t(1) << 16;

  // A merge costs the run's length: it is done only for a batch of at least an eighth of
  // it, so every address queued is moved a bounded number of times.
  void settle_pending() {
    if (pending_.empty()) return;
    if (pending_.size() * 8 >= run_left_) {
      merge_pending();
    } else {
      for (address_t ea : pending_) {
        heap_.push_back(ea);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
      }
      pending_.clear();
    }
    if (pending_.capacity() > kKeptCapacity) pending_.shrink_to_fit();
  }

  // The batch sorted into what is left of the run. Stretches of the run between the
  // batch's addresses keep their gaps: their bytes are copied, not coded again (a bulk
  // mostly lands above the whole run).
  void merge_pending() {
    std::sort(pending_.begin(), pending_.end());
    std::vector<uint8_t> merged;
    merged.reserve((run_.size() - next_) + pending_.size() * 2 + 8);
    address_t last = 0;
    auto put = [&](address_t ea) {
      // The gap to the previous address, seven bits a byte, the high bit for more to come.
      for (address_t gap = ea - last;; gap >>= 7) {
        if (gap < 0x80) {
          merged.push_back(static_cast<uint8_t>(gap));
          break;
        }
        merged.push_back(static_cast<uint8_t>(gap | 0x80));
      }
      last = ea;
    };
    auto p = pending_.begin();
    const size_t total = run_left_ + pending_.size();
    while (run_left_) {
      for (; p != pending_.end() && *p < run_front_; ++p) put(*p);
      put(run_front_);
      if (p == pending_.end() || *p >= run_back_) {
        // The rest of the run lies below the batch's next address (or there is none).
        merged.insert(merged.end(), run_.begin() + std::ptrdiff_t(next_), run_.end());
        if (run_left_ > 1) last = run_back_;
        break;
      }
      const size_t from = next_;
      size_t to = next_;
      step_run();
      while (run_left_ && run_front_ < *p) {
        last = run_front_;
        to = next_;
        step_run();
      }
      merged.insert(merged.end(), run_.begin() + std::ptrdiff_t(from), run_.begin() + std::ptrdiff_t(to));
    }
    for (; p != pending_.end(); ++p) put(*p);
    run_.swap(merged);
    next_ = 0;
    run_left_ = total;
    run_front_ = 0;
    run_back_ = last;
    read_front();
    pending_.clear();
  }

  // Adds the next gap of the run to its front.
  void read_front() {
    address_t gap = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t b = run_[next_++];
      gap |= address_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    run_front_ += gap;
  }
  void step_run() {
    if (--run_left_) read_front();
  }

  std::vector<address_t> pending_;  // queued since the last pop, in no order
  std::vector<uint8_t> run_;        // sorted, as gaps; read from next_ on
  size_t next_ = 0;
  size_t run_left_ = 0;             // addresses in the run from run_front_ on
  address_t run_front_ = 0;         // the run's smallest address left, while run_left_
  address_t run_back_ = 0;          // and its largest
  std::vector<address_t> heap_;     // a min-heap
  address_t last_ = 0;
  bool last_waits_ = false;  // last_ is in the queue still
};

}  // namespace zelk::code
