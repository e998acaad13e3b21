// The line-based script format of the scripted front end (documented in zelk/ui_script.h).
#include <charconv>
#include <cstdint>
#include <vector>

#include "ui/scripted_front_end.h"

namespace zelk::ui {
namespace {

// '\r' counts as a blank so that a script with CRLF line ends parses like one with LF; '\n' is
// absent because parse_script splits on it first.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view s) {
  // A text of blanks alone must leave here, since substr throws when its start is npos.
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Splits off the first word; `rest` keeps the remainder, trimmed.
std::string_view next_word(std::string_view& rest) {
  size_t end = rest.find_first_of(kBlanks);
  // With no blank left, end is npos and substr takes the whole remainder as the word.
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
  return word;
}

// Reads the arguments of one script line from left to right: each read shortens rest_, and done()
// then checks that nothing remains. The views it holds and returns point into the script text, so
// whatever a command keeps must be copied into a std::string.
class line_parser {
public:
  line_parser(std::string_view name, int line, std::string_view command, std::string_view rest)
      : name_(name), line_(line), command_(command), rest_(rest) {}

  // Reports "name:line: what" by throwing, so callers such as flag() and parse_line need no return
  // value after it.
  [[noreturn]] void fail(std::string_view what) const {
    std::string text(name_);
    text += ':';
    text += std::to_string(line_);
    text += ": ";
    text += what;
    throw script_error(text, line_);
  }

  std::string_view word(std::string_view what) {
    if (rest_.empty()) fail(std::string(command_) + ": missing " + std::string(what));
    return next_word(rest_);
  }

  bool has_more() const { return !rest_.empty(); }

  // Accepts a whole word that is a decimal number within 32 bits, which lets callers narrow the
  // result to int without changing it. A leading '-' is allowed, a leading '+' is not.
  long long number(std::string_view what) {
    std::string_view w = word(what);
    long long v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    // from_chars moves past every digit even on overflow, so this tells the two errors apart:
    // twenty nines are "out of range", while the same digits followed by an x are "not a number".
    bool whole = end == w.data() + w.size();
    if ((ec != std::errc{} && ec != std::errc::result_out_of_range) || !whole)
      fail(std::string(command_) + ": '" + std::string(w) + "' is not a number");
    if (ec == std::errc::result_out_of_range || v < INT32_MIN || v > INT32_MAX)
      fail(std::string(command_) + ": '" + std::string(w) + "' is out of range");
    return v;
  }

  // The words 1 and 0 are accepted beside the command's own pair, so "echo 1" equals "echo on".
  bool flag(std::string_view what, std::string_view on, std::string_view off) {
    std::string_view w = word(what);
    if (w == on || w == "1") return true;
    if (w == off || w == "0") return false;
    fail(std::string(command_) + ": expected " + std::string(on) + " or " + std::string(off) +
         ", not '" + std::string(w) + "'");
  }

  // Takes what is left as one value with its inner blanks kept, so a path such as "my dir/a.bin"
  // needs no quotes. Emptying rest_ is what lets done() pass afterwards.
  std::string_view rest() {
    std::string_view r = rest_;
    rest_ = {};
    return r;
  }

