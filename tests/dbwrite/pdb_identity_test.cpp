// The one check both back-ends make before they apply a PDB: its identity against the
// CodeView record of the input file, and the question or refusal when they differ.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dbwrite/pdb_identity.h"
#include "fixture_db.h"

namespace {

using namespace dbwrite_test;

// The CodeView record of a fixture as printed: "GUID {…} age N", read from the file itself
// (a linker makes the GUID from the build).
std::string record_text(const std::string& path, uint32_t flip = 0) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("RSDS");
  if (at == std::string::npos || at + 24 > bytes.size()) return {};
  const auto* g = reinterpret_cast<const uint8_t*>(bytes.data() + at + 4);
  uint32_t d1, age;
  std::memcpy(&d1, g, 4);
  std::memcpy(&age, g + 16, 4);
  char text[96];
  std::snprintf(text, sizeof text, "GUID {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} age %u", d1 ^ flip,
                g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15], age);
  return text;
}

class PdbIdentity : public DbwriteTest {
 protected:
  void SetUp() override {
    DbwriteTest::SetUp();
    ForgetPdbAnswers();
    ASSERT_TRUE(load_fixture("pdb_c"));
    expected = ExecutablePdbIdentity();
    other = expected;
    other.guid.Data1 ^= 1;
  }
  pdb_identity_t expected, other;
};

TEST_F(PdbIdentity, TheExecutableRecordIsReadFromTheDatabase) {
  ASSERT_TRUE(expected.known);
  EXPECT_EQ(expected.text(), record_text(fixture_path("pdb_c")));
  EXPECT_TRUE(AcceptPdbIdentity("/x/pdb_c.pdb", expected, false));
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_ASK_YES_NO).empty());
  pdb_identity_t older = expected;
  older.age = 2;
  EXPECT_FALSE(older.same_build(expected));
}

struct question_case {
  const char* answers;
  bool automatic;
  bool applied;
  size_t questions;
};

TEST_F(PdbIdentity, AnotherBuildIsAskedAboutOrRefused) {
  for (const question_case& c : {question_case{"yes\n", false, true, 1}, question_case{"no\n", false, false, 1},
                                 question_case{"", false, false, 1}, question_case{"yes\n", true, false, 0}}) {
    zelk::ui::reset();
    ForgetPdbAnswers();
    zelk::ui::load_script(c.answers);
    EXPECT_EQ(AcceptPdbIdentity("/x/other.pdb", other, c.automatic), c.applied) << c.answers;
    // The second back-end gets the same answer without asking again.
    EXPECT_EQ(AcceptPdbIdentity("/x/other.pdb", other, c.automatic), c.applied) << c.answers;
    const auto questions = zelk::ui::requests_of(HOST_UI_ASK_YES_NO);
    ASSERT_EQ(questions.size(), c.questions) << c.answers;
    const std::string both = "/x/other.pdb was built for another executable (" + record_text(fixture_path("pdb_c"), 1) +
                             ", the executable expects " + record_text(fixture_path("pdb_c")) + ")";
    if (c.questions) {
      EXPECT_NE(questions[0].text.find(both + ".\nApply it anyway?"), std::string::npos) << questions[0].text;
      EXPECT_EQ(questions[0].argument, 0) << "the default answer is No";
    }
    const auto warnings = zelk::ui::warnings();
    ASSERT_EQ(warnings.size(), c.applied ? 0u : 1u) << c.answers;
    if (!c.applied) {
      EXPECT_EQ(warnings[0], "[PDB] " + both + ": it is not applied");
    }
  }
}

// One decision per PDB file: the other back-end's engine may read another identity from the
// same file (another age), and still gets the first answer without a second question.
TEST_F(PdbIdentity, OneDecisionPerFile) {
  zelk::ui::load_script("no\n");
  EXPECT_FALSE(AcceptPdbIdentity("/x/other.pdb", other, false));
  pdb_identity_t older = other;
  older.age += 1;
  EXPECT_FALSE(AcceptPdbIdentity("/x/other.pdb", older, false));
  EXPECT_FALSE(AcceptPdbIdentity("/x/other.pdb", expected, false)) << "refused once, refused for the run";
  EXPECT_EQ(zelk::ui::requests_of(HOST_UI_ASK_YES_NO).size(), 1u);
  EXPECT_EQ(zelk::ui::warnings().size(), 1u);
}

// A database of no PE file has nothing to go on, and a PDB whose engine states no identity is
// taken as found; an executable without a record is asked about (the user-road table).
TEST_F(PdbIdentity, WithoutIdentitiesNothingIsAsked) {
  EXPECT_TRUE(AcceptPdbIdentity("/x/other.pdb", pdb_identity_t{}, true));
  zelk::new_database();
  ForgetPdbAnswers();
  EXPECT_FALSE(ExecutablePdbIdentity().known);
  EXPECT_TRUE(AcceptPdbIdentity("/x/other.pdb", other, true));
  EXPECT_TRUE(zelk::ui::requests_of(HOST_UI_ASK_YES_NO).empty());
}

} // namespace
