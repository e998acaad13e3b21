// Requests 15 and 25 through host_ui_dispatch with the scripted front end, the form
// language's refusals and the script lines that drive both.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zelk/host_chooser.h"
#include "zelk/host_form.h"
#include "zelk/ui_script.h"

namespace {

// The tests count recorded requests and remaining answers, so the front end is reset before each
// of them.
class UiChooserForm : public ::testing::Test {
protected:
  void SetUp() override { zelk::ui::reset(); }
};

// Three fields, numbered from 1 in the order they appear: the text, the boxes and the radio
// buttons. The pointers passed to host_ui_form follow the same order. The 7 is the longest text
// allowed, which with its terminator fills the 8 bytes the tests pass. A double closing bracket
// ends a group.
constexpr char kForm[] =
    "HIDECANCEL\nA title\n<#the hint#~N~ame:A:7:10::>\nSome text\n"
    "<##Boxes##~O~ne:c> <~T~wo:c>> <~L~eft:r> <~R~ight:r>>\n";

TEST_F(UiChooserForm, FormReadsAndWritesItsFieldsInOrder) {
  char name[8] = "abc";
  uint16_t boxes = 1, radio = 0;
  // Field answers wait until "form ok" completes them. The second form gets the cancel, and the
  // third finds nothing left.
  zelk::ui::load_script("field 1 a very long text\nfield 2 0x2\nfield 3 1\nform ok\nform cancel\n");
  EXPECT_EQ(host_ui_form(kForm, name, &boxes, &radio), 1);
  EXPECT_STREQ(name, "a very ");  // cut to the field's length
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(radio, 1);
  // Cancelled (and, with no answer left, defaulted to cancel): nothing written.
  for (int i = 0; i < 2; ++i) {
    std::strcpy(name, "keep");
    EXPECT_EQ(host_ui_form(kForm, name, &boxes, &radio), 0);
    EXPECT_STREQ(name, "keep");
    // Still the 2 from the accepted form, since a cancelled one leaves the numbers alone too.
    EXPECT_EQ(boxes, 2);
  }
  const auto forms = zelk::ui::requests_of(HOST_UI_FORM);
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].text, "A title");
  // The fields are recorded first with the values they came with, then the answers as they were
  // taken, so the long text already appears cut.
  const std::vector<std::string> events = {"title: A title",
                                           "field 1: Name = \"abc\"",
                                           "field 2: Boxes (One, Two) = 1",
                                           "field 3: (Left, Right) = 0",
                                           "answer field 1 = \"a very \"",
                                           "answer field 2 = 2",
                                           "answer field 3 = 1"};
  EXPECT_EQ(forms[0].events, events);
  EXPECT_TRUE(forms[2].defaulted);
}

TEST_F(UiChooserForm, FormLanguageRefusals) {
  const char* bad[] = {
      "Title <x:c>>\n",                     // controls on the title line
      "T\n<a:c> <b:c>\n",                   // group never closed
      "T\n<a:c> <b:r>>\n",                  // mixed group
      "T\n<a:c> x <b:c>>\n",                // text inside a group
      "T\n<a:Q>\n",                         // unknown type
      "T\n<~ab~c:c>>\n",                    // hot key of two letters
      "T\n<a:A:x:1::>\n",                   // bad length
      "T\n<a:A:1:1::\n",                    // unclosed control
      "T\n<##t#a:c>>\n",                    // unclosed group title
  };
  // The parser reports a bad form by throwing. The entry point below must turn that into an
  // ordinary result for its caller.
  for (const char* text : bad) EXPECT_THROW(zelk::ui::parse_form(text), zelk::ui::form_error) << text;
  // The host answers such a form as cancelled, writing nothing.
  uint16_t word = 5;
  EXPECT_EQ(host_ui_form("T\n<a:c> <b:r>>\n", &word), 0);
  EXPECT_EQ(word, 5);
}

// The object handed to the chooser callbacks. It counts its destructions, so a test can see that
// the callback ran exactly once for a list.
struct list_t {
  std::vector<std::string> rows;
  int destroyed = 0;
};

