/*
 * Answers UI requests from queues and settings filled beforehand, and keeps a record of what was
 * asked and answered. A request method first adds its record, then takes the next queued answer,
 * or a default marked as defaulted where the queue is empty, and writes the result back into the
 * record. Choosers and forms also add events to their record, line by line. Because chooser
 * callbacks can make requests of their own, those two hold their record by index and not by
 * reference. The state lives in one shared instance until clear() resets it.
 */
#include "ui/scripted_front_end.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "ui/no_destroy.h"
#include "zelk/shown_text.h"

namespace zelk::ui {

scripted_front_end& scripted() {
  static no_destroy<scripted_front_end> instance;
  return instance.get();
}

front_end& scripted_front_end_instance() { return scripted(); }

// Resets answers, settings and results together, so one run cannot see another's leftovers.
// scratch_ can stay, since the next unrecorded request overwrites it. A path returned earlier by
// ask_file must no longer be used after this.
void scripted_front_end::clear() {
  yes_no.clear();
  files.clear();
  cancel_at.clear();
  msg_results.clear();
  ready = true;
  plugins.clear();
  echo = false;
  echo_line_open = false;
  recording = true;
  records.clear();
  log.clear();
  boxes.clear();
  queries = 0;
  answer_.clear();
  chooser_commands.clear();
  form_answers.clear();
  pending_fields.clear();
}

// The reference is good only until the next record() call, which may move the vector's elements or
// overwrite scratch_. Callers therefore fill in the result before anything else can make a
// request.
request& scripted_front_end::record(int code, int kind, std::string_view text) {
  request r;
  r.code = code;
  r.kind = kind;
  r.text = text;
  // The depth before the request takes effect: the first show has depth 0 and its matching hide
  // has depth 1.
  r.depth = static_cast<unsigned>(boxes.size());
  if (!recording) {
    // With recording off, callers still get a request to write to and need not test the setting.
    scratch_ = std::move(r);
    return scratch_;
  }
  records.push_back(std::move(r));
  return records.back();
}

void scripted_front_end::warning(std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_WARNING, text);
  if (!echo) return;
  // Its own line, also when a message line is unfinished.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::string shown = shown_text(text);
  // After an echoed "abc" without a line break, the leading "\n" keeps the warning from being
  // glued to it. The warning ends its own line, so no line is open afterwards.
  std::fprintf(stderr, "%szelk: warning: %s\n", echo_line_open ? "\n" : "", shown.c_str());
  echo_line_open = false;
}

void scripted_front_end::show_wait_box(std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT, text);
  boxes.emplace_back(text);
}

void scripted_front_end::hide_wait_box() {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT, {});
  // A surplus hide is still recorded but leaves the empty stack alone.
  if (!boxes.empty()) boxes.pop_back();
}

void scripted_front_end::message_box(int kind, std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, kind, text);
}

void scripted_front_end::signal_completion(uint32_t code) {
  record(HOST_UI_SIGNAL_COMPLETION, 0, {}).argument = static_cast<int>(code);
}

// A scripted result goes before every other rule, so it also overrides a bad format and a silent
// '@' text. Otherwise a bad format gives -1, a silent text 0, and any other text its length in
// bytes.
int scripted_front_end::message(std::string_view text, bool formatted) {
  request& r = record(HOST_UI_MSG, 0, text);
  std::string_view printed;
  int result;
  std::optional<int> injected;
  if (!msg_results.empty()) {
    injected = msg_results.front();
    // Removed even when it is nullopt, so a "behave normally" entry covers exactly one message.
    msg_results.pop_front();
  }
  if (injected) {
    result = *injected;
    // "msg-print 3" on "hello" logs "hel" and returns 3. A count beyond the text prints all of it
    // but is still returned as scripted: 10 on "hello" returns 10.
    if (result > 0) printed = text.substr(0, static_cast<size_t>(result));
  } else if (!formatted) {
    result = -1;
  } else if (is_silent_message(text)) {
    result = 0;
  } else {
    printed = text;
    result = static_cast<int>(text.size());
  }
  r.result = result;
  // The log keeps the text as it was given; only the echo goes through shown_text.
  log.append(printed);
  if (echo && !printed.empty()) {
    const std::string shown = shown_text(printed);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    echo_line_open = printed.back() != '\n';
  }
  return result;
}

int scripted_front_end::ask_yes_no(const yes_no_question& q) {
  request& r = record(HOST_UI_ASK_YES_NO, 0, q.text);
  r.argument = q.default_answer;
  int answer = q.default_answer;
  if (yes_no.empty()) {
    // Lets a test tell a default taken for want of an answer from the same answer given by the
    // script.
    r.defaulted = true;
  } else {
    answer = yes_no.front();
    yes_no.pop_front();
  }
  r.result = answer;
  return answer;
}

