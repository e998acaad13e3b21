// The UI dispatcher with the scripted front end: what each request records and answers.
#include <gtest/gtest.h>

#include <string>

#include "ui_requests.h"
#include "zelk/host_chooser.h"
#include "zelk/ui_script.h"

using namespace ui_test;
namespace ui = zelk::ui;

namespace {

// Sends requests through the variadic helpers to the scripted front end, then checks the answers,
// the recorded fields and the message log. Answers and injected results are queued through ui
// calls before the requests that consume them. That state outlives a single test, so the fixture
// resets it on both sides of each one. The fixed 77 returned here shows that a request reached a
// swapped-in dispatcher and not the host's own. Plugin options survive a reset, so their test
// clears them itself.
intptr_t fake_dispatcher(int, ...) { return 77; }

class UiDispatch : public ::testing::Test {
protected:
  void SetUp() override { ui::reset(); }
  void TearDown() override { ui::reset(); }
};

TEST_F(UiDispatch, RecordsEveryRequestWithItsFormattedText) {
  // The * takes its width, 8, from the arguments ahead of the value; a formatter that skipped it
  // would print the 8 as the error code.
  warn("%s error %0*X", "IDiaSession::findChildren", 8, 0x80004005u);
  show_box("Loading %u tables...", 7u);
  // The result counts the formatted characters: 6 for "[PDB] ", 4 for "done" and 1 for the line
  // break make 11.
  EXPECT_EQ(post("[PDB] %s%c", "done", '\n'), 11);
  hide_box();
  host_ui_dispatch(HOST_UI_SIGNAL_COMPLETION, 0u);

  const auto& r = ui::requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].code, HOST_UI_MESSAGE_BOX);
  EXPECT_EQ(r[0].kind, HOST_BOX_WARNING);
  EXPECT_EQ(r[0].text, "IDiaSession::findChildren error 80004005");
  EXPECT_EQ(r[1].kind, HOST_BOX_SHOW_WAIT);
  EXPECT_EQ(r[1].text, "Loading 7 tables...");
  EXPECT_EQ(r[2].code, HOST_UI_MSG);
  EXPECT_EQ(r[2].text, "[PDB] done\n");
  EXPECT_EQ(r[2].result, 11);
  EXPECT_EQ(r[2].depth, 1u);  // inside the wait box
  EXPECT_EQ(r[3].kind, HOST_BOX_HIDE_WAIT);
  EXPECT_EQ(r[4].code, HOST_UI_SIGNAL_COMPLETION);
  EXPECT_EQ(r[4].argument, 0);
  EXPECT_EQ(ui::message_log(), "[PDB] done\n");
  EXPECT_EQ(ui::warnings(), std::vector<std::string>{"IDiaSession::findChildren error 80004005"});
}

// The host formatter speaks the MS dialect, which glibc's printf does not.
TEST_F(UiDispatch, FormatsWithTheHostFormatter) {
  // %I64X must read 64 bits and %S a string of 16-bit units. In this dialect %ld reads 32 bits, so
  // a plain int -1 is the matching argument.
  post("%I64X|%S|%ld", 0x1122334455667788ull, u"wide", -1);
  EXPECT_EQ(ui::message_log(), "1122334455667788|wide|-1");
}

// The caller's va_list is read through copies: a wrapper may pass it on again.
TEST_F(UiDispatch, LeavesTheCallersListUnread) {
  auto twice = [](const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Both calls get the same list with no va_start between them. If the first advanced it, the
    // second would read past 42 instead of starting at "x" again.
    host_ui_dispatch(HOST_UI_MSG, format, &ap);
    host_ui_dispatch(HOST_UI_MSG, format, &ap);
    va_end(ap);
  };
  twice("%s=%d;", "x", 42);
  EXPECT_EQ(ui::message_log(), "x=42;x=42;");
}

TEST_F(UiDispatch, MsgCountsPrintedCharactersAndNothingForAnAtText) {
  EXPECT_EQ(msg("%d apples\n", 3), 9);
  // A leading '@' makes the result 0 and keeps the text out of the log; in "a@b" below it is an
  // ordinary character and counts.
  EXPECT_EQ(msg("@%s", "hidden"), 0);
  EXPECT_EQ(msg("@"), 0);
  EXPECT_EQ(msg("%s", ""), 0);
  EXPECT_EQ(msg("%s", "a@b"), 3);
  EXPECT_EQ(ui::message_log(), "3 apples\na@b");
  // The '@' text is still recorded as asked.
  EXPECT_EQ(ui::texts_of(HOST_UI_MSG)[1], "@hidden");
}

TEST_F(UiDispatch, MsgWithABadFormatFailsAndPrintsNothing) {
  EXPECT_LT(msg("%n"), 0);
  EXPECT_EQ(ui::message_log(), "");
  EXPECT_LT(ui::requests().back().result, 0);
}

