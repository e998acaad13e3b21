// The one check both back-ends make before they apply a PDB: its identity against the
// CodeView record of the input file, and the question or refusal when they differ.
#include <cstring>

#include "dbwrite/pdb_identity.h"
#include "fixture_db.h"

namespace {

using namespace dbwrite_test;

class PdbIdentity : public DbwriteTest {
 protected:
  // pdb_c.exe records GUID {9C1B6FBA-6C2D-E94F-4C4C-44205044422E} and age 1.
  void SetUp() override {
    DbwriteTest::SetUp();
    ASSERT_TRUE(load_fixture("pdb_c"));
    expected = ExecutablePdbIdentity();
    other = expected;
    other.guid.Data1 ^= 1;
  }
  pdb_identity_t expected, other;
};

TEST_F(PdbIdentity, TheExecutableRecordIsReadFromTheDatabase) {
  ASSERT_TRUE(expected.known);
  EXPECT_EQ(expected.text(), "GUID {9C1B6FBA-6C2D-E94F-4C4C-44205044422E} age 1");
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
    const std::string both = "/x/other.pdb was built for another executable (GUID {9C1B6FBB-6C2D-E94F-4C4C-44205044422E} "
                             "age 1, the executable expects GUID {9C1B6FBA-6C2D-E94F-4C4C-44205044422E} age 1)";
    if (c.questions) {
      EXPECT_NE(questions[0].text.find(both + ".\nApply it anyway?"), std::string::npos) << questions[0].text;
      EXPECT_EQ(questions[0].argument, 0) << "the default answer is No";
    }
    const auto warnings = zelk::ui::warnings();
    ASSERT_EQ(warnings.size(), c.applied ? 0u : 1u) << c.answers;
    if (!c.applied) EXPECT_EQ(warnings[0], "[PDB] " + both + ": it is not applied");
  }
}

// Nothing to compare with: a database without a PE header, or a PDB that states no identity.
TEST_F(PdbIdentity, WithoutIdentitiesNothingIsRefused) {
  EXPECT_TRUE(AcceptPdbIdentity("/x/other.pdb", pdb_identity_t{}, true));
  zelk::new_database();
  EXPECT_FALSE(ExecutablePdbIdentity().known);
  EXPECT_TRUE(AcceptPdbIdentity("/x/other.pdb", other, true));
}

} // namespace
