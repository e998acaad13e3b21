// The terminal front end: the message window is stdout, warnings and wait boxes go to
// stderr, questions are asked on the terminal when stdin is one (else the default answer,
// and file dialogs are cancelled). While a wait box is shown, Ctrl-C does not end the
// process but makes the next cancel query answer yes; a second Ctrl-C ends it.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/front_end.h"
#include "ui/no_destroy.h"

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
    erase_progress();
    std::string_view t = without_final_newlines(text);
    std::fprintf(stderr, "Warning: %.*s\n", static_cast<int>(t.size()), t.data());
    std::fflush(stderr);
    draw_progress();
  }

  void show_wait_box(std::string_view text) override {
    if (boxes_.empty()) install_interrupt_handler();
    boxes_.push_back({one_line(text), steady::now()});
    stderr_tty_ = isatty(STDERR_FILENO) == 1;
    shared_tty_ = stderr_tty_ && isatty(STDOUT_FILENO) == 1;
    if (stderr_tty_) {
      draw_progress();
    } else {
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
    erase_progress();
    std::string_view t = without_final_newlines(text);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
    std::fflush(stderr);
    draw_progress();
  }

  void signal_completion(uint32_t) override {}

  int message(std::string_view text, bool formatted) override {
    if (!formatted) return -1;
    if (is_silent_message(text)) return 0;
    bool redraw = progress_drawn_ && shared_tty_;
    if (redraw) erase_progress();
    size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (redraw || stderr_tty_) std::fflush(stdout);
    if (redraw && !text.empty() && text.back() == '\n') draw_progress();
    return written == text.size() ? static_cast<int>(written) : -1;
  }

  int ask_yes_no(const yes_no_question& q) override {
    if (isatty(STDIN_FILENO) != 1) return q.default_answer;
    erase_progress();
    const char* yes = q.yes ? q.yes : "Yes";
    const char* no = q.no ? q.no : "No";
    const char* cancel = q.cancel ? q.cancel : "Cancel";
    const char* def = q.default_answer > 0 ? yes : q.default_answer == 0 ? no : cancel;
    std::string_view text = without_final_newlines(strip_directives(q.text));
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
    std::string_view prompt = without_final_newlines(strip_directives(q.prompt));
    bool has_default = q.default_path && *q.default_path;
    std::fprintf(stderr, "%.*s\n%s file%s%s%s (empty line %s, end of input cancels): ",
                 static_cast<int>(prompt.size()), prompt.data(), q.for_saving ? "Save" : "Open",
                 has_default ? " [" : "", has_default ? q.default_path : "", has_default ? "]" : "",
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
    if (stderr_tty_ && !boxes_.empty()) {
      steady::time_point now = steady::now();
      if (now - last_draw_ >= std::chrono::milliseconds(250)) draw_progress();
    }
    return interrupted != 0;
  }

  bool message_ready() override { return true; }
  bool load_plugin(std::string_view) override { return false; }  // this host has no others
  void unsupported(int) override {}

private:
  struct box {
    std::string text;
    steady::time_point shown;
  };

  void install_interrupt_handler() {
    interrupted = 0;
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

  void draw_progress() {
    if (!stderr_tty_ || boxes_.empty()) return;
    steady::time_point now = steady::now();
    last_draw_ = now;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - boxes_.back().shown).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, " [%lld:%02lld]", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    std::string line = boxes_.back().text;
    size_t width = terminal_width();
    size_t room = width > std::strlen(elapsed) + 1 ? width - std::strlen(elapsed) - 1 : 0;
    if (line.size() > room) line.resize(room);
    line += elapsed;
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    progress_drawn_ = true;
  }

  void erase_progress() {
    if (!progress_drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_drawn_ = false;
  }

  static size_t terminal_width() {
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  std::vector<box> boxes_;
  std::string answer_;
  bool stderr_tty_ = false;
  bool shared_tty_ = false;
  bool progress_drawn_ = false;
  steady::time_point last_draw_{};
  struct sigaction previous_ {};
  bool handler_installed_ = false;
};

} // namespace

front_end& terminal_front_end_instance() {
  static no_destroy<terminal_front_end> instance;
  return instance.get();
}

} // namespace zelk::ui
