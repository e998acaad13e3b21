// Driving the host's UI from tests and from the zelk command.
//
// The host has two UI front ends. The scripted one answers every question from a queue of
// answers (loaded from a script or pushed from C++) and records every request it gets; the
// terminal one talks to stdin/stdout/stderr. The scripted one is current when the host is
// loaded, with an empty script, so a test never waits on a terminal.
//
// Typical test:
//   zelk::ui::reset();                       // fresh scripted front end, nothing recorded
//   zelk::ui::load_script("no\ncancel-at 3\nplugin Vandrel2 no\nplugin Vandrel yes\n");
//   ... run the code under test ...
//   EXPECT_EQ(zelk::ui::texts_of(HOST_UI_MSG), ...);
//   EXPECT_EQ(zelk::ui::warnings(), ...);
//
// The zelk command: `zelk --script FILE` calls reset(), load_script_file(FILE) and
// echo_messages(true); without --script it calls use_terminal().
//
// Script format: one command a line; blank lines and lines starting with '#' are skipped;
// words are separated by blanks. Answers of one kind are used in the order given; answers
// of different kinds do not wait for each other.
//
//   yes | no | cancel      next yes/no question (request 23) answers 1, 0 or -1
//   file PATH              next file dialog (request 24) returns PATH (the rest of the line)
//   cancel-file            next file dialog is cancelled
//   cancel-at N            the Nth cancel query (request 28) since reset() answers yes (N >= 1)
//   message-ready 0|1      answer of request 41 (default 1)
//   plugin NAME yes|no     whether request 44 loads the plug-in NAME (default no)
//   msg-print N            next msg prints at most N characters and returns N (N >= 0)
//   msg-fail [N]           next msg prints nothing and returns N (N < 0, default -1)
//   msg-normal [K]         the next K msg calls (default 1) behave normally, so that a
//                          following msg-print/msg-fail aims at a later call
//   echo on|off            also print the message window and warnings on stderr
//   chooser delete N       next chooser command: delete row N (rows count from 1)
//   chooser delete-name NAME   delete the row whose first column reads NAME (rest of line)
//   chooser filter N       the chooser's edit command (the types chooser's "Filter") on row N
//   chooser ok|close       confirm or close the list; ends the commands of that chooser
//   field N VALUE          field N (from 1, static texts not counted) of the next form
//                          answered: a text field takes the rest of the line (may be empty),
//                          a group a number (0x... hexadecimal; check boxes bit i = box i+1,
//                          radio buttons the index from 0)
//   form ok|cancel         the next form (request 25) is confirmed with the fields given
//                          since the last form line, or cancelled
//
// A question with no answer left gets the request's default, and the record says so
// (`defaulted`): a yes/no question its default answer, a file dialog is cancelled (a default
// path would make a caller that asks until the file exists ask for ever), a cancel query no,
// a form is cancelled and a chooser with no command left is confirmed as it stands.
// A chooser command that cannot be carried out (no such row) is recorded and skipped.
// A bad line fails the whole script (nothing of it is applied) with a script_error whose
// message reads "NAME:LINE: what is wrong".
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/host_ui.h"

