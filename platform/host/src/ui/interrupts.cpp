// Ctrl-C for a whole command: the first one is the user's cancel, the second ends the
// process at once. Kept apart from the front ends so that a scripted run can be interrupted
// as well as one on a terminal.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "ui/front_end.h"
#include "zelk/ui_script.h"

namespace zelk::ui {
namespace {

volatile sig_atomic_t interrupts = 0;
volatile sig_atomic_t end_at_first = 0;
void (*volatile second_interrupt)() = nullptr;
bool installed = false;

extern "C" void on_command_interrupt(int) {
  if (interrupts || end_at_first) {
    if (void (*f)() = second_interrupt) f();
    _exit(130);
  }
  interrupts = 1;
  static constexpr char note[] = "\nzelk: interrupted; stopping (press Ctrl-C again to stop at once)\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, note, sizeof note - 1);
}

// SIGTERM and SIGHUP (a kill, a closed terminal) end the command at once, as a second
// Ctrl-C does: what it leaves half-written is removed first, then the signal takes its
// usual course so that the parent sees how the process ended.
extern "C" void on_command_termination(int signal_number) {
  if (void (*f)() = second_interrupt) f();
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal_number, &usual, nullptr);
  raise(signal_number);
}

} // namespace

void catch_interrupts(void (*at_second)()) {
  second_interrupt = at_second;
  interrupts = 0;
  end_at_first = 0;
  struct sigaction sa {};
  sa.sa_handler = on_command_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  installed = sigaction(SIGINT, &sa, nullptr) == 0;
  struct sigaction ending {};
  ending.sa_handler = on_command_termination;
  sigemptyset(&ending.sa_mask);
  for (int signal_number : {SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // A signal ignored by whoever started zelk (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &ending, nullptr);
  }
}

bool interrupted() { return interrupts != 0; }

void end_at_interrupt() { end_at_first = 1; }

bool interrupts_caught() { return installed; }

void show_command_wait_box(std::string_view text) { current_front_end().show_wait_box(text); }
void hide_command_wait_box() { current_front_end().hide_wait_box(); }

bool analysis_should_stop(const AnalysisLeft& left) {
  // "left: 12 flows, 3400 functions, 56 stacks", the empty queues left out.
  std::string note;
  for (auto [n, what] : {std::pair{left.flows, "flows"}, {left.ranges, "ranges"}, {left.functions, "functions"},
                         {left.stacks, "stacks"}}) {
    if (!n) continue;
    note += note.empty() ? "left: " : ", ";
    note += std::to_string(n) + " " + what;
  }
  front_end& fe = current_front_end();
  if (!note.empty()) fe.progress_note(note);
  fe.tick();
  return interrupted();
}

AnalysisProgress::~AnalysisProgress() { current_front_end().progress_note({}); }

} // namespace zelk::ui