const char* scripted_front_end::ask_file(const file_question& q) {
  request& r = record(HOST_UI_ASK_FILE, 0, q.prompt);
  r.argument = q.for_saving ? 1 : 0;
  if (q.default_path) r.default_path = q.default_path;
  std::optional<std::string> answer;
  if (files.empty()) {
    // An empty queue cancels like a scripted "cancel-file" does, but only the empty queue marks
    // the record as defaulted.
    r.defaulted = true;
  } else {
    answer = std::move(files.front());
    files.pop_front();
  }
  if (!answer) return nullptr;
  // The string must outlive this call because the caller gets a pointer into it. A cancelled
  // request returns before this line and leaves the earlier path in place.
  answer_ = std::move(*answer);
  r.path = answer_;
  r.result = 1;
  return answer_.c_str();
}

bool scripted_front_end::user_cancelled() {
  request& r = record(HOST_UI_USER_CANCELLED, 0, {});
  ++queries;
  // Queries count from 1, recorded or not, and each listed number fires once: with "cancel-at 3"
  // the third query says yes and the fourth no again.
  bool yes = cancel_at.erase(queries) != 0;
  r.result = yes;
  return yes;
}

bool scripted_front_end::message_ready() {
  record(HOST_UI_MESSAGE_READY, 0, {}).result = ready;
  return ready;
}

bool scripted_front_end::load_plugin(std::string_view name) {
  request& r = record(HOST_UI_LOAD_PLUGIN, 0, name);
  auto it = plugins.find(name);
  bool loads = false;
  // A plug-in the script does not name fails to load, and the record shows that this was the
  // default.
  if (it == plugins.end())
    r.defaulted = true;
  else
    loads = it->second;
  r.result = loads;
  return loads;
}

void scripted_front_end::unsupported(int code) { record(code, 0, {}); }

constexpr size_t kNoRecord = static_cast<size_t>(-1);

// An index stays right when a callback's requests make the vector grow, where a reference would
// dangle.
size_t scripted_front_end::record_index(int code, int kind, std::string_view text) {
  record(code, kind, text);
  return recording ? records.size() - 1 : kNoRecord;
}

request& scripted_front_end::at(size_t index) { return index == kNoRecord ? scratch_ : records[index]; }

void scripted_front_end::add_event(size_t index, std::string event) {
  // Events are dropped when recording is off, so scratch_ does not gather them.
  if (index != kNoRecord) records[index].events.push_back(std::move(event));
}

namespace {

// The rows as the chooser draws them: the count, then the header and every row.
struct chooser_screen {
  std::vector<std::vector<std::string>> rows;  // columns of row 0..count
};

// Asks the chooser for its whole list, logs it and returns the texts, so that delete-name can
// search them. The member pointer comes from choose(), because add_event is private and this
// function is not a member.
chooser_screen draw(const host_chooser_t& c, size_t index, scripted_front_end& fe,
                    void (scripted_front_end::*add)(size_t, std::string)) {
  chooser_screen screen;
  uint32_t count = c.sizer(c.object);
  (fe.*add)(index, "rows " + std::to_string(count));
  std::vector<std::array<char, host_chooser_column_size>> buffers(static_cast<size_t>(c.columns));
  std::vector<char*> columns;
  for (auto& b : buffers) columns.push_back(b.data());
  // The bound is inclusive: row 0 is the header and the data rows are 1 to count, so a count of 2
  // makes three calls.
  for (uint32_t n = 0; n <= count; ++n) {
    // Without this, a column the callback leaves unwritten would show the previous row's text.
    for (auto& b : buffers) b.fill('\0');
    c.row_text(c.object, n, columns.data());
    std::vector<std::string> texts;
    std::string line = "row " + std::to_string(n) + ":";
    for (size_t i = 0; i < buffers.size(); ++i) {
      // The length is bounded by the buffer, so a text that fills it without a terminator is not
      // read past its end.
      texts.emplace_back(buffers[i].data(), strnlen(buffers[i].data(), buffers[i].size()));
      line += (i ? " | " : " ") + texts.back();
    }
    if (c.row_icon) line += " [icon " + std::to_string(c.row_icon(c.object, n)) + "]";
    (fe.*add)(index, std::move(line));
    screen.rows.push_back(std::move(texts));
  }
  return screen;
}

} // namespace

