/*
 * Drives the plug-in's thin UI and path helpers against the scripted host UI, then compares the
 * requests, warnings and messages it recorded. The fixture loads the plug-in before each test, so
 * its own load-time request is already on record when a body starts. Answers come from a script
 * loaded before the calls that consume them. Wait-box nesting is held in a counter that the caller
 * owns and passes to every wait-box call.
 */
#include "plugin/glue/error_report.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"

#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "win32/errors.h"

namespace {

using strings = std::vector<std::string>;
using UiRequests = PluginTest;

size_t hides() { return zelk::ui::requests_of(HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT).size(); }
size_t shows() { return zelk::ui::requests_of(HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT).size(); }

TEST_F(UiRequests, WaitBoxesAreCounted) {
  zelk::ui::reset();  // forget the load's question about the message window
  uint32_t depth = 0;
  EXPECT_EQ(replace_wait_box(depth, "nothing to replace"), 0u);
  close_wait_box(depth);
  EXPECT_TRUE(zelk::ui::requests().empty()) << "no box counted: no request";

  // Each show returns the new depth, and a box opened over another leaves the outer one in place.
  EXPECT_EQ(show_wait_box(depth, "PDB plugin is running"), 1u);
  EXPECT_EQ(show_wait_box(depth, "Scanning %s...", "all tables"), 2u);
  EXPECT_EQ(show_wait_box(depth, "third"), 3u);
  // Replacing hides the innermost box and shows a new one, so the depth stays 3 while "third"
  // drops out of the list.
  EXPECT_EQ(replace_wait_box(depth, "PDB plugin is %s", "waiting"), 3u);
  EXPECT_EQ(zelk::ui::wait_boxes(), (strings{"PDB plugin is running", "Scanning all tables...", "PDB plugin is waiting"}));
  EXPECT_EQ(hides(), 1u);

  close_all_wait_boxes(depth);
  EXPECT_EQ(depth, 0u);
  EXPECT_EQ(hides(), 4u) << "one for the replacement, three for close_all";
  // Three plain shows plus the one from the replacement; equal hides and shows mean no box is left
  // open.
  EXPECT_EQ(shows(), 4u);
  EXPECT_TRUE(zelk::ui::wait_boxes().empty());
}

TEST_F(UiRequests, ReportersShowCodeAndSystemText) {
  // A code of zero means no error, so neither reporter may warn.
  SetLastError(0);
  report_last_error("SymInitialize");
  report_hresult_error("IDiaDataSource::openSession", 0);
  EXPECT_TRUE(zelk::ui::warnings().empty());

  SetLastError(5);
  report_last_error("SymInitialize");
  report_hresult_error("IDiaDataSource::openSession", E_FAIL);
  report_system_error(E_FAIL, "IDiaSymbol::findChildren");
  // The percent sign must come through literally, so the context text cannot serve as a format
  // string. This code has its top bit clear, which SUCCEEDED would accept, yet it is reported: the
  // test is for nonzero. Without a system text the parentheses are dropped.
  report_hresult_error("100% done", static_cast<HRESULT>(0x2468ACE0));
  EXPECT_EQ(zelk::ui::warnings(), (strings{
                                      "SymInitialize error 00000005 (Access is denied.)",
                                      "IDiaDataSource::openSession error 80004005 (Unspecified error)",
                                      "IDiaSymbol::findChildren error 80004005 (Unspecified error)",
                                      "100% done error 2468ACE0",
                                  }));
}

TEST_F(UiRequests, Wrappers) {
  zelk::ui::load_script("no\nfile /tmp/app.pdb\ncancel-file\ncancel-at 1\nplugin Vandrel2 yes\n");
  // The scripted "no" gives 0 although 1 is passed as the first argument.
  EXPECT_EQ(prompt_yes_no(1, "AUTOHIDE REGISTRY\nHIDECANCEL\nLook for %s?", "it"), 0);
  EXPECT_STREQ(prompt_file(0, "x.pdb", "Please specify the %s file", "PDB"), "/tmp/app.pdb");
  EXPECT_EQ(prompt_file(0, "x.pdb", "Please specify the PDB file"), nullptr);
  EXPECT_TRUE(user_cancelled());
  EXPECT_NE(load_named_plugin("Vandrel2"), 0);
  // A name that is only a prefix of the scripted "Vandrel2" does not match.
  EXPECT_EQ(load_named_plugin("Vandrel"), 0);
  // The result is the number of characters printed: 6 for the prefix, 1 for the digit, 1 for the
  // newline.
  EXPECT_EQ(post_message("%s%u\n", "[PDB] ", 7u), 8);
  EXPECT_EQ(zelk::ui::message_log(), "[PDB] 7\n");

  const auto question = zelk::ui::requests_of(HOST_UI_ASK_YES_NO);
  ASSERT_EQ(question.size(), 1u);
  EXPECT_EQ(question[0].text, "AUTOHIDE REGISTRY\nHIDECANCEL\nLook for it?");
  EXPECT_EQ(question[0].argument, 1);
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_ASK_FILE)[0].default_path, "x.pdb");
}

TEST_F(UiRequests, InputFilePath) {
  char buffer[260];
  EXPECT_EQ(copy_input_file_path(buffer, sizeof buffer), -1) << "no path stored";
  const std::string path = "C:\\work\\app.exe";
  // The size includes the terminating null, so 16 bytes are stored for 15 characters.
  ASSERT_TRUE(host_node_set_node_value(host_root_node, path.c_str(), path.size() + 1));
  EXPECT_STREQ(input_file_path(), path.c_str());
  EXPECT_EQ(copy_input_file_path(buffer, sizeof buffer), static_cast<int32_t>(path.size()));
  EXPECT_EQ(buffer, path);
  // A short buffer truncates: 8 bytes hold 7 characters and the terminator, and the result counts
  // the characters copied, not the full length.
  EXPECT_EQ(copy_input_file_path(buffer, 8), 7);
  EXPECT_STREQ(buffer, "C:\\work");
}

} // namespace