// Each post takes one injected result from the front of the queue. A short result also cuts what
// is logged: "first" in full, "ab" of "abcde", nothing for -1, then "cde" once the queue is empty,
// which joins up as "firstabcde".
TEST_F(UiDispatch, InjectedShortPrintsAndFailuresHitTheMsgCallsInOrder) {
  ui::inject_msg_normal();
  ui::inject_msg_result(2);
  ui::inject_msg_result(-1);
  EXPECT_EQ(post("%-.*s", 5, "first"), 5);
  EXPECT_EQ(post("%-.*s", 5, "abcde"), 2);
  EXPECT_EQ(post("%-.*s", 3, "cde"), -1);
  EXPECT_EQ(post("%-.*s", 3, "cde"), 3);  // injections used up: normal again
  EXPECT_EQ(ui::message_log(), "firstabcde");
  EXPECT_EQ(ui::answers_left(), 0u);
}

TEST_F(UiDispatch, InjectionOverridesTheAtRule) {
  // Without the injection this text would give 0, as the leading '@' does elsewhere.
  ui::inject_msg_result(4);
  EXPECT_EQ(post("@abc"), 4);
}

TEST_F(UiDispatch, QuestionsWithoutAnswersTakeTheDefaultAndSaySo) {
  EXPECT_EQ(ask_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nLoad %s?", "x.pdb"), 1);
  EXPECT_EQ(ask_yes_no(0, "again?"), 0);
  EXPECT_EQ(ask_file("C:\\app.pdb", "Please choose %s", "the PDB"), nullptr);
  EXPECT_FALSE(user_cancelled());
  EXPECT_TRUE(message_ready());
  EXPECT_FALSE(load_plugin("Vandrel2"));

  const auto& r = ui::requests();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].text, "AUTOHIDE REGISTRY\nHIDECANCEL\nLoad x.pdb?");  // directives pass through
  EXPECT_EQ(r[0].argument, 1);
  // Indexes 3 and 4 are the cancel and message-ready queries, left out because this check covers
  // the questions and the plugin load.
  for (int i : {0, 1, 2, 5}) EXPECT_TRUE(r[i].defaulted) << i;
  EXPECT_EQ(r[2].text, "Please choose the PDB");
  EXPECT_EQ(r[2].default_path, "C:\\app.pdb");
  EXPECT_EQ(r[2].result, 0);
  EXPECT_EQ(r[5].text, "Vandrel2");
}

// Yes/no and file answers sit in separate queues, so queuing them interleaved does not matter: q1
// and q2 get 0 and -1, p1 and p2 get the path and then the cancel. Plugin answers are looked up by
// name, not by order.
TEST_F(UiDispatch, ScriptedAnswersAreUsedInOrderPerKind) {
  ui::answer_yes_no(0);
  ui::answer_file("/tmp/one.pdb");
  ui::answer_yes_no(-1);
  ui::answer_cancel_file();
  ui::set_message_ready(false);
  ui::set_plugin_loads("Vandrel2", false);
  ui::set_plugin_loads("Vandrel", true);

  EXPECT_EQ(ask_yes_no(1, "q1"), 0);
  EXPECT_EQ(ask_yes_no(1, "q2"), -1);
  const char* path = ask_file(nullptr, "p1");
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/tmp/one.pdb");
  EXPECT_EQ(ask_file("d", "p2"), nullptr);
  EXPECT_FALSE(message_ready());
  EXPECT_FALSE(load_plugin("Vandrel2"));
  EXPECT_TRUE(load_plugin("Vandrel"));
  for (const auto& r : ui::requests()) EXPECT_FALSE(r.defaulted) << r.code << " " << r.text;
  EXPECT_EQ(ui::requests_of(HOST_UI_ASK_FILE)[0].path, "/tmp/one.pdb");
  EXPECT_EQ(ui::answers_left(), 0u);
}

TEST_F(UiDispatch, CancelQueryAnswersYesOnlyAtTheGivenQueries) {
  // Queries count from 1, so 3 and 5 are the passes with i equal to 2 and 4, and the third record
  // has index 2.
  ui::cancel_at(3);
  ui::cancel_at(5);
  std::string answers;
  for (int i = 0; i < 6; ++i) answers += user_cancelled() ? 'y' : 'n';
  EXPECT_EQ(answers, "nnynyn");
  EXPECT_EQ(ui::cancel_queries(), 6u);
  EXPECT_EQ(ui::requests_of(HOST_UI_USER_CANCELLED)[2].result, 1);
}

TEST_F(UiDispatch, WaitBoxesNestAndAHideWithoutABoxIsHarmless) {
  hide_box();
  show_box("outer %d", 1);
  show_box("HIDECANCEL\ninner");
  EXPECT_EQ(ui::wait_boxes(), (std::vector<std::string>{"outer 1", "HIDECANCEL\ninner"}));
  msg("x");
  hide_box();
  EXPECT_EQ(ui::wait_boxes(), std::vector<std::string>{"outer 1"});
  hide_box();
  hide_box();
  EXPECT_TRUE(ui::wait_boxes().empty());

  std::vector<unsigned> depths;
  for (const auto& r : ui::requests()) depths.push_back(r.depth);
  // Depth is the number of boxes open before the request acts. The first hide and the outer show
  // see 0, the inner show 1, the message and the inner hide 2, the outer hide 1, and the surplus
  // hide 0.
  EXPECT_EQ(depths, (std::vector<unsigned>{0, 0, 1, 2, 2, 1, 0}));
}