  void done() const {
    if (!rest_.empty()) fail(std::string(command_) + ": unexpected '" + std::string(rest_) + "'");
  }

private:
  std::string_view name_;
  int line_;
  std::string_view command_;
  std::string_view rest_;
};

// Checks the arguments now but changes no front end: the effect sits in the returned closure. The
// closures capture copies of their values, because they may run after the script text is gone.
script_command parse_line(line_parser& p, std::string_view command) {
  if (command == "yes" || command == "no" || command == "cancel") {
    // The signs follow the yes/no request: above 0 is yes, 0 is no, below 0 is cancel.
    int answer = command == "yes" ? 1 : command == "no" ? 0 : -1;
    return [answer](scripted_front_end& fe) { fe.yes_no.push_back(answer); };
  }
  if (command == "file") {
    std::string path(p.rest());
    if (path.empty()) p.fail("file: missing path");
    return [path](scripted_front_end& fe) { fe.files.emplace_back(path); };
  }
  if (command == "cancel-file")
    return [](scripted_front_end& fe) { fe.files.emplace_back(std::nullopt); };
  if (command == "cancel-at") {
    long long n = p.number("query number");
    if (n < 1) p.fail("cancel-at: the query number counts from 1");
    return [n](scripted_front_end& fe) { fe.cancel_at.insert(static_cast<unsigned>(n)); };
  }
  if (command == "message-ready") {
    bool ready = p.flag("0 or 1", "1", "0");
    return [ready](scripted_front_end& fe) { fe.ready = ready; };
  }
  if (command == "plugin") {
    std::string name(p.word("plug-in name"));
    bool loads = p.flag("yes or no", "yes", "no");
    return [name, loads](scripted_front_end& fe) { fe.plugins[name] = loads; };
  }
  if (command == "msg-print") {
    long long n = p.number("character count");
    if (n < 0) p.fail("msg-print: the count must not be negative (use msg-fail)");
    return [n](scripted_front_end& fe) { fe.msg_results.emplace_back(static_cast<int>(n)); };
  }
  if (command == "msg-fail") {
    // A bare "msg-fail" means -1; a given result must be negative, so that success is scripted
    // through msg-print alone.
    long long n = p.has_more() ? p.number("result") : -1;
    if (n >= 0) p.fail("msg-fail: the result must be negative (use msg-print)");
    return [n](scripted_front_end& fe) { fe.msg_results.emplace_back(static_cast<int>(n)); };
  }
  if (command == "msg-normal") {
    long long k = p.has_more() ? p.number("count") : 1;
    if (k < 1) p.fail("msg-normal: the count must be at least 1");
    // Each nullopt uses up one message request without altering it. "msg-normal 2" followed by
    // "msg-fail" lets two messages through and fails the third.
    return [k](scripted_front_end& fe) { fe.msg_results.insert(fe.msg_results.end(), k, std::nullopt); };
  }
  if (command == "echo") {
    bool on = p.flag("on or off", "on", "off");
    return [on](scripted_front_end& fe) { fe.echo = on; };
  }
  if (command == "chooser") {
    std::string_view what = p.word("chooser command");
    chooser_command c;
    if (what == "delete" || what == "filter") {
      long long n = p.number("row number");
      c.kind = what == "delete" ? chooser_command::delete_row : chooser_command::edit_row;
      c.row = static_cast<uint32_t>(n);
    } else if (what == "delete-name") {
      c.kind = chooser_command::delete_name;
      // Stored as a name, because the row can only be looked up once the chooser has drawn its
      // list.
      c.name = std::string(p.rest());
      if (c.name.empty()) p.fail("chooser delete-name: missing name");
    } else if (what == "ok" || what == "close") {
      c.kind = what == "ok" ? chooser_command::confirm : chooser_command::close;
    } else {
      p.fail("chooser: expected delete, delete-name, filter, ok or close, not '" + std::string(what) + "'");
    }
    return [c](scripted_front_end& fe) { fe.chooser_commands.push_back(c); };
  }
  if (command == "field") {
    long long n = p.number("field number");
    if (n < 1) p.fail("field: fields count from 1");
    // An empty value is allowed here, unlike an empty path: it is how a script clears a text
    // field.
    std::string value(p.rest());
    return [n, value](scripted_front_end& fe) { fe.pending_fields.emplace_back(static_cast<int>(n), value); };
  }
  if (command == "form") {
    bool ok = p.flag("ok or cancel", "ok", "cancel");
    // The fields are collected when the commands run, so "field" lines must stand before their
    // "form" line. A cancelled form takes its fields too, which keeps them from leaking into the
    // next one.
    return [ok](scripted_front_end& fe) {
      fe.form_answers.push_back({ok, std::move(fe.pending_fields)});
      fe.pending_fields.clear();
    };
  }
  p.fail("unknown command '" + std::string(command) + "'");
}

} // namespace

// An error in any line throws before the list is returned, so a bad script has had no effect on
// the front end.
std::vector<script_command> parse_script(std::string_view text, std::string_view name) {
  std::vector<script_command> commands;
  int line_no = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so that error messages give the line
    // number an editor shows.
    ++line_no;
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // '#' starts a comment only as the first character after blanks; further along it belongs to
    // the argument.
    if (line.empty() || line[0] == '#') continue;
    std::string_view rest = line;
    std::string_view command = next_word(rest);
    line_parser p(name, line_no, command, rest);
    commands.push_back(parse_line(p, command));
    // Rejects leftovers, as in "echo on now", which parse_line itself does not look for.
    p.done();
  }
  return commands;
}

} // namespace zelk::ui
