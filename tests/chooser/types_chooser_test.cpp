// The types chooser over DIA records: rows, icons, deletion, the chooser request as the
// scripted host shows it, and the filter form with its options.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dia/chooser_fields.h"
#include "chooser/types_chooser.h"
#include "dia/types_container.h"
#include "zelk/host_form.h"
#include "zelk/ui_script.h"

namespace {

using DIA::DiaSymbol;

// A null name leaves the record nameless, which the missing-name row needs. Tags 11, 12 and 17
// show up as UDT, enum and typedef; UDT kinds 0, 1 and 2 as S, C and U.
DiaSymbol record(const char16_t* name, DWORD tag, DWORD id, DWORD udt_kind = 0, BOOL nested = 0) {
  DiaSymbol r;
  r.symIndexId = id;
  r.symTag = tag;
  r.udtKind = udt_kind;
  r.nested = nested;
  if (name) r.name = bstr_holder_t(SysAllocString(name));
  return r;
}

class view_t : public typesview_t<DIA::types_t> {
public:
  std::set<DWORD> empty_ids;
  // Emptiness comes from a set of ids, so a test chooses its empty types without building any
  // members.
  bool is_empty(const DiaSymbol& r) override { return empty_ids.count(r.symIndexId) != 0; }
};

std::vector<std::string> names(const view_t& v) {
  std::vector<std::string> out;
  // View 0 is the name order, which is also the order of the chooser's rows.
  for (const DiaSymbol& r : v.get<0>()) out.push_back(r.display_name());
  return out;
}

std::vector<std::string> in_collection_order(const view_t& v) {
  std::vector<std::string> out;
  // View 1 keeps the order in which fill() pushed the records.
  for (const DiaSymbol& r : v.get<1>()) out.push_back(r.display_name());
  return out;
}

struct row_texts {
  std::string name, type;
};

row_texts text_of(view_t& v, uint32_t n) {
  static char a[1024], b[1024];
  // Cleared before each call, so a row for which the callback writes nothing reads as empty and
  // not as the row before it. The result holds copies, so the static buffers can be used again.
  a[0] = b[0] = '\0';
  char* const columns[] = {a, b};
  view_t::type_row_text(&v, n, columns);
  return {a, b};
}

class Chooser : public ::testing::Test {
protected:
  // Clears the scripted host, so that requests and answers do not carry over from one test to the
  // next.
  void SetUp() override { zelk::ui::reset(); }
  void fill(std::initializer_list<DiaSymbol> records) {
    // Pushing into the collection order enters the record in the other views too; the tests then
    // read it back by name.
    for (const DiaSymbol& r : records) view.get<1>().push_back(r);
  }
  // The sample: every kind, an anonymous UDT, names in and out of collection order.
  void fill_sample() {
    // By name the rows are Both, FOO_E, Inner, Klass, Point, Zeta, _Alpha, __unnamed$0000012a,
    // fooBar, size_t: capitals sort before '_' and '_' before small letters. Rows count from 1, so
    // the anonymous record is row 8, and its id 0x12a is part of the name shown.
    fill({record(u"Zeta", 11, 1),      record(u"_Alpha", 12, 2),       record(u"Point", 11, 3, 0),
          record(u"Klass", 11, 4, 1),  record(u"Both", 11, 5, 2),       record(u"size_t", 17, 6),
          record(u"Inner", 11, 7, 0, 1), record(u"__unnamed", 11, 0x12a), record(u"fooBar", 17, 9),
          record(u"FOO_E", 12, 10)});
  }
  void filter(uint32_t row, zelk::ui::form_answer answer) {
    // The answer has to be queued first, since filter_types() asks for the form during the call.
    zelk::ui::answer_form(std::move(answer));
    view_t::filter_types(&view, row);
  }
  view_t view;
};

TEST_F(Chooser, RowsAndIconsByKind) {
  // Pushed out of name order, so the row numbers below also check the sorting. The list covers an
  // unknown UDT kind, a tag that is no type kind of the chooser, two anonymous names and a missing
  // one.
  fill({record(u"Str", 11, 1, 0), record(u"Cls", 11, 2, 1), record(u"Uni", 11, 3, 2), record(u"Odd", 11, 4, 3),
        record(u"Enm", 12, 5), record(u"Tdf", 17, 6), record(u"Fun", 13, 7), record(u"__unnamed", 11, 0x12a),
        record(u"__formal", 12, 0x2b), record(nullptr, 17, 0x2c)});
  struct row_case {
    uint32_t row;
    const char* name;
    const char* type;
    int32_t icon;
  };
  // Name order: a missing name first, then the names by the container's comparison.
  const row_case cases[] = {
      {0, "name", "type", 157},      {1, "", "T", 69},
      {2, "Cls", "C", 52},           {3, "Enm", "E", 63},
      {4, "Fun", "?", -1},           {5, "Odd", "UDT(?)", 52},
      {6, "Str", "S", 52},           {7, "Tdf", "T", 69},
      {8, "Uni", "U", 52},           {9, "__formal$0000002b", "E", 63},
      {10, "__unnamed$0000012a", "S", 52}, {11, "", "", -1},
      {0xFFFFFFFFu, "", "", -1},
  };
  // The header, row 0, is not counted: ten records take rows 1 to 10, and row 11 is already
  // outside.
  EXPECT_EQ(view_t::type_row_count(&view), 10u);
  for (const row_case& c : cases) {
    const row_texts t = text_of(view, c.row);
    EXPECT_EQ(t.name, c.name) << "row " << c.row;
    EXPECT_EQ(t.type, c.type) << "row " << c.row;
    EXPECT_EQ(view_t::type_row_icon(&view, c.row), c.icon) << "row " << c.row;
  }
}

// An answer of 0 goes with rows that do not exist or cannot be deleted. The two highest values
// answer 1 although nothing is removed.
TEST_F(Chooser, DeleteRow) {
  struct delete_case {
    uint32_t row;
    uint32_t answer;
    std::vector<std::string> left;  // name order
  };
  const std::vector<std::string> all = {"Alpha", "Beta", "Gamma"};
  const delete_case cases[] = {
      {0, 0, all},                   // the header row
      {0xFFFFFFFFu, 1, all},         // the host's markers
      {0xFFFFFFFEu, 1, all},
      {4, 0, all},                   // past the end: nothing, and no exception into the host
      {0x80000000u, 0, all},
      {1, 1, {"Beta", "Gamma"}},
      {3, 1, {"Alpha", "Beta"}},
  };
  for (const delete_case& c : cases) {
    view.clear();
    fill({record(u"Gamma", 11, 1), record(u"Alpha", 12, 2), record(u"Beta", 17, 3)});
    // No case expects 9, so a callback that never set the answer would be noticed.
    uint32_t answer = 9;
    EXPECT_NO_THROW(answer = view_t::delete_type_row(&view, c.row)) << "row " << c.row;
    EXPECT_EQ(answer, c.answer) << "row " << c.row;
    EXPECT_EQ(names(view), c.left) << "row " << c.row;
    EXPECT_EQ(view.get<1>().size(), c.left.size()) << "row " << c.row;  // gone from every view
    EXPECT_EQ(view.get<2>().size(), c.left.size()) << "row " << c.row;
  }
}

// The accessor throws where the callbacks stay silent, so a callback has to check the row before
// using it. Row 0 is the header and holds no record.
TEST_F(Chooser, RowAccessorRefusesRowsOutsideTheList) {
  fill({record(u"One", 11, 1)});
  EXPECT_THROW(view.row(0), std::out_of_range);
  EXPECT_THROW(view.row(2), std::out_of_range);
  EXPECT_EQ(view.row(1).symIndexId, 1u);
}

// With nothing to choose from, the answer is false and the host is never asked to open a list.
TEST_F(Chooser, EmptyContainerShowsNothing) {
  EXPECT_FALSE(show_types_chooser(view));
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_CHOOSE).empty());
}

