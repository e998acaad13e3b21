// The types chooser over DbgHelp records: the empty-type test, and the rows as the scripted
// host's chooser shows them, with the Empty filter going through that test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbghelp/types_view.h"
#include "fake_type_info.h"
#include "plugin_test.h"

namespace {

using ImageHlp::typeinfoex_t;

class TypesView : public dbghelp_test::PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    view.reset(ImageHlp::NewTypesView());
    ASSERT_TRUE(view);
  }
  // The record DbgHelp gives for the index, into the view's container.
  void collect(ULONG id) {
    typeinfoex_t record;
    ASSERT_TRUE(get_type_info_one(id, record)) << id;
    view->get<1>().push_back(record);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const typeinfoex_t& r : view->get<0>()) out.push_back(r.display_name());
    return out;
  }
  dbghelp_test::fake_type_info fake;
  std::unique_ptr<ImageHlp::typesview_t> view;
};

TEST_F(TypesView, EmptyTypes) {
  fake.named(1, SymTagUDT, u"Full", 8, 2);
  fake.named(2, SymTagUDT, u"Hollow", 0, 0);
  fake.named(3, SymTagEnum, u"NoConstants", 4, 0);
  fake.with_type(4, SymTagTypedef, 1).name = u"ToFull";
  fake.with_type(5, SymTagTypedef, 77).name = u"ToUnreadable";
  fake.with_type(6, SymTagTypedef, 0).name = u"ToNothing";
  fake.base(7, 6, 4);
  const struct {
    ULONG id;
    bool empty;
  } cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}, {7, false}};
  for (const auto& c : cases) {
    typeinfoex_t record;
    ASSERT_TRUE(get_type_info_one(c.id, record));
    EXPECT_EQ(view->is_empty(record), c.empty) << c.id;
  }
}

TEST_F(TypesView, RowsThenTheEmptyFilterThenConfirm) {
  fake.named(0x2a, SymTagUDT, u"__unnamed", 4, 1).answers[TI_GET_UDTKIND] = 2;
  fake.named(0x2b, SymTagEnum, u"__formal", 4, 0);
  fake.with_type(0x2c, SymTagTypedef, 0x2a).name = u"Zed";
  fake.named(0x2d, SymTagUDT, u"Klass", 4, 1).answers[TI_GET_UDTKIND] = 1;
  for (ULONG id : {0x2au, 0x2bu, 0x2cu, 0x2du}) collect(id);
  EXPECT_EQ(names(), (std::vector<std::string>{"Klass", "Zed", "__formal", "__unnamed$0000002a"}));

  zelk::ui::load_script("chooser filter 0\nfield 3 1\nform ok\nchooser ok\n");
  EXPECT_TRUE(view->show_types_chooser());
  const auto shown = zelk::ui::requests_of(HOST_UI_CHOOSE);
  ASSERT_EQ(shown.size(), 1u);
  const std::vector<std::string> events = shown[0].events;
  // The rows as first drawn: DbgHelp leaves "__formal" as it is.
  const std::vector<std::string> first_rows = {"row 0: name | type [icon 157]", "row 1: Klass | C [icon 52]",
                                               "row 2: Zed | T [icon 69]", "row 3: __formal | E [icon 63]",
                                               "row 4: __unnamed$0000002a | U [icon 52]"};
  for (const std::string& row : first_rows)
    EXPECT_NE(std::find(events.begin(), events.end(), row), events.end()) << row;
  // The enumeration without constants was the one empty type.
  EXPECT_EQ(names(), (std::vector<std::string>{"Klass", "Zed", "__unnamed$0000002a"}));
  EXPECT_EQ(zelk::ui::answers_left(), 0u);
}

} // namespace
