// The scripted front end: answers from a queue, every request recorded (see zelk/ui_script.h
// for the script format and the test API over it).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/front_end.h"
#include "zelk/ui_script.h"

namespace zelk::ui {

class scripted_front_end final : public front_end {
public:
  void warning(std::string_view text) override;
  void show_wait_box(std::string_view text) override;
  void hide_wait_box() override;
  void message_box(int kind, std::string_view text) override;
  void signal_completion(uint32_t code) override;
  int message(std::string_view text, bool formatted) override;
  int ask_yes_no(const yes_no_question& q) override;
  const char* ask_file(const file_question& q) override;
  bool user_cancelled() override;
  bool message_ready() override;
  bool load_plugin(std::string_view name) override;
  uint32_t choose(const host_chooser_t& chooser) override;
  bool form(const form_description& form, std::vector<form_value>& values) override;
  void unsupported(int code) override;

  void clear();

  // Answers and settings.
  std::deque<int> yes_no;
  std::deque<std::optional<std::string>> files;     // nullopt: cancel
  std::set<unsigned> cancel_at;
  std::deque<std::optional<int>> msg_results;      // nullopt: behave normally
  bool ready = true;
  std::map<std::string, bool, std::less<>> plugins;
  bool echo = false;
  bool echo_line_open = false;  // the echoed message window ends without a line break
  bool recording = true;
  std::deque<chooser_command> chooser_commands;
  std::deque<form_answer> form_answers;
  std::vector<std::pair<int, std::string>> pending_fields;  // for the next "form" line

  // What happened.
  std::vector<request> records;
  std::string log;
  std::vector<std::string> boxes;
  unsigned queries = 0;

private:
  request& record(int code, int kind, std::string_view text);
  // Records by position: callbacks may add records while one is open.
  size_t record_index(int code, int kind, std::string_view text);
  void add_event(size_t index, std::string event);
  request& at(size_t index);

  request scratch_;       // where requests go when recording is off
  std::string answer_;    // request 24's answer, kept until the next request 24
};

scripted_front_end& scripted();

// One parsed script line, applied only once the whole script has parsed.
using script_command = std::function<void(scripted_front_end&)>;
std::vector<script_command> parse_script(std::string_view text, std::string_view name);

} // namespace zelk::ui