TEST_F(Chooser, OneRecordConfirmed) {
  fill({record(u"Only", 11, 1)});
  zelk::ui::load_script("chooser ok\n");
  EXPECT_TRUE(show_types_chooser(view));
  const auto shown = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Revise types to be imported");
  EXPECT_EQ(shown[0].result, 1);
  // "rows 1" leaves out the header, yet the header is drawn as row 0 with an icon of its own.
  const std::vector<std::string> events = {"rows 1", "row 0: name | type [icon 157]", "row 1: Only | S [icon 52]",
                                           "ok"};
  EXPECT_EQ(shown[0].events, events);
  EXPECT_EQ(view.size(), 1u);
}

// A list of many rows asks for the user's Cancel while its rows are drawn: a Ctrl-C then is
// the Cancel of the whole list, at once, not after the last row.
TEST_F(Chooser, DrawingManyRowsAsksForCancel) {
  for (DWORD i = 1; i <= 10000; ++i) {
    // Three letters count in base 26, lowest digit first, so the names are distinct: 1 gives
    // "Tbaa" and 10000 gives "Tquo".
    const std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 676));
    fill({record(name.c_str(), 11, i)});
  }
  zelk::ui::load_script("chooser ok\n");
  EXPECT_TRUE(show_types_chooser(view));
  const size_t queries = zelk::ui::requests_of(HOST_UI_USER_CANCELLED).size();
  // More than one query shows that the question is repeated and not put just once for the whole
  // list.
  EXPECT_GE(queries, 2u) << "asked while the rows were drawn";
  const auto shown = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(shown.size(), 1u);
  // The 10000 records and the header.
  EXPECT_EQ(zelk::ui::last_rows(shown[0]).size(), 10001u);

  zelk::ui::reset();
  // The first query is answered with Cancel. The "ok" is still in the script, so a false result
  // shows that the Cancel won.
  zelk::ui::load_script("cancel-at 1\nchooser ok\n");
  EXPECT_FALSE(show_types_chooser(view)) << "a Cancel while drawing is the Cancel of the list";
  // Cancelling the drawing removes no record.
  EXPECT_EQ(view.size(), 10000u);
}

