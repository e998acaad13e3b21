// The host's UI front end: what the dispatcher (host_ui_dispatch) turns each request into.
//
// The dispatcher unpacks the variadic request, formats its text with the host formatter and
// calls one typed operation here, so a front end never sees a va_list. Two front ends exist:
// the scripted one (answers from a script, every request recorded; tests and `zelk --script`)
// and the terminal one (stdin/stdout/stderr). Exactly one is current.
//
// The chooser (request 15) runs its commands through the plug-in's callbacks; a form
// (request 25) reaches a front end parsed, with its values read from the plug-in's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/host_chooser.h"
#include "zelk/host_form.h"

namespace zelk::ui {

struct yes_no_question {
  const char* yes = nullptr;     // button texts; null selects the host's own
  const char* no = nullptr;
  const char* cancel = nullptr;
  int default_answer = 0;        // > 0 yes, 0 no, < 0 cancel
  std::string_view text;         // formatted, dialog directives included
};

struct file_question {
  bool for_saving = false;
  const char* default_path = nullptr;  // may be null
  std::string_view prompt;             // formatted
};

// The value of one form field: the text of a text field, the word of a group.
struct form_value {
  std::string text;
  uint16_t word = 0;
};

class front_end {
public:
  virtual ~front_end() = default;

  // Request 20 kind 2.
  virtual void warning(std::string_view text) = 0;
  // Request 20 kinds 9 and 10. A hide with no box shown does nothing.
  virtual void show_wait_box(std::string_view text) = 0;
  virtual void hide_wait_box() = 0;
  // Request 20 with a kind this host does not know.
  virtual void message_box(int kind, std::string_view text) = 0;
  // Request 21.
  virtual void signal_completion(uint32_t code) = 0;
  // Request 22: the characters printed; 0 for a text beginning with '@', < 0 on failure.
  // `formatted` is false when the format was bad (text then holds the raw format).
  virtual int message(std::string_view text, bool formatted) = 0;
  // Request 23: > 0 yes, 0 no, < 0 cancel.
  virtual int ask_yes_no(const yes_no_question& q) = 0;
  // Request 24: the chosen path, valid until the next request, or null when cancelled.
  virtual const char* ask_file(const file_question& q) = 0;
  // Request 28.
  virtual bool user_cancelled() = 0;
  // Request 41.
  virtual bool message_ready() = 0;
  // Request 44.
  virtual bool load_plugin(std::string_view name) = 0;
  // Request 15: not 0 when the user confirmed the list.
  virtual uint32_t choose(const host_chooser_t& chooser) = 0;
  // Request 25: true when confirmed; `values` (one per field, static texts included) hold
  // the fields' values on entry and the answers on return.
  virtual bool form(const form_description& form, std::vector<form_value>& values) = 0;
  // Any request the host does not answer (yet); its arguments are not read.
  virtual void unsupported(int code) = 0;
  // Called now and then from long work that asks no cancel query (the auto-analysis), so
  // that a progress display can keep its timer running.
  virtual void tick() {}
  // How far that work is ("1234 functions left"), shown beside the innermost wait box until
  // the box goes or the note is set again; empty takes it away.
  virtual void progress_note(std::string_view) {}
};

front_end& current_front_end();
front_end& scripted_front_end_instance();
front_end& terminal_front_end_instance();
void select_front_end(front_end& fe);
// Whether the command's Ctrl-C handler (catch_interrupts) is in force.
bool interrupts_caught();
// What the auto-analysis has still to do: the sizes of its queues.
struct AnalysisLeft {
  size_t flows = 0, ranges = 0, functions = 0, stacks = 0;
};
// For the auto-analysis: lets the front end show progress and what is left; true once the
// user pressed Ctrl-C.
ZELK_HOST_API bool analysis_should_stop(const AnalysisLeft& left = {});
// Takes the analysis' note of what is left off the progress line when it ends.
struct ZELK_HOST_API AnalysisProgress {
  AnalysisProgress() = default;
  AnalysisProgress(const AnalysisProgress&) = delete;
  AnalysisProgress& operator=(const AnalysisProgress&) = delete;
  ~AnalysisProgress();
};
// The name of a request as the plug-in knows it ("msg", "host_ui_warning", ...).
const char* request_name(int code, int kind);

// Whether a text given to `msg` is one the message window prints nothing of.
inline bool is_silent_message(std::string_view text) { return !text.empty() && text[0] == '@'; }

} // namespace zelk::ui
