/*
 * Checks the output stream that prints to the host's message window. Text goes out in chunks, and
 * the host's answer, the number of characters printed, decides whether the stream goes on, sends
 * the remainder again or turns bad. The zelk::ui functions record each request and can replace the
 * host's answer.
 */
#include "plugin/glue/message_stream.h"

#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

std::vector<size_t> msg_lengths() {
  std::vector<size_t> lengths;
  for (const std::string& text : zelk::ui::texts_of(HOST_UI_MSG)) lengths.push_back(text.size());
  return lengths;
}

using MessageStream = PluginTest;

// Two full chunks leave 10000 - 2 * 4095 = 1810 characters for the last.
TEST_F(MessageStream, LongBlockGoesInChunksOf4095) {
  const std::string block(10000, 'x');
  message_stream << block;
  EXPECT_TRUE(message_stream.good());
  EXPECT_EQ(msg_lengths(), (std::vector<size_t>{4095, 4095, 1810}));
  EXPECT_EQ(zelk::ui::message_log(), block);
}

TEST_F(MessageStream, PartialPrintResumesWhereTheHostStopped) {
  // The host claims two of five characters, so sending resumes at the third.
  zelk::ui::inject_msg_result(2);
  message_stream << "abcde";
  EXPECT_TRUE(message_stream.good());
  EXPECT_EQ(zelk::ui::texts_of(HOST_UI_MSG), (std::vector<std::string>{"abcde", "cde"}));
  EXPECT_EQ(zelk::ui::message_log(), "abcde");
}

TEST_F(MessageStream, LeadingAtIsDroppedAndTheRestResent) {
  message_stream << "@abc";
  EXPECT_TRUE(message_stream.good()) << "the whole block counts as written";
  EXPECT_EQ(zelk::ui::texts_of(HOST_UI_MSG), (std::vector<std::string>{"@abc", "abc"}));

  zelk::ui::reset();
  message_stream << "@";
  EXPECT_TRUE(message_stream.good());
  EXPECT_EQ(zelk::ui::texts_of(HOST_UI_MSG), (std::vector<std::string>{"@"})) << "nothing re-sent";

  // put sends single characters, a different path from the block insertions above.
  zelk::ui::reset();
  message_stream.put('@').put('x');
  EXPECT_TRUE(message_stream.good()) << "a lone '@' through overflow is no failure";
  EXPECT_EQ(zelk::ui::message_log(), "x");
}

TEST_F(MessageStream, HostFailureTurnsTheStreamBadWithoutAnException) {
  // Once the bad bit is set, the stream refuses later insertions before they reach the host.
  zelk::ui::inject_msg_result(-1);
  EXPECT_NO_THROW(message_stream << "[PDB] first\n");
  EXPECT_TRUE(message_stream.bad());
  message_stream << "[PDB] second\n";
  EXPECT_EQ(zelk::ui::texts_of(HOST_UI_MSG).size(), 1u) << "later insertions are skipped";
}

TEST_F(MessageStream, ZeroPrintedStopsShort) {
  zelk::ui::inject_msg_result(0);
  message_stream << "abc";
  EXPECT_TRUE(message_stream.bad());
}

TEST_F(MessageStream, SilentWhenTheMessageWindowTakesNoOutput) {
  zelk::ui::set_message_ready(false);
  // Reloading makes the plug-in start with the window not ready; the reset then drops requests
  // recorded so far.
  reload();
  zelk::ui::reset();
  message_stream << "[PDB] " << 42 << "\n";
  message_stream.put('c');
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_MSG).empty());
  EXPECT_TRUE(message_stream.bad());
}

TEST_F(MessageStream, PaddingAndNumbersReachTheWindow) {
  message_stream << "[PDB] ";
  // Set after the prefix, because the next insertion uses the width up.
  message_stream.width(5);
  message_stream << 42 << '\n';
  EXPECT_TRUE(message_stream.good());
  EXPECT_EQ(zelk::ui::message_log(), "[PDB]    42\n");
}

} // namespace