TEST_F(UiDispatch, NullTextsAndUnknownRequestsDoNotCrash) {
  EXPECT_EQ(host_ui_dispatch(HOST_UI_MSG, nullptr, nullptr), 0);
  // With no list the format is taken as it stands, so %d counts as two characters and the result
  // is 8.
  EXPECT_EQ(host_ui_dispatch(HOST_UI_MSG, "plain %d", nullptr), 8);  // nothing to format from
  EXPECT_EQ(host_ui_dispatch(HOST_UI_LOAD_PLUGIN, nullptr), 0);
  EXPECT_EQ(host_ui_choose(0, 0, -1, -1, -1, -1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(host_ui_dispatch(HOST_UI_FORM, nullptr, nullptr), 0);
  EXPECT_EQ(host_ui_dispatch(-7), 0);
  EXPECT_EQ(ui::requests().back().code, -7);
}

TEST_F(UiDispatch, TheReturnedPathStaysValidUntilTheNextRequest) {
  ui::answer_file(std::string(300, 'p'));  // beyond any small-string buffer
  const char* path = ask_file(nullptr, "x");
  ASSERT_NE(path, nullptr);
  // The path is read after this call, so the front end's own storage for it has to outlive a
  // message request.
  msg("between");  // a request that is not a file dialog
  EXPECT_EQ(std::string(path), std::string(300, 'p'));
}

TEST_F(UiDispatch, RecordingCanBeTurnedOff) {
  // This switches off the records alone: queued answers are still consumed and messages still
  // reach the log.
  ui::set_recording(false);
  ui::answer_yes_no(0);
  EXPECT_EQ(ask_yes_no(1, "q"), 0);
  EXPECT_EQ(msg("abc"), 3);
  EXPECT_TRUE(ui::requests().empty());
  EXPECT_EQ(ui::message_log(), "abc");
}

TEST_F(UiDispatch, ResetPutsTheHostDispatcherBack) {
  host_ui_dispatcher_t original = host_ui_dispatch;
  // The dispatcher is a variable that can be reassigned. The reset has to restore it, or later
  // tests would keep getting 77.
  host_ui_dispatch = fake_dispatcher;
  EXPECT_EQ(msg("x"), 77);  // msg goes through the variable
  ui::reset();
  EXPECT_EQ(host_ui_dispatch, original);
  EXPECT_EQ(msg("x"), 1);
}

TEST_F(UiDispatch, DescribesRecordsForFailureMessages) {
  show_box("Loading \"%s\"", "a");
  ask_yes_no(1, "HIDECANCEL\nLoad?");
  ui::answer_file("/p.pdb");
  ask_file(nullptr, "Where?");
  hide_box();
  host_ui_dispatch(HOST_UI_MESSAGE_BOX, 0, "info", nullptr);
  host_ui_dispatch(99);
  std::vector<std::string> lines;
  for (const auto& r : ui::requests()) lines.push_back(ui::describe(r));
  // Quotes and line breaks come out escaped, so each record stays on one line. The default mark
  // appears for an unanswered question, and the depth when it is above 0.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "host_ui_show_wait_box \"Loading \\\"a\\\"\" -> 0",
                       "host_ui_ask_yes_no \"HIDECANCEL\\nLoad?\" -> 1 (default) [depth 1]",
                       "host_ui_ask_file \"Where?\" -> \"/p.pdb\" [depth 1]",
                       "host_ui_hide_wait_box -> 0 [depth 1]",
                       "host_ui_message_box kind 0 \"info\" -> 0",
                       "unknown request 99 -> 0",
                   }));
}

TEST(UiPluginOptions, SetReadAndClear) {
  // This test has no fixture, and a reset keeps options, so it clears them at the start and again
  // at the end.
  ui::clear_plugin_options();
  EXPECT_EQ(host_get_plugin_option("pdb"), nullptr);
  ui::set_plugin_option("pdb", "OFF");
  ui::set_plugin_option("other", "1");
  ASSERT_NE(host_get_plugin_option("pdb"), nullptr);
  EXPECT_STREQ(host_get_plugin_option("pdb"), "OFF");
  EXPECT_EQ(host_get_plugin_option("PDB"), nullptr);
  EXPECT_EQ(host_get_plugin_option(nullptr), nullptr);
  ui::set_plugin_option("pdb", "on");
  EXPECT_STREQ(host_get_plugin_option("pdb"), "on");
  ui::reset();  // leaves options alone
  EXPECT_STREQ(host_get_plugin_option("other"), "1");
  ui::clear_plugin_options();
  EXPECT_EQ(host_get_plugin_option("pdb"), nullptr);
}

} // namespace
