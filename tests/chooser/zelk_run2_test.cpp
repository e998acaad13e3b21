// run(2) through the zelk command: a script deletes and filters rows of the types chooser
// over a fixture PDB, then confirms; the database holds exactly the types left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drives the zelk binary as a child process and checks its exit code and the text dump it writes.
// A test composes script lines; the runner saves them, starts the program on the fixture
// executable and returns the dump, which a small parser turns into a set of type names. Runs share
// one temporary directory, so the name given to each keeps its script and dump apart.
std::string fixture(const std::string& name, const char* extension) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

// The names under "[structures]" and "[enums]", and the typedefs of "[local_types]".
std::set<std::string> stored_types(const std::string& dump) {
  std::set<std::string> names;
  std::istringstream in(dump);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      section = line;
      continue;
    }
    if (section == "[structures]" || section == "[enums]") {
      // The name runs up to the two spaces before a trailing comment: "  struct Left  // x" gives
      // Left. Without such a comment the length is huge and substr stops at the end of the line.
      for (const char* kind : {"  struct ", "  union ", "  enum "})
        if (line.starts_with(kind)) names.insert(line.substr(std::string(kind).size(), line.find("  //") - std::string(kind).size()));
    } else if (section == "[local_types]") {
      size_t t = line.find("typedef ");
      if (t != std::string::npos) {
        size_t end = line.rfind(';');
        // The name starts after the last space or star before the final semicolon: "typedef char
        // *text;" gives "typedef text". The prefix keeps a typedef apart from a structure of the
        // same name.
        size_t start = line.find_last_of(" *", end);
        names.insert("typedef " + line.substr(start + 1, end - start - 1));
      }
    }
  }
  return names;
}

// status: zelk's exit code (3 when no type was imported).
std::string run_zelk(const std::string& script_text, const std::string& name, int status = 0) {
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "/" + name + ".script", dump = dir + "/" + name + ".dump";
  // The temporary stream closes at the end of this statement, so the script is written out before
  // the child starts.
  std::ofstream(script) << script_text;
  const std::string command = std::string(ZELK_BIN) + " --run 2 --script " + script + " -o " + dump + " " +
                              fixture("pdb_cpp", ".exe") + " > /dev/null 2>&1";
  const int waited = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == status) << command;
  std::ifstream in(dump);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ZelkRun2, StoresOnlyTheTypesLeftInTheChooser) {
  const std::string pdb = fixture("pdb_cpp", ".pdb");
  const std::set<std::string> all = stored_types(run_zelk("file " + pdb + "\nchooser ok\n", "all"));
  // If the baseline lacked these names, their absence after the edits would prove nothing.
  ASSERT_TRUE(all.count("Diamond") && all.count("Left") && all.count("typedef u32")) << all.size();

  const std::string revised = run_zelk("file " + pdb +
                                           "\n"
                                           "chooser delete-name Diamond\n"
                                           "chooser filter 0\nfield 1 ^(Left|Right|VBase)$\nform ok\n"
                                           "chooser filter 0\nfield 2 4\nform ok\n"  // every typedef
                                           "chooser ok\n",
                                       "revised");
  std::set<std::string> expected;
  for (const std::string& n : all)
    if (n != "Diamond" && n != "Left" && n != "Right" && n != "VBase" &&
        (!n.starts_with("typedef ") || n == "typedef Outer::size_type"))  // stored with Outer
      expected.insert(n);
  EXPECT_EQ(stored_types(revised), expected);
}

TEST(ZelkRun2, ClosedChooserStoresNothing) {
  // Only one row is deleted, yet closing instead of confirming stores none of the others either.
  const std::string dump =
      run_zelk("file " + fixture("pdb_cpp", ".pdb") + "\nchooser delete 1\nchooser close\n", "closed", 3);
  EXPECT_TRUE(stored_types(dump).empty());
}

} // namespace
