// The terminal front end: the message window, warnings and wait boxes go to stderr, so that
// stdout is left to what a command prints as its result; questions are asked on the terminal
// when stdin is one (else the default answer, and file dialogs are cancelled). While a wait
// box is shown, Ctrl-C does not end the process but makes the next cancel query answer yes;
// a second Ctrl-C ends it (unless the command catches Ctrl-C for its whole run).
//
// On a terminal the innermost wait box is one progress line, redrawn in place. A message
// line that is not finished yet stays on screen: the progress is drawn after it and the
// redraw writes the unfinished text again, so that no message is ever wiped.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/front_end.h"
#include "ui/no_destroy.h"
#include "zelk/shown_text.h"

namespace zelk::ui {
namespace {

using steady = std::chrono::steady_clock;

volatile sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
  if (interrupted) {  // asked twice: the user means it
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  interrupted = 1;
}

// Dialog directives at the head of a text ("AUTOHIDE REGISTRY\n", "HIDECANCEL\n") steer a
// graphical host's dialog; a terminal shows only what follows them.
std::string_view strip_directives(std::string_view text) {
  static constexpr std::string_view kDirectives[] = {"HIDECANCEL", "AUTOHIDE ", "BUTTON ",
                                                     "TITLE ", "STARTITEM "};
  for (;;) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return text;
    std::string_view line = text.substr(0, nl);
    bool directive = false;
    for (std::string_view d : kDirectives)
      if (line.starts_with(d) && (d.back() == ' ' || line.size() == d.size())) directive = true;
    if (!directive) return text;
    text.remove_prefix(nl + 1);
  }
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : strip_directives(text)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string_view without_final_newlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One line from stdin without its line break; false at end of input.
bool read_line(std::string& line) {
  line.clear();
  for (;;) {
    int c = std::fgetc(stdin);
    if (c == EOF) return !line.empty();
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string lower_trimmed(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class terminal_front_end final : public front_end {
public:
  void warning(std::string_view text) override {
    std::string_view t = without_final_newlines(text);
    own_line_out("zelk: warning: " + shown_text(t));
  }

  void show_wait_box(std::string_view text) override {
    if (boxes_.empty()) install_interrupt_handler();
    boxes_.push_back({one_line(shown_text(text)), steady::now(), {}});
    stderr_tty_ = isatty(STDERR_FILENO) == 1;
    if (stderr_tty_) {
      draw_progress();
    } else if (open_line_.empty()) {  // a box line would split an unfinished message
      std::fprintf(stderr, "%s\n", boxes_.back().text.c_str());
      std::fflush(stderr);
    }
  }

  void hide_wait_box() override {
    if (boxes_.empty()) return;
    boxes_.pop_back();
    if (boxes_.empty()) {
      erase_progress();
      restore_interrupt_handler();
    } else if (stderr_tty_) {
      draw_progress();
    }
  }

  void message_box(int kind, std::string_view text) override {
    own_line_out(shown_text(without_final_newlines(text)));
  }

  void signal_completion(uint32_t) override {}

  int message(std::string_view text, bool formatted) override {
    if (!formatted) return -1;
    if (is_silent_message(text)) return 0;
    erase_progress();
    const std::string shown = shown_text(text);
    size_t written = std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
    size_t nl = shown.rfind('\n');
    if (nl == std::string::npos)
      open_line_.append(shown);
    else
      open_line_.assign(shown.substr(nl + 1));
    draw_progress();
    return written == shown.size() ? static_cast<int>(text.size()) : -1;
  }

  int ask_yes_no(const yes_no_question& q) override {
    if (isatty(STDIN_FILENO) != 1) return q.default_answer;
    erase_progress();
    const char* yes = q.yes ? q.yes : "Yes";
    const char* no = q.no ? q.no : "No";
    const char* cancel = q.cancel ? q.cancel : "Cancel";
    const char* def = q.default_answer > 0 ? yes : q.default_answer == 0 ? no : cancel;
    const std::string text = shown_text(without_final_newlines(strip_directives(q.text)));
    int answer = q.default_answer;
    std::string line;
    for (;;) {
      std::fprintf(stderr, "%.*s\n[y] %s, [n] %s, [c] %s (default %s): ",
                   static_cast<int>(text.size()), text.data(), yes, no, cancel, def);
      std::fflush(stderr);
      if (!read_line(line)) {
        std::fputc('\n', stderr);
        break;
      }
      std::string a = lower_trimmed(line);
      if (a.empty()) break;
      if (a == "y" || a == "yes") { answer = 1; break; }
      if (a == "n" || a == "no") { answer = 0; break; }
      if (a == "c" || a == "cancel") { answer = -1; break; }
    }
    draw_progress();
    return answer;
  }

  const char* ask_file(const file_question& q) override {
    if (isatty(STDIN_FILENO) != 1) return nullptr;
    erase_progress();
    const std::string prompt = shown_text(without_final_newlines(strip_directives(q.prompt)));
    bool has_default = q.default_path && *q.default_path;
    const std::string shown_default = has_default ? shown_text(q.default_path) : std::string();
    std::fprintf(stderr, "%.*s\n%s file%s%s%s (empty line %s, end of input cancels): ",
                 static_cast<int>(prompt.size()), prompt.data(), q.for_saving ? "Save" : "Open",
                 has_default ? " [" : "", shown_default.c_str(), has_default ? "]" : "",
                 has_default ? "takes the default" : "cancels");
    std::fflush(stderr);
    std::string line;
    bool got = read_line(line);
    if (!got) std::fputc('\n', stderr);
    draw_progress();
    if (!got) return nullptr;
    if (line.empty()) {
      if (!has_default) return nullptr;
      line = q.default_path;
    }
    answer_ = std::move(line);
    return answer_.c_str();
  }

  bool user_cancelled() override {
    tick();
    return interrupted != 0;
  }

  void progress_note(std::string_view note) override {
    if (boxes_.empty() || boxes_.back().note == note) return;
    // A first note and its removal are drawn at once; changes in between with the next
    // tick, at most four times a second.
    const bool at_once = boxes_.back().note.empty() || note.empty();
    boxes_.back().note = one_line(shown_text(note));
    if (stderr_tty_ && at_once) draw_progress();
  }

  void tick() override {
    if (stderr_tty_ && !boxes_.empty()) {
      steady::time_point now = steady::now();
      if (now - last_draw_ >= std::chrono::milliseconds(250)) draw_progress();
    }
  }

  bool message_ready() override { return true; }
  bool load_plugin(std::string_view) override { return false; }  // this host has no others
  uint32_t choose(const host_chooser_t& c) override;
  bool form(const form_description& d, std::vector<form_value>& values) override;
  void unsupported(int) override {}

private:
  struct box {
    std::string text;
    steady::time_point shown;
    std::string note;  // how far the work under it is
  };

  void install_interrupt_handler() {
    interrupted = 0;
    if (interrupts_caught()) return;  // the command's own handler counts for the whole run
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    handler_installed_ = sigaction(SIGINT, &sa, &previous_) == 0;
  }

  void restore_interrupt_handler() {
    if (handler_installed_) sigaction(SIGINT, &previous_, nullptr);
    handler_installed_ = false;
    interrupted = 0;
  }

  // The progress line: the unfinished message text, then the innermost box and its time.
  void draw_progress() {
    if (!stderr_tty_ || boxes_.empty()) return;
    steady::time_point now = steady::now();
    last_draw_ = now;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - boxes_.back().shown).count();
    char time[32];
    std::snprintf(time, sizeof time, " [%lld:%02lld]", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    const size_t width = terminal_width();
    const std::string lead = open_line_.empty() ? std::string() : open_line_ + "  ";
    // An unfinished line that fills the width has wrapped: a carriage return would not
    // reach its start, so it is left alone.
    if (lead.size() + std::strlen(time) + 2 > width) return;
    std::string line = boxes_.back().text;
    size_t room = width - lead.size() - std::strlen(time) - 1;
    if (line.size() > room) line.resize(room);
    line += time;
    // The note takes what room is left, cut after a whole part ("left: 12 flows, ...").
    std::string_view note = boxes_.back().note;
    room = width - lead.size() - line.size() - 1;
    while (!note.empty() && note.size() + 1 > room) {
      size_t cut = note.rfind(", ");
      note = cut == std::string_view::npos ? std::string_view() : note.substr(0, cut);
    }
    if (!note.empty()) line.append(" ").append(note);
    std::fprintf(stderr, "\r\033[K%s%s", lead.c_str(), line.c_str());
    std::fflush(stderr);
    progress_drawn_ = true;
  }

  // Takes the progress off the line, leaving the unfinished message text as it was.
  void erase_progress() {
    if (!progress_drawn_) return;
    std::fprintf(stderr, "\r\033[K%s", open_line_.c_str());
    std::fflush(stderr);
    progress_drawn_ = false;
  }

  // A line of its own (a warning, a message box) while a message line may be unfinished: on
  // a terminal the unfinished text moves below it; elsewhere the message line is ended first.
  void own_line_out(const std::string& line) {
    erase_progress();
    if (!open_line_.empty()) std::fputs(stderr_tty_ ? "\r\033[K" : "\n", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (stderr_tty_)
      std::fputs(open_line_.c_str(), stderr);
    else
      open_line_.clear();
    std::fflush(stderr);
    draw_progress();
  }

  static size_t terminal_width() {
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  std::vector<box> boxes_;
  std::string answer_;
  bool stderr_tty_ = false;
  bool progress_drawn_ = false;
  std::string open_line_;  // message text since the last line break
  steady::time_point last_draw_{};
  struct sigaction previous_ {};
  bool handler_installed_ = false;
};

constexpr const char* kChooserHelp =
    "Commands: d N delete row N, d N-M delete rows N to M, f [N] filter (on row N), o confirm, q close, h help";

// Row n of the chooser, its columns cut or padded to their widths.
std::string chooser_line(const host_chooser_t& c, uint32_t n) {
  std::vector<std::string> buffers(static_cast<size_t>(c.columns), std::string(host_chooser_column_size, '\0'));
  std::vector<char*> columns;
  for (auto& b : buffers) columns.push_back(b.data());
  c.row_text(c.object, n, columns.data());
  std::string line;
  for (int i = 0; i < c.columns; ++i) {
    std::string text(buffers[i].c_str());
    size_t width = c.widths && c.widths[i] > 0 ? static_cast<size_t>(c.widths[i]) : 16;
    bool last = i + 1 == c.columns;
    if (!last && text.size() > width) text = text.substr(0, width - 1) + "~";
    if (!last) text.resize(std::max(width, text.size()), ' ');
    line += (i ? "  " : "") + text;
  }
  return line;
}

void draw_chooser(const host_chooser_t& c) {
  uint32_t count = c.sizer(c.object);
  std::fprintf(stderr, "\n%s (%u row%s)\n       %s\n", shown_text(c.title ? c.title : "").c_str(), count,
               count == 1 ? "" : "s", shown_text(chooser_line(c, 0)).c_str());
  for (uint32_t n = 1; n <= count; ++n) std::fprintf(stderr, "%6u %s\n", n, shown_text(chooser_line(c, n)).c_str());
}

bool parse_row(std::string_view text, uint32_t& row) {
  if (text.empty()) return false;
  unsigned long long v = 0;
  for (char ch : text) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  row = static_cast<uint32_t>(v);
  return true;
}

uint32_t terminal_front_end::choose(const host_chooser_t& c) {
  // Without a person to ask the list is taken as it stands.
  if (isatty(STDIN_FILENO) != 1) return 1;
  erase_progress();
  std::string line;
  uint32_t answer = 0;
  draw_chooser(c);
  std::fprintf(stderr, "%s\n", kChooserHelp);
  for (;;) {
    std::fprintf(stderr, "> ");
    std::fflush(stderr);
    if (!read_line(line)) {
      std::fputc('\n', stderr);
      break;
    }
    std::string trimmed;
    for (char ch : line) trimmed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    size_t b = trimmed.find_first_not_of(" \t");
    std::string_view cmd = b == std::string::npos ? std::string_view{} : std::string_view(trimmed).substr(b);
    std::string_view word = cmd.substr(0, cmd.find(' '));
    std::string_view arg = word.size() < cmd.size() ? cmd.substr(cmd.find_first_not_of(' ', word.size())) : "";
    if (word.empty()) continue;
    if (word == "o" || word == "ok") { answer = 1; break; }
    if (word == "q" || word == "close") break;
    if (word == "h" || word == "help" || word == "?") {
      std::fprintf(stderr, "%s\n", kChooserHelp);
      continue;
    }
    if (word == "d" || word == "delete") {
      uint32_t first = 0, last = 0;
      size_t dash = arg.find('-');
      bool ok = dash == std::string_view::npos ? parse_row(arg, first) && (last = first, true)
                                               : parse_row(arg.substr(0, dash), first) &&
                                                     parse_row(arg.substr(dash + 1), last);
      uint32_t count = c.sizer(c.object);
      if (!ok || first < 1 || first > last || last > count) {
        std::fprintf(stderr, "Give a row or a range of rows between 1 and %u, as in: d 3 or d 2-5\n", count);
        continue;
      }
      if (!c.del) {
        std::fprintf(stderr, "This list cannot delete rows\n");
        continue;
      }
      for (uint32_t n = last; n >= first && n > 0; --n) c.del(c.object, n);  // from the end: numbers stay
      draw_chooser(c);
      continue;
    }
    if (word == "f" || word == "filter" || word == "e") {
      uint32_t row = 0;
      if (!arg.empty() && !parse_row(arg, row)) {
        std::fprintf(stderr, "Give a row number, as in: f 3\n");
        continue;
      }
      if (!c.edit) {
        std::fprintf(stderr, "This list has no filter\n");
        continue;
      }
      c.edit(c.object, row);
      draw_chooser(c);
      continue;
    }
    std::fprintf(stderr, "Unknown command \"%s\". %s\n", std::string(word).c_str(), kChooserHelp);
  }
  draw_progress();
  return answer;
}

std::string shown_label(const form_control& c) {
  std::string label = c.label;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  if (c.hot_key) label += std::string(" (") + static_cast<char>(std::tolower(static_cast<unsigned char>(c.hot_key))) + ")";
  return label;
}

void show_group(const form_field& f, uint16_t word) {
  std::fprintf(stderr, "  %s%s", f.title.c_str(), f.title.empty() ? "" : ": ");
  for (size_t i = 0; i < f.controls.size(); ++i) {
    bool on = f.kind == form_field_kind::check_boxes ? (word >> i) & 1 : word == i;
    const char* mark = f.kind == form_field_kind::check_boxes ? (on ? "[x]" : "[ ]") : (on ? "(*)" : "( )");
    std::fprintf(stderr, "%s%s %s", i ? "  " : "", mark, shown_label(f.controls[i]).c_str());
  }
  std::fputc('\n', stderr);
}

// The control of a group a person names by its hot key or its number from 1.
int pick_control(const form_field& f, char key, size_t& pos, std::string_view text) {
  if (std::isdigit(static_cast<unsigned char>(key))) {
    size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    int n = std::atoi(std::string(text.substr(pos, end - pos)).c_str());
    pos = end;
    return n >= 1 && static_cast<size_t>(n) <= f.controls.size() ? n - 1 : -1;
  }
  ++pos;
  for (size_t i = 0; i < f.controls.size(); ++i)
    if (f.controls[i].hot_key &&
        std::tolower(static_cast<unsigned char>(f.controls[i].hot_key)) == std::tolower(static_cast<unsigned char>(key)))
      return static_cast<int>(i);
  return -1;
}

bool terminal_front_end::form(const form_description& d, std::vector<form_value>& values) {
  if (isatty(STDIN_FILENO) != 1) return false;
  erase_progress();
  std::vector<form_value> edited = values;
  std::string line;
  bool confirmed = false;
  for (;;) {
    std::fprintf(stderr, "\n%s\n%s\n", d.title.c_str(), std::string(d.title.size(), '-').c_str());
    bool ended = false;
    for (size_t i = 0; i < d.fields.size() && !ended; ++i) {
      const form_field& f = d.fields[i];
      form_value& v = edited[i];
      if (f.kind == form_field_kind::static_text) {
        std::fprintf(stderr, "%s\n", f.title.c_str());
        continue;
      }
      for (;;) {
        if (f.kind == form_field_kind::text) {
          if (!f.hint.empty()) std::fprintf(stderr, "  (%s)\n", f.hint.c_str());
          std::fprintf(stderr, "  %s: [%s]\n  Enter keeps it, '-' empties it, up to %d characters: ",
                       shown_label(f.label).c_str(), v.text.c_str(), f.max_length);
        } else {
          show_group(f, v.word);
          std::fprintf(stderr, f.kind == form_field_kind::check_boxes
                                   ? "  Letters or numbers of the boxes to switch, Enter keeps them: "
                                   : "  Letter or number of the button to choose, Enter keeps it: ");
        }
        std::fflush(stderr);
        if (!read_line(line)) {
          std::fputc('\n', stderr);
          ended = true;
          break;
        }
        if (f.kind == form_field_kind::text) {
          if (line == "-") v.text.clear();
          else if (!line.empty()) v.text = line.substr(0, static_cast<size_t>(f.max_length));
          break;
        }
        uint16_t word = v.word;
        bool good = true;
        for (size_t pos = 0; pos < line.size() && good;) {
          if (line[pos] == ' ' || line[pos] == ',') {
            ++pos;
            continue;
          }
          int k = pick_control(f, line[pos], pos, line);
          if (k < 0) good = false;
          else if (f.kind == form_field_kind::check_boxes) word ^= static_cast<uint16_t>(1u << k);
          else word = static_cast<uint16_t>(k);
        }
        if (good) {
          v.word = word;
          break;
        }
        std::fprintf(stderr, "  No such box or button in \"%s\"\n", line.c_str());
      }
    }
    if (ended) break;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const form_field& f = d.fields[i];
      if (f.kind == form_field_kind::text)
        std::fprintf(stderr, "  %s: \"%s\"\n", shown_label(f.label).c_str(), edited[i].text.c_str());
      else if (f.takes_value())
        show_group(f, edited[i].word);
    }
    std::fprintf(stderr, "[o] OK, [e] edit again, [c] cancel (default OK): ");
    std::fflush(stderr);
    if (!read_line(line)) {
      std::fputc('\n', stderr);
      break;
    }
    std::string a = lower_trimmed(line);
    if (a.empty() || a == "o" || a == "ok") {
      confirmed = true;
      break;
    }
    if (a == "c" || a == "cancel") break;
  }
  if (confirmed) values = std::move(edited);
  draw_progress();
  return confirmed;
}

} // namespace

front_end& terminal_front_end_instance() {
  static no_destroy<terminal_front_end> instance;
  return instance.get();
}

} // namespace zelk::ui