uint32_t list_count(void* o) { return static_cast<uint32_t>(static_cast<list_t*>(o)->rows.size()); }
// Row 0 is the heading and the data rows start at 1, so row n is rows[n - 1]. A number past the
// end writes nothing.
void list_text(void* o, uint32_t n, char* const* columns) {
  auto* l = static_cast<list_t*>(o);
  if (n == 0) std::strcpy(columns[0], "head");
  else if (n <= l->rows.size()) std::strcpy(columns[0], l->rows[n - 1].c_str());
}
uint32_t list_delete(void* o, uint32_t n) {
  auto* l = static_cast<list_t*>(o);
  // The script's "delete -1" arrives here as 4294967295 and is refused by the upper bound.
  if (n < 1 || n > l->rows.size()) return 0;
  l->rows.erase(l->rows.begin() + (n - 1));
  return 1;
}
void list_destroy(void* o) { ++static_cast<list_t*>(o)->destroyed; }

// Of the commands only delete has a callback, and the others are null. That is why the script's
// filter line is answered with "no edit command".
uint32_t choose(list_t& l, host_chooser_row_text_t text = list_text) {
  static const int32_t widths[] = {10};
  return host_ui_choose(0, 0, -1, -1, -1, -1, &l, 1, widths, &list_count, text, "List", -1, 1, &list_delete,
                        nullptr, nullptr, nullptr, nullptr, &list_destroy, nullptr, nullptr);
}

TEST_F(UiChooserForm, ChooserCommands) {
  list_t l{{"a", "b", "c"}};
  // The first list uses up the lines as far as "chooser close", the second takes "chooser ok", and
  // the third finds no answer left.
  zelk::ui::load_script(
      "chooser delete-name zz\nchooser filter 1\nchooser delete -1\nchooser delete-name b\nchooser close\n"
      "chooser ok\n");
  EXPECT_EQ(choose(l), 0u);
  EXPECT_EQ(l.rows, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(l.destroyed, 1);
  EXPECT_EQ(choose(l), 1u);
  EXPECT_EQ(choose(l), 1u);  // nothing left: confirmed as it stands
  const auto lists = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(lists.size(), 3u);
  std::vector<std::string> commands;
  // The rows are recorded again whenever the list is shown, so they are left out here to compare
  // the commands alone.
  for (const std::string& e : lists[0].events)
    if (!e.starts_with("row ")) commands.push_back(e);
  // Commands that can't be carried out are noted and the script goes on. Even the refused deletion
  // is followed by "rows 3", so the list is shown again whatever the callback returned.
  const std::vector<std::string> expected = {"rows 3", "delete-name zz: no such row", "filter 1: the chooser has no edit command",
                                             "delete 4294967295 -> 0", "rows 3", "delete 2 -> 1", "rows 2", "close"};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(zelk::ui::last_rows(lists[0]), (std::vector<std::string>{"head", "a", "c"}));
  EXPECT_TRUE(lists[2].defaulted);
  // Without rows to show there is no list.
  EXPECT_EQ(choose(l, nullptr), 0u);
  // The list that couldn't be shown is still recorded as a request.
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_CHOOSE).size(), 4u);
}

TEST_F(UiChooserForm, ScriptLinesAreChecked) {
  const char* bad[] = {"chooser\n", "chooser jump 1\n", "chooser delete x\n", "chooser delete-name\n",
                       "field 0 x\n", "field\n", "form maybe\n"};
  for (const char* text : bad) EXPECT_THROW(zelk::ui::load_script(text), zelk::ui::script_error) << text;
  // A script that is refused must not leave answers behind for a later request.
  EXPECT_EQ(zelk::ui::answers_left(), 0u);
}

// Without a person at the terminal the list is taken as it stands and a form is cancelled.
TEST_F(UiChooserForm, TerminalWithoutAPerson) {
  // Keeps a copy of the real standard input, which is put back at the end for the tests that
  // follow in the same process.
  int saved = dup(STDIN_FILENO);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  // After dup2 standard input has its own reference to the device, so this descriptor is no longer
  // needed.
  close(null);
  zelk::ui::use_terminal();
  list_t l{{"a", "b"}};
  EXPECT_EQ(choose(l), 1u);
  EXPECT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.destroyed, 1);
  char name[8] = "abc";
  uint16_t boxes = 1, radio = 0;
  EXPECT_EQ(host_ui_form(kForm, name, &boxes, &radio), 0);
  EXPECT_STREQ(name, "abc");
  zelk::ui::reset();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

} // namespace
