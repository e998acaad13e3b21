// Areas registered by their own files: reset with the database, told about removed items,
// dumped in order; and the JSON writer the dump uses.
#include <gtest/gtest.h>

#include <sstream>

#include "database/database.h"
#include "format/json_writer.h"
#include "zelk/host_bytes.h"
#include "zelk/host_session.h"

namespace {

// Checks that an area kept outside the database's own code takes part in its life. Constructing
// the probe is the one step that announces it; after that the database calls it back on reset, on
// item removal and on dumping, and the probe records what it was told. The test reads those
// records and the dumped text and JSON. A second test drives the JSON writer by itself, without a
// database.
class ProbeArea final : public zelk::Area {
 public:
  ProbeArea() : Area("zz_probe", 1000) {}
  void reset() override {
    ++resets;
    removed.clear();
  }
  void dump_text(std::ostream& out) const override { out << "  probe text\n"; }
  void dump_json(zelk::JsonWriter& j) const override { j.begin_object().field("resets", resets).end_object(); }
  bool dump_empty() const override { return !shown; }
  void item_removed(address_t head, address_size_t size) override { removed.emplace_back(head, size); }

  int resets = 0;
  bool shown = true;
  std::vector<std::pair<address_t, address_size_t>> removed;
};

TEST(Areas, ResetWithTheDatabaseToldOfRemovedItemsAndDumpedLast) {
  ProbeArea probe;
  zelk::new_database();
  EXPECT_EQ(probe.resets, 1);
  zelk::db().add_segment(0x1000, 0x1100, ".data", "DATA", HOST_SEG_DATA);
  ASSERT_TRUE(host_create_data(0x1000, HOST_FF_DATA | HOST_DT_DWORD << 28, 4, NO_NODE));
  ASSERT_TRUE(host_create_data(0x1004, HOST_FF_DATA | HOST_DT_WORD << 28, 2, NO_NODE));
  // The range 0x1002 to 0x1004 starts inside the dword at 0x1000 and ends on the first byte of the
  // word at 0x1004. An item touched in part is removed whole, so the probe hears of heads and full
  // sizes, not of the three bytes asked for.
  host_undefine_range(0x1002, 3, 0);
  EXPECT_EQ(probe.removed, (std::vector<std::pair<address_t, address_size_t>>{{0x1000, 4}, {0x1004, 2}}));

  std::ostringstream text;
  zelk::dump_database(text, zelk::DumpFormat::text);
  std::string t = text.str();
  ASSERT_NE(t.find("[zz_probe]\n  probe text\n"), std::string::npos) << t;
  EXPECT_LT(t.find("[segments]"), t.find("[zz_probe]"));
  EXPECT_LT(t.find("[database]"), t.find("[segments]"));
  probe.shown = false;
  // The stream keeps its earlier output, which would still contain the probe's heading.
  text.str("");
  zelk::dump_database(text, zelk::DumpFormat::text);
  EXPECT_EQ(text.str().find("zz_probe"), std::string::npos) << "an empty area is left out of the text";

  // The probe still calls itself empty here: that drops it from the text, but the JSON keeps it.
  std::ostringstream json;
  zelk::dump_database(json, zelk::DumpFormat::json);
  EXPECT_NE(json.str().find("\"zz_probe\": {\n    \"resets\": 1\n  }"), std::string::npos) << json.str();
}

TEST(JsonWriter, NestsEscapesAndSeparates) {
  std::ostringstream out;
  zelk::JsonWriter j(out, false);
  j.begin_object()
      .field("name", "a\"b\\c\n\x01")
      .field("big", uint64_t(0xFFFFFFFFFFFFFFFFull))
      .field("neg", -5)
      .field("flag", true)
      .key("empty").begin_array().end_array()
      .key("list").begin_array().value(1).null().begin_object().end_object().end_array()
      .field("ansi", "caf\xE9 \x80")
      .end_object();
  EXPECT_EQ(out.str(),
            "{\"name\":\"a\\\"b\\\\c\\n\\u0001\",\"big\":18446744073709551615,\"neg\":-5,\"flag\":true,"
            "\"empty\":[],\"list\":[1,null,{}],\"ansi\":\"caf\\u00e9 \\u20ac\"}");
}

}  // namespace