namespace zelk::ui {

class ZELK_HOST_API script_error : public std::runtime_error {
public:
  script_error(const std::string& what, int line) : std::runtime_error(what), line_(line) {}
  int line() const { return line_; }  // 0 when the file itself could not be read

private:
  int line_;
};

// One request as the scripted front end received and answered it.
struct request {
  int code = 0;               // HOST_UI_*
  int kind = 0;               // request 20: HOST_BOX_*; else 0
  std::string text;           // formatted text (20, 22, 23, 24), plug-in name (44)
  int argument = 0;           // 21: the code; 23: the default answer; 24: the for-saving flag
  std::string default_path;   // 24: the default path given ("" for none)
  std::string path;           // 24: the path answered ("" when cancelled)
  intptr_t result = 0;        // what the dispatcher returned (24: 1 path, 0 cancelled)
  bool defaulted = false;     // no scripted answer was left: the request's default was used
  unsigned depth = 0;         // wait boxes shown when the request arrived
  // 15: what the user saw and did, in order: "rows N", "row I: COL0 | COL1 [icon K]" for
  // each row drawn (row 0 the header), "delete I -> R", "filter I", "ok", "close".
  // 25: "title: T", then one "field I: LABEL = VALUE" per field as the form opened, and
  // "answer field I = VALUE" for each field the script changed.
  std::vector<std::string> events;
};

// One scripted chooser command (the script's "chooser" lines).
struct chooser_command {
  enum kind_t { delete_row, delete_name, edit_row, confirm, close } kind = confirm;
  uint32_t row = 0;
  std::string name;
};

// One scripted form answer: the fields changed (number from 1, value as in the script).
struct form_answer {
  bool confirm = true;
  std::vector<std::pair<int, std::string>> fields;
};

// One line for a person: `host_ui_ask_yes_no "Load?" -> 1 (default)`. gtest prints records
// with it.
ZELK_HOST_API std::string describe(const request& r);
inline void PrintTo(const request& r, std::ostream* os) { *os << describe(r); }

// --- Front ends ---------------------------------------------------------------------------
ZELK_HOST_API void use_terminal();
ZELK_HOST_API void use_scripted();
// Empties the scripted front end (answers, settings, records, wait boxes, message log, cancel
// count), makes it current and puts the host's dispatcher back into host_ui_dispatch.
// Plug-in options are not touched.
ZELK_HOST_API void reset();

// --- Scripts (they add to what is queued) -------------------------------------------------
ZELK_HOST_API void load_script(std::string_view text, std::string_view name = "<script>");
// Only a regular file of at most 1 MiB is read; anything else is a script_error.
ZELK_HOST_API void load_script_file(const std::string& path);

// --- Answers from C++ (the same as the script commands) -----------------------------------
ZELK_HOST_API void answer_yes_no(int answer);
ZELK_HOST_API void answer_file(std::string path);
ZELK_HOST_API void answer_cancel_file();
ZELK_HOST_API void cancel_at(unsigned query);
ZELK_HOST_API void set_message_ready(bool ready);
ZELK_HOST_API void set_plugin_loads(std::string name, bool loads);
// r >= 0: the next msg prints at most r characters and returns r; r < 0: prints nothing, returns r.
ZELK_HOST_API void inject_msg_result(int r);
ZELK_HOST_API void inject_msg_normal(unsigned count = 1);
ZELK_HOST_API void echo_messages(bool on);
ZELK_HOST_API void answer_chooser(chooser_command command);
ZELK_HOST_API void answer_form(form_answer answer);
// Off: requests are answered but not recorded (long runs of the zelk command).
ZELK_HOST_API void set_recording(bool on);

// --- What happened --------------------------------------------------------------------------
ZELK_HOST_API const std::vector<request>& requests();
// kind -1: any kind.
ZELK_HOST_API std::vector<request> requests_of(int code, int kind = -1);
ZELK_HOST_API std::vector<std::string> texts_of(int code, int kind = -1);
ZELK_HOST_API std::vector<std::string> warnings();
// Everything printed in the message window, in order.
ZELK_HOST_API const std::string& message_log();
// The wait boxes shown now, outermost first.
ZELK_HOST_API const std::vector<std::string>& wait_boxes();
ZELK_HOST_API unsigned cancel_queries();
// The rows of the last list drawn by the chooser request r ("COL0 | COL1", header first).
ZELK_HOST_API std::vector<std::string> last_rows(const request& r);
// Answers queued and not used yet (yes/no, file, msg injections, pending cancel-at,
// chooser commands, forms).
ZELK_HOST_API size_t answers_left();

// --- Ctrl-C for a command ------------------------------------------------------------------
// Installs a SIGINT handler for the whole process: the first Ctrl-C is the user's cancel
// (every cancel query answers yes from then on, whichever front end is current, and the
// auto-analysis stops); a second one calls at_second (async-signal-safe work only, may be
// null) and ends the process at once with exit code 130. SIGTERM and SIGHUP (unless ignored
// when zelk started) call at_second too, then end the process by that signal.
ZELK_HOST_API void catch_interrupts(void (*at_second)());
// True once the first Ctrl-C arrived.
ZELK_HOST_API bool interrupted();
// From now on the first Ctrl-C ends the process at once with exit code 130, as a second one
// does: for the command's last steps (freeing the database), when nothing is left to cancel.
ZELK_HOST_API void end_at_interrupt();
// A wait box of the command's own (its last steps: the final analysis, the dump), shown and
// hidden by the current front end as a plug-in's are.
ZELK_HOST_API void show_command_wait_box(std::string_view text);
ZELK_HOST_API void hide_command_wait_box();

// --- Plug-in options (host_get_plugin_option; the zelk command's -Oname:value) -------------
ZELK_HOST_API void set_plugin_option(std::string name, std::string value);
ZELK_HOST_API void clear_plugin_options();

} // namespace zelk::ui
