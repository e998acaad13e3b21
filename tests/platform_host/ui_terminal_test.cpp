// The terminal front end, with stdin, stdout and stderr not terminals (as under ctest).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <string>

#include "ui/front_end.h"
#include "ui_requests.h"
#include "zelk/ui_script.h"

using namespace ui_test;
namespace ui = zelk::ui;

namespace {

// stdin from /dev/null for the test's duration, so no question can wait on a person.
class null_stdin {
public:
  null_stdin() : saved_(dup(STDIN_FILENO)) {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~null_stdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

private:
  int saved_;
};

class UiTerminal : public ::testing::Test {
protected:
  void SetUp() override { ui::use_terminal(); }
  void TearDown() override { ui::reset(); }
  null_stdin stdin_;
};

// Standard output is left to what the command prints as its result.
TEST_F(UiTerminal, MessageWindowIsStderr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(msg("[PDB] %u symbols\n", 12u), 17);
  EXPECT_EQ(msg("@hidden"), 0);
  EXPECT_LT(msg("%n"), 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PDB] 12 symbols\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(message_ready());
}

// Without a terminal nothing is redrawn: a box line would split an unfinished message line,
// so it is left out, and a warning ends that line first.
TEST_F(UiTerminal, UnfinishedMessageLinesStayWhole) {
  testing::internal::CaptureStderr();
  msg("[PDB] Scanning all tables...");
  show_box("Scanning all tables...");
  warn("careful");
  msg("done\n");
  hide_box();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PDB] Scanning all tables...\nzelk: warning: careful\ndone\n");
}

TEST_F(UiTerminal, WarningsAndWaitBoxesGoToStderr) {
  testing::internal::CaptureStderr();
  warn("%s error %08X\n", "SymInitialize", 5u);
  show_box("PDB plugin is running");
  show_box("HIDECANCEL\nRetrieving lines from %s", "a.c");
  hide_box();
  hide_box();
  hide_box();  // none left: nothing happens
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: SymInitialize error 00000005\n"
            "PDB plugin is running\n"
            "Retrieving lines from a.c\n");
}

TEST_F(UiTerminal, QuestionsWithoutATerminalTakeTheDefault) {
  EXPECT_EQ(ask_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nLoad?"), 1);
  EXPECT_EQ(ask_yes_no(0, "Load?"), 0);
  EXPECT_EQ(ask_file("/tmp/app.pdb", "Where is %s?", "app.pdb"), nullptr);
  EXPECT_FALSE(load_plugin("Vandrel"));
  EXPECT_TRUE(ui::requests().empty());  // the scripted front end saw nothing
}

TEST_F(UiTerminal, CtrlCInsideAWaitBoxIsACancelRequest) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  testing::internal::CaptureStderr();
  show_box("Loading symbols...");
  EXPECT_FALSE(user_cancelled());
  raise(SIGINT);
  EXPECT_TRUE(user_cancelled());
  show_box("inner");
  EXPECT_TRUE(user_cancelled());  // stays asked for until the outermost box goes
  hide_box();
  EXPECT_TRUE(user_cancelled());
  hide_box();
  EXPECT_FALSE(user_cancelled());
  testing::internal::GetCapturedStderr();
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(UiTerminal, SecondCtrlCEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ui::use_terminal();
        signal(SIGINT, SIG_DFL);
        show_box("Loading symbols...");
        raise(SIGINT);
        raise(SIGINT);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

// stderr on a pseudo-terminal for the test's duration; what was drawn is read back.
class pty_stderr {
public:
  pty_stderr() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
  }
  ~pty_stderr() {
    restore();
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return saved_ >= 0; }
  void set_width(unsigned short columns) {
    struct winsize ws {};
    ws.ws_col = columns;
    ws.ws_row = 24;
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  std::string drawn() {
    restore();
    std::string text;
    char buf[4096];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int master_ = -1;
  int saved_ = -1;
};

// On a terminal the progress line is redrawn in place, but a message line that is not ended
// yet is written again with every redraw: no message is ever wiped.
TEST_F(UiTerminal, ProgressNeverWipesAMessageLine) {
  pty_stderr tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  show_box("PDB plugin is running");
  msg("[PDB] Scanning all tables...");
  show_box("Loading symbols...");
  warn("careful");
  hide_box();
  msg("done\n");
  hide_box();
  const std::string out = tty.drawn();
  // The terminal turns each \n into \r\n.
  EXPECT_NE(out.find("zelk: warning: careful\r\n[PDB] Scanning all tables..."), std::string::npos) << out;
  EXPECT_NE(out.find("[PDB] Scanning all tables...done\r\n"), std::string::npos) << out;
  // Every clear-line while the message line is open starts it again.
  const size_t open = out.find("[PDB] Scanning"), done = out.find("done\r\n");
  for (size_t at = out.find("\r\033[K", open); at != std::string::npos && at < done; at = out.find("\r\033[K", at + 1)) {
    const std::string rest = out.substr(at + 4, 28);
    EXPECT_TRUE(rest == "[PDB] Scanning all tables..." || rest.rfind("zelk: warning: careful", 0) == 0) << rest;
  }
}

// When the command has nothing left to cancel (it is freeing the database), the first
// Ctrl-C ends it as a second one would.
TEST_F(UiTerminal, FirstCtrlCEndsTheProcessOnceNothingIsLeftToCancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ui::catch_interrupts(nullptr);
        ui::end_at_interrupt();
        raise(SIGINT);
        std::exit(0);
      },
      testing::ExitedWithCode(130), "");
}

// The analysis' note of what is left follows the elapsed time, cut after a whole part when
// the line is short, and goes when the analysis ends.
TEST_F(UiTerminal, ProgressShowsWhatTheAnalysisHasLeft) {
  struct Case {
    unsigned short width;
    const char* drawn;  // "" when no note is drawn
  };
  for (const Case& c : {Case{80, "Waiting [0:00] left: 12 flows, 3400 functions, 5 stacks"},
                        Case{42, "Waiting [0:00] left: 12 flows"}, Case{20, ""}, Case{15, ""}}) {
    SCOPED_TRACE(c.width);
    pty_stderr tty;
    if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    tty.set_width(c.width);
    show_box("Waiting");
    {
      ui::AnalysisProgress progress;
      ui::analysis_should_stop({12, 0, 3400, 5});
    }
    show_box("Inner");
    hide_box();
    hide_box();
    const std::string out = tty.drawn();
    if (*c.drawn) EXPECT_NE(out.find(std::string(c.drawn) + "\r"), std::string::npos) << out;
    else EXPECT_EQ(out.find("left:"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("left:"), out.find("left:")) << "drawn once, gone when the analysis ended: " << out;
  }
}

} // namespace