// Plays the queued commands against the chooser until one confirms or closes it, or the queue runs
// out, which counts as a confirm. The list is redrawn after each command that reached a callback.
uint32_t scripted_front_end::choose(const host_chooser_t& c) {
  size_t index = record_index(HOST_UI_CHOOSE, 0, c.title ? c.title : "");
  auto add = &scripted_front_end::add_event;
  chooser_screen screen = draw(c, index, *this, add);
  uint32_t answer = 1;
  for (;;) {
    if (chooser_commands.empty()) {
      at(index).defaulted = true;
      add_event(index, "ok");
      break;
    }
    chooser_command command = std::move(chooser_commands.front());
    // Taken off before any callback runs, so a chooser opened from within a callback continues
    // with the next command and does not repeat this one.
    chooser_commands.pop_front();
    if (command.kind == chooser_command::confirm || command.kind == chooser_command::close) {
      answer = command.kind == chooser_command::confirm ? 1 : 0;
      add_event(index, answer ? "ok" : "close");
      break;
    }
    if (command.kind == chooser_command::delete_name) {
      // 0 can mean "not found" because row 0 is the header. The first row whose first column
      // equals the name wins.
      uint32_t found = 0;
      for (size_t n = 1; n < screen.rows.size() && !found; ++n)
        if (!screen.rows[n].empty() && screen.rows[n][0] == command.name) found = static_cast<uint32_t>(n);
      if (!found) {
        add_event(index, "delete-name " + command.name + ": no such row");
        // Nothing was changed, so the redraw at the end of the loop is skipped.
        continue;
      }
      // Turned into a delete by number, so both forms share the check for a missing callback and
      // the same event text.
      command.row = found;
      command.kind = chooser_command::delete_row;
    }
    if (command.kind == chooser_command::delete_row) {
      if (!c.del) {
        add_event(index, "delete " + std::to_string(command.row) + ": the chooser cannot delete");
        continue;
      }
      uint32_t r = c.del(c.object, command.row);
      add_event(index, "delete " + std::to_string(command.row) + " -> " + std::to_string(r));
    } else {
      if (!c.edit) {
        add_event(index, "filter " + std::to_string(command.row) + ": the chooser has no edit command");
        continue;
      }
      add_event(index, "filter " + std::to_string(command.row));
      c.edit(c.object, command.row);
    }
    // A later delete-name must search the rows as they stand after the change, not the old ones.
    screen = draw(c, index, *this, add);
  }
  at(index).result = answer;
  return answer;
}

namespace {

std::string shown_value(const form_field& f, const form_value& v) {
  if (f.kind == form_field_kind::text) return "\"" + v.text + "\"";
  return std::to_string(v.word);
}

// A group is named by its title and controls: title "Mode" with controls "a" and "b" gives "Mode
// (a, b)", and without a title "(a, b)".
std::string field_label(const form_field& f) {
  if (f.kind == form_field_kind::text) return f.label.label;
  std::string out = f.title.empty() ? std::string("(") : f.title + " (";
  for (size_t i = 0; i < f.controls.size(); ++i) out += (i ? ", " : "") + f.controls[i].label;
  return out + ")";
}

} // namespace

// Logs the fields with their entry values, then applies the next scripted answer. A cancelled form
// leaves values untouched. In a confirmed one a bad answer is logged and skipped, and the form
// still counts as confirmed.
bool scripted_front_end::form(const form_description& d, std::vector<form_value>& values) {
  size_t index = record_index(HOST_UI_FORM, 0, d.title);
  add_event(index, "title: " + d.title);
  // Script numbers skip fields that take no value. With a static text at position 0 and inputs at
  // 1 and 2, this holds {1, 2}, so "field 2" reaches position 2.
  std::vector<size_t> numbered;  // field number - 1 -> position in d.fields
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (!d.fields[i].takes_value()) continue;
    numbered.push_back(i);
    add_event(index, "field " + std::to_string(numbered.size()) + ": " + field_label(d.fields[i]) + " = " +
                         shown_value(d.fields[i], values[i]));
  }
  if (form_answers.empty()) {
    at(index).defaulted = true;
    at(index).result = 0;
    return false;
  }
  form_answer a = std::move(form_answers.front());
  form_answers.pop_front();
  if (!a.confirm) {
    at(index).result = 0;
    return false;
  }
  // Applied in script order, so the last answer for a field wins.
  for (auto& [number, value] : a.fields) {
    std::string name = "answer field " + std::to_string(number);
    if (number < 1 || static_cast<size_t>(number) > numbered.size()) {
      add_event(index, name + ": no such field");
      continue;
    }
    const form_field& f = d.fields[numbered[number - 1]];
    form_value& v = values[numbered[number - 1]];
    if (f.kind == form_field_kind::text) {
      // Cut to the field's maximum length; the event below shows what was stored, not what the
      // script asked for.
      v.text = value.substr(0, static_cast<size_t>(f.max_length));
    } else {
      std::string_view t = value;
      int base = 10;
      if (t.starts_with("0x") || t.starts_with("0X")) {
        // from_chars does not accept the prefix itself, even with base 16. "0x1F" becomes 31,
        // while a bare "0x" leaves no digits and is refused.
        t.remove_prefix(2);
        base = 16;
      }
      unsigned word = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), word, base);
      // The value is read as unsigned and then checked, so 70000 is refused and not wrapped to
      // 4464. The field keeps its entry value.
      if (ec != std::errc{} || end != t.data() + t.size() || word > 0xFFFF) {
        add_event(index, name + ": '" + value + "' is not a 16-bit number");
        continue;
      }
      v.word = static_cast<uint16_t>(word);
    }
    add_event(index, name + " = " + shown_value(f, v));
  }
  at(index).result = 1;
  return true;
}

} // namespace zelk::ui
