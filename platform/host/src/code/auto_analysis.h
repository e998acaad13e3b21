// The host's auto-analysis: queues of work, emptied by run() (host_wait_for_analysis).
//
// Work is done in this order, each queue before the next: code flows to follow, ranges to
// analyse again, functions to make (entry points, call targets), functions whose stack
// analysis (SP changes, frame layout, purged bytes) is out of date. Later work may queue
// earlier work again; run() goes on until every queue is empty.
#pragma once

#include <deque>
#include <utility>

#include "code/address_queue.h"
#include "zelk/host_types.h"

namespace zelk::code {

class AutoAnalysis {
 public:
  void clear();
  void queue_code(address_t ea) { code_.push(ea); }
  void queue_function(address_t ea) { functions_.push(ea); }
  void queue_range(address_t start, address_t end);
  void queue_stack(address_t function_start) { stack_.push(function_start); }
  bool empty() const;
  // False when the queues could not be emptied (a limit on the steps of one run was hit,
  // or the run was interrupted).
  bool run();
  // The next `runs` runs are interrupted before they start.
  void interrupt(int runs) { interrupted_runs_ = runs > 0 ? runs : 0; }

 private:
  void analyze_range(address_t start, address_t end);

  AddressQueue code_;
  std::deque<std::pair<address_t, address_t>> ranges_;
  AddressQueue functions_;
  AddressQueue stack_;
  int interrupted_runs_ = 0;
};

AutoAnalysis& analysis();

}  // namespace zelk::code
