// A queue of addresses taken smallest first, each once however often it was queued while
// waiting: an ordered set's behaviour at a heap's cost (4 bytes an entry, no node each).
//
// Addresses mostly come in bulk and in order (every instruction a sweep makes), then leave
// one by one: what was queued since the last pop is sorted once and merged into a sorted
// run read from the front, unless it is small against that run, when it goes to a heap. A
// pop takes the smaller of the two fronts. The run is kept as the gaps between its
// addresses, a byte or two each: a bulk of millions waits while the plug-in makes code. It
// lies in blocks of some 64 KB: a merge leaves alone the blocks no address of the batch falls
// into, and a block read to its end goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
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
    if (heap_.empty() && heap_.capacity() > kKeptCapacity) heap_.shrink_to_fit();
    // Queued again after this, it must wait again.
    if (ea == last_) last_waits_ = false;
    return ea;
  }
  void clear() {
    pending_.clear();
    pending_.shrink_to_fit();
    std::deque<Block>().swap(blocks_);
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

  // A stretch of the run: its first and last address, and the gaps of those after the first.
  struct Block {
    address_t first = 0, last = 0;
    std::vector<uint8_t> gaps;
  };
  // A block takes no more puts past this many bytes (so that it fits 64 KB).
  static constexpr size_t kBlockBytes = (size_t(1) << 16) - 8;

  // The gap to the previous address, seven bits a byte, the high bit for more to come.
  static void put_gap(std::vector<uint8_t>& out, address_t gap) {
    for (;; gap >>= 7) {
      if (gap < 0x80) {
        out.push_back(static_cast<uint8_t>(gap));
        return;
      }
      out.push_back(static_cast<uint8_t>(gap | 0x80));
    }
  }
  static address_t read_gap(const std::vector<uint8_t>& in, size_t& at) {
    address_t gap = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t b = in[at++];
      gap |= address_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return gap;
    }
  }

  // Codes sorted addresses into new blocks at the end of out.
  class BlockWriter {
   public:
    explicit BlockWriter(std::deque<Block>& out) : out_(out) {}
    void put(address_t ea) {
      if (!open_ || out_.back().gaps.size() >= kBlockBytes) {
        close();
        Block& b = out_.emplace_back();
        b.first = b.last = ea;
        open_ = true;
        return;
      }
      Block& b = out_.back();
      put_gap(b.gaps, ea - b.last);
      b.last = ea;
    }
    // Gaps [from, to) of another block, going on from the last address put up to last.
    void copy(const std::vector<uint8_t>& gaps, size_t from, size_t to, address_t last) {
      Block& b = out_.back();
      b.gaps.insert(b.gaps.end(), gaps.begin() + std::ptrdiff_t(from), gaps.begin() + std::ptrdiff_t(to));
      b.last = last;
    }
    // The next address starts a block; the last one keeps no room it will not use.
    void close() {
      if (!open_) return;
      open_ = false;
      std::vector<uint8_t>& g = out_.back().gaps;
      if (g.capacity() - g.size() > g.size() / 8 + 64) g.shrink_to_fit();
    }

   private:
    std::deque<Block>& out_;
    bool open_ = false;
  };

  // A batch mostly comes in order but for a few addresses (the plug-in makes code function
  // by function): its ascending runs are merged, not sorted again. A batch in little order
  // is sorted.
  static void sort_batch(std::vector<address_t>& v) {
    constexpr size_t kMaxRuns = 256;
    std::vector<size_t> bounds{0};  // where each run starts, and the end
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] < v[i - 1]) {
        if (bounds.size() == kMaxRuns) {
          std::sort(v.begin(), v.end());
          return;
        }
        bounds.push_back(i);
      }
    bounds.push_back(v.size());
    // Neighbouring runs merged in pairs until one is left.
    while (bounds.size() > 2) {
      size_t kept = 1;
      for (size_t r = 0; r + 2 < bounds.size(); r += 2) {
        std::inplace_merge(v.begin() + std::ptrdiff_t(bounds[r]), v.begin() + std::ptrdiff_t(bounds[r + 1]),
                           v.begin() + std::ptrdiff_t(bounds[r + 2]));
        bounds[kept++] = bounds[r + 2];
      }
      if (bounds.size() % 2 == 0) bounds[kept++] = bounds.back();  // an odd run out waits
      bounds.resize(kept);
    }
  }

  // The batch sorted into what is left of the run. Blocks no address of the batch falls
  // into are kept as they are, and the stretches of a block between the batch's addresses
  // keep their gaps: a bulk mostly lands above the whole run.
  void merge_pending() {
    sort_batch(pending_);
    if (run_left_ && next_) {
      // The front block from its front on.
      Block& f = blocks_.front();
      f.gaps.erase(f.gaps.begin(), f.gaps.begin() + std::ptrdiff_t(next_));
      f.first = run_front_;
      next_ = 0;
    }
    std::deque<Block> out;
    BlockWriter w(out);
    auto p = pending_.begin();
    const auto end = pending_.end();
    const size_t total = run_left_ + pending_.size();
    for (Block& b : blocks_) {
      for (; p != end && *p < b.first; ++p) w.put(*p);
      if (p == end || *p >= b.last) {
        w.close();
        out.push_back(std::move(b));
        continue;
      }
      address_t ea = b.first;
      size_t at = 0;
      for (;;) {
        for (; p != end && *p < ea; ++p) w.put(*p);
        w.put(ea);
        if (at == b.gaps.size()) break;
        if (p == end || *p >= b.last) {
          w.copy(b.gaps, at, b.gaps.size(), b.last);
          break;
        }
        // The block's addresses below the batch's next one keep their gaps (b.last lies
        // above it: the block goes on past them).
        const size_t from = at;
        size_t to = at;
        address_t copied = ea;
        for (;;) {
          const address_t next = ea + read_gap(b.gaps, at);
          ea = next;
          if (next >= *p) break;
          copied = next;
          to = at;
        }
        if (to > from) w.copy(b.gaps, from, to, copied);
      }
      std::vector<uint8_t>().swap(b.gaps);  // its room goes back before the next is done
    }
    for (; p != end; ++p) w.put(*p);
    w.close();
    blocks_.swap(out);
    next_ = 0;
    run_left_ = total;
    run_front_ = blocks_.front().first;
    pending_.clear();
  }

  // The run's next address to its front; a block read to its end goes.
  void step_run() {
    if (--run_left_ == 0) {
      blocks_.clear();
      next_ = 0;
      return;
    }
    Block& b = blocks_.front();
    if (next_ == b.gaps.size()) {
      blocks_.pop_front();
      next_ = 0;
      run_front_ = blocks_.front().first;
      return;
    }
    run_front_ += read_gap(b.gaps, next_);
  }

  std::vector<address_t> pending_;  // queued since the last pop, in no order
  std::deque<Block> blocks_;        // the run, sorted; the front one read from next_ on
  size_t next_ = 0;
  size_t run_left_ = 0;             // addresses in the run from run_front_ on
  address_t run_front_ = 0;         // the run's smallest address left, while run_left_
  address_t run_back_ = 0;          // and its largest
  std::vector<address_t> heap_;     // a min-heap
  address_t last_ = 0;
  bool last_waits_ = false;  // last_ is in the queue still
};

}  // namespace zelk::code
