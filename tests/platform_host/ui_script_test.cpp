// The script format of the scripted front end: what each command does, and clear errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ui_requests.h"
#include "zelk/ui_script.h"

using namespace ui_test;
namespace ui = zelk::ui;

namespace {

// Feeds script text to the loader and checks it through the requests that follow: the answers they
// get, the message log and the echo on stderr. A script adds to the same queues and settings that
// the direct ui calls use, so a script must be loaded before the requests it answers. Bad scripts
// are checked for their line number, their exact message and for having changed nothing. The
// fixture resets around each test because queued answers would otherwise carry over.
class UiScript : public ::testing::Test {
protected:
  void SetUp() override { ui::reset(); }
  void TearDown() override { ui::reset(); }
};

TEST_F(UiScript, EveryCommandTakesEffect) {
  // The text mixes in indentation, a \r\n ending and trailing blanks, which must be dropped, while
  // the blank inside the file path must stay.
  ui::load_script(
      "# answers for one import\n"
      "\n"
      "  yes\n"
      "no\r\n"
      "cancel\n"
      "file /tmp/a dir/app.pdb  \n"
      "cancel-file\n"
      "cancel-at 2\n"
      "message-ready 0\n"
      "plugin Vandrel2 no\n"
      "plugin Vandrel yes\n"
      "msg-normal 2\n"
      "msg-print 1\n"
      "msg-fail\n"
      "msg-fail -5\n"
      "echo off\n");
  // Three yes/no answers, two for files, one cancel point and five message results (msg-normal 2
  // counts twice). The message-ready, plugin and echo lines are settings and are not counted.
  EXPECT_EQ(ui::answers_left(), 3u + 2u + 1u + 5u);

  EXPECT_EQ(ask_yes_no(0, "a"), 1);
  EXPECT_EQ(ask_yes_no(1, "b"), 0);
  EXPECT_EQ(ask_yes_no(1, "c"), -1);
  EXPECT_STREQ(ask_file(nullptr, "f"), "/tmp/a dir/app.pdb");
  EXPECT_EQ(ask_file(nullptr, "f"), nullptr);
  EXPECT_FALSE(user_cancelled());
  EXPECT_TRUE(user_cancelled());
  EXPECT_FALSE(message_ready());
  EXPECT_FALSE(load_plugin("Vandrel2"));
  EXPECT_TRUE(load_plugin("Vandrel"));
  EXPECT_EQ(post("ab"), 2);
  EXPECT_EQ(post("cd"), 2);
  EXPECT_EQ(post("ef"), 1);
  EXPECT_EQ(post("gh"), -1);
  EXPECT_EQ(post("ij"), -5);
  // Two normal prints give "ab" and "cd", the short one adds "e" from "ef", and the two failures
  // add nothing.
  EXPECT_EQ(ui::message_log(), "abcde");
  EXPECT_EQ(ui::answers_left(), 0u);
  for (const auto& r : ui::requests()) EXPECT_FALSE(r.defaulted) << r.code;
}

TEST_F(UiScript, ScriptsAddToWhatIsQueued) {
  ui::answer_yes_no(0);
  ui::load_script("yes");  // no final line break
  // The answer queued directly came first, so it is used first; the script's yes serves the next
  // question.
  EXPECT_EQ(ask_yes_no(1, "a"), 0);
  EXPECT_EQ(ask_yes_no(0, "b"), 1);
  ui::load_script("");
  ui::load_script("# nothing\n\n");
  EXPECT_EQ(ui::answers_left(), 0u);
}

// Standard output is left to the dump; a warning gets a line of its own.
TEST_F(UiScript, EchoPrintsTheMessageWindowOnStderr) {
  ui::load_script("echo on\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  msg("[PDB] %s\n", "hello");
  msg("@quiet");
  warn("careful");
  msg("[PDB] Scanning...");
  // The open "Scanning..." line is ended before the warning is written. This warning brings its
  // own line break and gets no second one, whereas "careful" had one added.
  warn("in between\n");
  msg("done\n");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[PDB] hello\nzelk: warning: careful\n[PDB] Scanning...\nzelk: warning: in between\ndone\n");
}

// A script with its expected error; the line counts from 1 and includes blank and comment lines.
struct bad_script {
  const char* text;
  int line;
  const char* message;
};

// Each bad script names its line, and nothing of it is applied (not even the good lines
// before the bad one).
TEST_F(UiScript, ErrorsNameTheLineAndApplyNothing) {
  const bad_script cases[] = {
      bad_script{"yes\nmaybe\n", 2, "answers.txt:2: unknown command 'maybe'"},
      bad_script{"yes\n\n# c\nyes please\n", 4, "answers.txt:4: yes: unexpected 'please'"},
      bad_script{"file\n", 1, "answers.txt:1: file: missing path"},
      bad_script{"file   \n", 1, "answers.txt:1: file: missing path"},
      bad_script{"cancel-at\n", 1, "answers.txt:1: cancel-at: missing query number"},
      bad_script{"cancel-at x3\n", 1, "answers.txt:1: cancel-at: 'x3' is not a number"},
      bad_script{"cancel-at 3x\n", 1, "answers.txt:1: cancel-at: '3x' is not a number"},
      bad_script{"cancel-at 0\n", 1, "answers.txt:1: cancel-at: the query number counts from 1"},
      bad_script{"cancel-at 99999999999\n", 1,
                 "answers.txt:1: cancel-at: '99999999999' is out of range"},
      bad_script{"message-ready 0\nmessage-ready yes\n", 2,
                 "answers.txt:2: message-ready: expected 1 or 0, not 'yes'"},
      bad_script{"plugin Vandrel\n", 1, "answers.txt:1: plugin: missing yes or no"},
      bad_script{"plugin Vandrel perhaps\n", 1,
                 "answers.txt:1: plugin: expected yes or no, not 'perhaps'"},
      bad_script{"msg-print -1\n", 1,
                 "answers.txt:1: msg-print: the count must not be negative (use msg-fail)"},
      bad_script{"msg-fail 3\n", 1,
                 "answers.txt:1: msg-fail: the result must be negative (use msg-print)"},
      bad_script{"msg-normal 0\n", 1, "answers.txt:1: msg-normal: the count must be at least 1"},
      bad_script{"echo loud\n", 1, "answers.txt:1: echo: expected on or off, not 'loud'"},
  };
  for (const bad_script& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts clean, so the checks after the catch see what this script alone left
    // behind.
    ui::reset();
    try {
      ui::load_script(c.text, "answers.txt");
      ADD_FAILURE() << "no error";
    } catch (const ui::script_error& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ui::answers_left(), 0u);
    // A setting does not show in answers_left, so this query is what reveals a "message-ready 0"
    // applied ahead of the bad second line.
    EXPECT_TRUE(message_ready());
  }
}

TEST_F(UiScript, LoadsAFileAndNamesItInErrors) {
  std::string path = testing::TempDir() + "ui_script_test.txt";
  {
    // The inner scope closes the stream, so the text is on disk before the loader opens the file.
    std::ofstream f(path);
    f << "no\nfile /x.pdb\n";
  }
  ui::load_script_file(path);
  EXPECT_EQ(ask_yes_no(1, "q"), 0);
  EXPECT_STREQ(ask_file(nullptr, "p"), "/x.pdb");
  {
    std::ofstream f(path);
    f << "yes\nbogus\n";
  }
  try {
    ui::load_script_file(path);
    FAIL();
  } catch (const ui::script_error& e) {
    EXPECT_EQ(std::string(e.what()), path + ":2: unknown command 'bogus'");
  }
  std::remove(path.c_str());
  try {
    ui::load_script_file(path);
    FAIL();
  } catch (const ui::script_error& e) {
    EXPECT_EQ(e.line(), 0);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

} // namespace