// Closing gives false but does not bring back the deleted row: nine of the ten records are left,
// so a caller has to go by the result and not by the container.
TEST_F(Chooser, ClosedIsNotConfirmedWhateverWasDeleted) {
  fill_sample();
  zelk::ui::load_script("chooser delete 1\nchooser close\n");
  EXPECT_FALSE(show_types_chooser(view));
  EXPECT_EQ(view.size(), 9u);
}

TEST_F(Chooser, DeleteEveryRowThenConfirm) {
  fill({record(u"A", 11, 1), record(u"B", 12, 2)});
  // Row 2 is B, A then goes by its name, and the last delete meets an empty list and answers 0.
  zelk::ui::load_script("chooser delete 2\nchooser delete-name A\nchooser delete 1\nchooser ok\n");
  // A list emptied by the user can still be confirmed, unlike one that was empty at the start.
  EXPECT_TRUE(show_types_chooser(view));
  EXPECT_TRUE(view.empty());
  const auto shown = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(zelk::ui::last_rows(shown[0]), std::vector<std::string>{"name | type"});
  std::vector<std::string> commands;
  // Drops the drawn rows but keeps the counts: "rows 2" has an 's' where "row " has a space.
  for (const std::string& e : shown[0].events)
    if (!e.starts_with("row ")) commands.push_back(e);
  const std::vector<std::string> expected = {"rows 2", "delete 2 -> 1", "rows 1", "delete 1 -> 1", "rows 0",
                                             "delete 1 -> 0", "rows 0", "ok"};
  EXPECT_EQ(commands, expected);
}

// One filter command: the form's fields as the script sets them, then the names left.
struct filter_case {
  const char* what;
  uint32_t row;
  // A field not listed keeps the form's default: empty pattern, kinds 7, restrictions 0, options
  // 1, action 0.
  std::vector<std::pair<int, std::string>> fields;  // 1 pattern, 2 kinds, 3 restrictions, 4 options, 5 action
  // Ids that the view reports as empty for this case.
  std::set<DWORD> empty_ids;
  std::vector<std::string> left;
};

