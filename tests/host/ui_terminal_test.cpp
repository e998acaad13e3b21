// The terminal front end, with stdin, stdout and stderr not terminals (as under ctest).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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

} // namespace
