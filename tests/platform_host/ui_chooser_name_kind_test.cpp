// host_name_kind, one of the host operations the DbgHelp back-end relies on.
#include <gtest/gtest.h>

#include "zelk/host_names.h"

// Runs host_name_kind over a table of names: 1 for decorated data such as ?counter@@3HA, 0 for
// decorated functions such as _add@8, and 2 for plain, malformed, empty or null names.
TEST(HostNameKind, ByDecoration) {
  struct name_case {
    const char* name;
    int kind;
  } cases[] = {
      {"?counter@@3HA", 1},          {"?value@Klass@@2HA", 1},       {"??_7Base@@6B@", 1},
      {"??_C@_05ABCD@hello?$AA@", 1}, {"?f@@YAHH@Z", 0},              {"?get@Klass@@QAEHXZ", 0},
      {"_add@8", 0},                 {"@fast@4", 0},                 {"_plain", 2},
      {"main", 2},                   {"?broken", 2},                 {"_x@", 2},
      {"", 2},                       {nullptr, 2},
  };
  for (const name_case& c : cases) EXPECT_EQ(host_name_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}