TEST_F(Chooser, FilterOptions) {
  const std::vector<std::string> all = {"Both", "FOO_E", "Inner", "Klass", "Point", "Zeta", "_Alpha",
                                        "__unnamed$0000012a", "fooBar", "size_t"};
  // Kinds add up 1 for UDTs, 2 for enums and 4 for typedefs; restrictions 1 for empty and 2 for
  // nested; options 1 for case sensitive and 2 for ungreedy. With kinds 5 and ids 1, 2, 6 and 9
  // empty, Zeta, size_t and fooBar go, while _Alpha stays because enums are not ticked. When
  // retaining, a record of an unticked kind counts as unmatched and is deleted.
  const filter_case cases[] = {
      {"empty pattern, defaults: everything deleted", 0, {}, {}, {}},
      {"empty pattern, retain UDTs", 0, {{2, "1"}, {5, "1"}}, {},
       {"Both", "Inner", "Klass", "Point", "Zeta", "__unnamed$0000012a"}},
      {"no kind, retain: list emptied", 0, {{2, "0"}, {5, "1"}}, {}, {}},
      {"no kind, delete: unchanged", 0, {{2, "0"}}, {}, all},
      {"caret underscore", 0, {{1, "^_"}}, {},
       {"Both", "FOO_E", "Inner", "Klass", "Point", "Zeta", "fooBar", "size_t"}},
      {"case sensitive by default", 0, {{1, "foo"}}, {},
       {"Both", "FOO_E", "Inner", "Klass", "Point", "Zeta", "_Alpha", "__unnamed$0000012a", "size_t"}},
      {"caseless", 0, {{1, "foo"}, {4, "0"}}, {},
       {"Both", "Inner", "Klass", "Point", "Zeta", "_Alpha", "__unnamed$0000012a", "size_t"}},
      {"caseless and ungreedy", 0, {{1, "o+"}, {4, "2"}}, {}, {"Inner", "Klass", "Zeta", "_Alpha", "__unnamed$0000012a", "size_t"}},
      {"ungreedy, case sensitive", 0, {{1, "o+"}, {4, "3"}}, {},
       {"FOO_E", "Inner", "Klass", "Zeta", "_Alpha", "__unnamed$0000012a", "size_t"}},
      {"empty ones of the ticked kinds deleted", 0, {{2, "5"}, {3, "1"}}, {1, 2, 6, 9},
       {"Both", "FOO_E", "Inner", "Klass", "Point", "_Alpha", "__unnamed$0000012a"}},
      {"nested retained", 0, {{3, "2"}, {5, "1"}}, {}, {"Inner"}},
      {"kinds only: enums with a pattern", 0, {{1, "E$"}, {2, "2"}, {5, "1"}}, {}, {"FOO_E"}},
      // The anonymous row pre-fills "__unnamed$0000012a": "$" anchors mid-pattern.
      {"anonymous row, delete", 8, {}, {}, all},
      {"anonymous row, retain", 8, {{5, "1"}}, {}, {}},
      {"named row pre-filled", 2, {}, {}, {"Both", "Inner", "Klass", "Point", "Zeta", "_Alpha", "__unnamed$0000012a", "fooBar", "size_t"}},
  };
  for (const filter_case& c : cases) {
    zelk::ui::reset();
    view.clear();
    fill_sample();
    view.empty_ids = c.empty_ids;
    // Makes sure the sample is whole before filtering, so that a difference afterwards is the
    // filter's doing.
    ASSERT_EQ(names(view), all);
    filter(c.row, {true, c.fields});
    EXPECT_EQ(names(view), c.left) << c.what;
    // The collection order has to lose the same records as the name order.
    EXPECT_EQ(view.get<1>().size(), c.left.size()) << c.what;
  }
}

TEST_F(Chooser, FormStartsFromTheRowAndTheDefaults) {
  fill_sample();
  struct prefill_case {
    uint32_t row;
    const char* pattern;
  } cases[] = {{0, "\"\""}, {1, "\"Both\""}, {8, "\"__unnamed$0000012a\""}, {11, "\"\""}};
  // The header and row 11, one past the end, start with an empty pattern; other rows start with
  // the name shown. The view is not refilled between cases because a cancelled form erases
  // nothing.
  for (const prefill_case& c : cases) {
    zelk::ui::reset();
    filter(c.row, {false, {}});
    const auto forms = zelk::ui::requests_of(HOST_UI_FORM);
    ASSERT_EQ(forms.size(), 1u);
    // Kinds 7 is 1 + 2 + 4, all three ticked; options 1 is case sensitive alone; action 0 is
    // delete.
    const std::vector<std::string> events = {
        "title: Filter imported types",
        std::string("field 1: Match name by regular expression  = ") + c.pattern,
        "field 2: Apply to (UDTs, Enums, Typedefs) = 7",
        "field 3: (Empty, Nested) = 0",
        "field 4: Search options (Case sensitive, Ungreedy) = 1",
        "field 5: (Delete matched, Retain matched) = 0",
    };
    EXPECT_EQ(forms[0].events, events) << "row " << c.row;
    EXPECT_EQ(forms[0].result, 0);
    // Accepting the defaults with an empty pattern would delete everything, so ten records left
    // show that the cancel was obeyed.
    EXPECT_EQ(view.size(), 10u);  // cancelled: nothing erased
  }
}

TEST_F(Chooser, InvalidPatternWarnsAndShowsTheFormAgain) {
  fill_sample();
  // The first form is accepted with an unclosed group, and the second, shown after the warning, is
  // cancelled.
  zelk::ui::load_script("field 1 (ab\nfield 5 1\nform ok\nform cancel\n");
  view_t::filter_types(&view, 0);
  const auto warnings = zelk::ui::warnings();
  ASSERT_EQ(warnings.size(), 1u);
  // The warning names the reason, then the pattern with the offset of the error: 3 is the end of
  // "(ab", where the bracket is missed.
  EXPECT_EQ(warnings[0], "Invalid regular expression: missing )\n(ab[3]");
  const auto forms = zelk::ui::requests_of(HOST_UI_FORM);
  ASSERT_EQ(forms.size(), 2u);
  // The second form holds what the user left in the first.
  EXPECT_EQ(forms[1].events[1], "field 1: Match name by regular expression  = \"(ab\"");
  EXPECT_EQ(forms[1].events[5], "field 5: (Delete matched, Retain matched) = 1");
  // Neither the rejected pattern nor the cancelled form erases anything.
  EXPECT_EQ(view.size(), 10u);
}

TEST_F(Chooser, FilterThroughTheChooserThenConfirm) {
  fill_sample();
  // Ten records become nine without Zeta, seven once "^_" has removed _Alpha and the anonymous
  // one, and six when row 1, by then Both, is deleted.
  zelk::ui::load_script(
      "chooser delete-name Zeta\n"
      "chooser filter 0\nfield 1 ^_\nform ok\n"
      "chooser delete 1\n"
      "chooser ok\n");
  EXPECT_TRUE(show_types_chooser(view));
  EXPECT_EQ(names(view), (std::vector<std::string>{"FOO_E", "Inner", "Klass", "Point", "fooBar", "size_t"}));
  // The store pass sees the records left, in collection order.
  EXPECT_EQ(in_collection_order(view),
            (std::vector<std::string>{"Point", "Klass", "size_t", "Inner", "fooBar", "FOO_E"}));
  const auto shown = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(shown.size(), 1u);
  // The header and the six records left.
  EXPECT_EQ(zelk::ui::last_rows(shown[0]).size(), 7u);
  // Nothing left over means that each scripted answer was asked for.
  EXPECT_EQ(zelk::ui::answers_left(), 0u);
}

TEST_F(Chooser, FilterLeavesTheProcessLocale) {
  fill_sample();
  // Gives the environment a locale that a setlocale() call with an empty name would adopt, so a
  // filter that changed the process locale would show up below.
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  // Copied into a string, because a later setlocale() call may overwrite the text returned.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  filter(0, {true, {{1, "^Z"}}});
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  // Taken back so that tests run later in this process do not inherit it.
  unsetenv("LC_ALL");
  // Only Zeta matches "^Z", which shows that the filter really ran.
  EXPECT_EQ(view.size(), 9u);
}

TEST(FilterForm, DescriptionReadsAsTheFormLanguage) {
  using zelk::ui::form_field_kind;
  const zelk::ui::form_description d = zelk::ui::parse_form(filter_form_description);
  EXPECT_EQ(d.title, "Filter imported types");
  // Stops the test here on a mismatch, since the code below indexes fields 0 to 4.
  ASSERT_EQ(d.fields.size(), 5u);
  EXPECT_EQ(d.fields[0].kind, form_field_kind::text);
  EXPECT_EQ(d.fields[0].hint, "To match all names, leave blank (perl regular expressions are supported)");
  EXPECT_EQ(d.fields[0].label.label, "Match name by regular expression ");
  EXPECT_EQ(d.fields[0].label.hot_key, 'x');
  EXPECT_EQ(d.fields[0].max_length, 1023);
  EXPECT_EQ(d.fields[0].width, 45);
  struct group_case {
    form_field_kind kind;
    const char* title;
    std::vector<std::pair<std::string, char>> controls;
  };
  // In the order of the form's fields 2 to 5, the numbers by which the filter tests set them. A
  // hot key of 0 means the control has none.
  const group_case groups[] = {
      {form_field_kind::check_boxes, "Apply to", {{"UDTs", 'U'}, {"Enums", 'E'}, {"Typedefs", 'T'}}},
      {form_field_kind::check_boxes, "", {{"Empty", 'm'}, {"Nested", 'N'}}},
      {form_field_kind::check_boxes, "Search options", {{"Case sensitive", 'C'}, {"Ungreedy", 0}}},
      {form_field_kind::radio_buttons, "", {{"Delete matched", 'D'}, {"Retain matched", 'R'}}},
  };
  for (size_t i = 0; i < 4; ++i) {
    // Field 0 is the text field checked above, so group i is field i + 1.
    const zelk::ui::form_field& f = d.fields[i + 1];
    EXPECT_EQ(f.kind, groups[i].kind) << i;
    EXPECT_EQ(f.title, groups[i].title) << i;
    // The counts must agree before the loop indexes both lists with k.
    ASSERT_EQ(f.controls.size(), groups[i].controls.size()) << i;
    for (size_t k = 0; k < f.controls.size(); ++k) {
      EXPECT_EQ(f.controls[k].label, groups[i].controls[k].first);
      EXPECT_EQ(f.controls[k].hot_key, groups[i].controls[k].second);
    }
  }
}

} // namespace
