// The zelk command importing the fixtures' PDBs: golden dumps of the database and the
// message window, the source-line fixture with its sources found, changed and unmapped, and
// the database against an independent reading of each PDB by llvm-pdbutil.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "loader_support.h"
#include "tests/support/test_regex.h"

namespace {

using namespace dia_loaders_test;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match at every position and never end, hence the
// early return.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Gives the form in which a Windows PDB would name the path: "/a/b.c" becomes "C:\a\b.c".
std::string windows_form(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "C:" + path;
}

// Paths of this machine and bytes that change with them (the PE header, whose time stamp
// the linker derives from its inputs) become placeholders.
std::string normalised(std::string text, const std::string& root) {
  static const test_support::Regex module_symbol_name(R"(__unnamed\$01[0-9a-f]{6})");
  // The fixture directory may be relative, as the default "fixtures" is, so it is made absolute
  // and normalised before it is looked for in the text.
  const std::string fixtures = std::filesystem::absolute(fixture_dir()).lexically_normal().string();
  const std::string sources = FIXTURE_SOURCES;
  if (!root.empty()) replace_all(text, root, "<root>");
  replace_all(text, windows_form(sources), "<sources-win>");
  replace_all(text, sources, "<sources>");
  replace_all(text, fixtures, "<fixtures>");
  std::stringstream in(text), out;
  std::string line;
  // Rebuilding the text line by line also ends the last line with a newline, whether or not the
  // program wrote one.
  while (std::getline(in, line)) {
    if (line.rfind("    value: 50 45 00 00", 0) == 0) line = "    value: <PE header>";
    // An unnamed symbol of a module is named after its id, its place in the module's stream,
    // which comes after the object file's path.
    line = module_symbol_name.replace(line, "__unnamed$<module symbol>");
    out << line << '\n';
  }
  return out.str();
}

// Compares with the stored text, or rewrites it when ZELK_UPDATE_GOLDEN is set. In that mode
// nothing is compared and the test passes, so the changed files have to be looked at by hand.
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".txt";
  if (std::getenv("ZELK_UPDATE_GOLDEN")) {
    write_file(path, actual);
    return;
  }
  const std::string expected = read_file(path);
  // read_file returns an empty string for a file it cannot open, so an empty text is taken as a
  // missing golden file.
  ASSERT_FALSE(expected.empty()) << path << " missing: run with ZELK_UPDATE_GOLDEN=1 and review the diff";
  if (expected == actual) return;
  // The first differing line, for the log; the whole diff is for git.
  std::stringstream a(expected), b(actual);
  std::string la, lb;
  int n = 0;
  while (true) {
    const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    ++n;
    if (!ga && !gb) break;
    if (la != lb || ga != gb) {
      ADD_FAILURE() << path << ":" << n << "\n expected: " << la << "\n   actual: " << lb;
      return;
    }
  }
}

// The path depends on the name alone, so a second script of the same name replaces the first. An
// empty text gives an empty script file, which the tests pass when no answer is needed.
std::string script(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "dia_loaders_" + name + ".script";
  write_file(path, text);
  return path;
}

// One run of the command. The name also serves as the test's name, the script's name and the
// golden file's name, so it must be unique and fit for all three. The script may contain
// "<fixtures>", which the test replaces before writing it.
struct import_case {
  const char* name;
  const char* fixture;
  int run;
  std::string script;
  int status = 0;  // 3: the database was made without debug information
};

class ZelkImport : public ::testing::TestWithParam<import_case> {};

TEST_P(ZelkImport, DumpMatchesGolden) {
  const import_case& c = GetParam();
  std::string text = c.script;
  replace_all(text, "<fixtures>", fixture_dir());
  const zelk_result r = run_zelk({"--run", std::to_string(c.run), "--script", script(c.name, text), fixture_exe(c.fixture)});
  ASSERT_EQ(r.status, c.status) << r.err;
  // Both streams go into one golden text with a marker line between them, so a change in the
  // messages is caught as well as one in the database. No source root is used here, hence the
  // empty second argument.
  expect_golden(c.name, normalised(r.out + "--- stderr\n" + r.err, ""));
}

INSTANTIATE_TEST_SUITE_P(
    DiaLoadersGolden, ZelkImport,
    ::testing::Values(import_case{"sample_run0", "sample", 0, ""}, import_case{"pdb_c_run0", "pdb_c", 0, ""},
                      import_case{"pdb_cpp_run0", "pdb_cpp", 0, ""},
                      import_case{"pdb_c_opt_run0", "pdb_c_opt", 0, ""},
                      import_case{"sample_run1_yes", "sample", 1, "yes\n"},
                      import_case{"sample_run1_no", "sample", 1, "no\n", 3},
                      import_case{"sample_run2_pdb_cpp", "sample", 2, "file <fixtures>/pdb_cpp/pdb_cpp.pdb\n"}),
    [](const ::testing::TestParamInfo<import_case>& info) { return std::string(info.param.name); });

// The lines fixture names its source by a Windows path; ZELK_SOURCE_ROOT says where to look.
class SourceLines : public ::testing::Test {
protected:
  // Writes the given text where the mapping would find it, runs the import and returns the
  // normalised output. The file is written even when mapped is false, so the variable alone makes
  // the difference. The status is checked with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::string run_with_root(const std::string& source_text, bool mapped) {
    root = temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root + "/dia_lines");
    write_file(root + "/dia_lines/lines.c", source_text);
    std::vector<std::string> env;
    if (mapped) env.push_back("ZELK_SOURCE_ROOT=" + root);
    const zelk_result r = run_zelk({"--script", script("lines", ""), fixture_exe("dia_lines")}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return normalised(r.out + "--- stderr\n" + r.err, root);
  }
  std::string original() { return read_file(std::string(FIXTURE_SOURCES) + "/dia_lines/lines.c"); }
  std::string root;
};

TEST_F(SourceLines, FoundUnderTheRootMatchesItsMd5AndGetsText) {
  const std::string out = run_with_root(original(), true);
  EXPECT_EQ(out.find("MD5 mismatch"), std::string::npos);
  EXPECT_NE(out.find("above:      total += p->a;"), std::string::npos) << out;
  expect_golden("dia_lines_sources", out);
}

TEST_F(SourceLines, ChangedFileLosesItsLines) {
  std::string changed = original();
  // The phrase must occur in the fixture's source. If it did not, replace_all would change
  // nothing, the MD5 would still match and the checks below would fail.
  replace_all(changed, "the sum of a pair", "the sum of two ints");
  const std::string out = run_with_root(changed, true);
  // The mismatch is found while the tables are scanned, so its message lands in the middle of the
  // scanning line. That is why the "done" of that line follows on a line of its own in the next
  // check.
  EXPECT_NE(out.find("[PDB] Scanning all tables...[PDB] Source file <sources-win>\\dia_lines\\lines.c MD5 mismatch: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" (no lines will be imported)\ndone\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Attaching source lines"), std::string::npos) << out;
  EXPECT_EQ(out.find("  line "), std::string::npos) << out;
  expect_golden("dia_lines_changed", out);
}

// The file exists but no root points to it. The line numbers come from the PDB and are kept, nine
// in all, while the source text is missing from the dump.
TEST_F(SourceLines, UnmappedWindowsPathKeepsNumbersWithoutText) {
  const std::string out = run_with_root(original(), false);
  EXPECT_NE(out.find("done: total 9 lines attached"), std::string::npos) << out;
  EXPECT_EQ(out.find("total += p->a;"), std::string::npos) << out;
  EXPECT_NE(out.find("0040104E  line 10"), std::string::npos) << out;
  expect_golden("dia_lines_unmapped", out);
}

// A root that is not a directory finds nothing; the user hears it once, not once per file.
TEST_F(SourceLines, RootThatIsNoDirectoryIsReportedOnce) {
  // Two kinds of bad root are tried, a path that does not exist and one that is a regular file.
  for (const std::string& bad : {temp_dir("missing_root") + "/none", fixture_exe("dia_lines")}) {
    const zelk_result r = run_zelk({"--script", script("bad_root", ""), fixture_exe("dia_lines")}, {"ZELK_SOURCE_ROOT=" + bad});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = "ZELK_SOURCE_ROOT=" + bad + " is not a directory";
    const size_t first = r.err.find(said);
    EXPECT_NE(first, std::string::npos) << r.err;
    // Looks for a second copy just behind the start of the first. If there was no first one, npos
    // + 1 wraps to 0 and the whole text is searched again, so only the check above fails.
    EXPECT_EQ(r.err.find(said, first + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("done: total 9 lines attached"), std::string::npos) << r.err;
  }
}

// A source "file" that is a pipe is never opened: the load neither blocks nor reads it.
TEST_F(SourceLines, PipeUnderTheRootIsNotRead) {
  root = temp_dir("pipe");
  std::filesystem::create_directories(root + "/dia_lines");
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here. An
  // import that opened it would hang, and run_zelk would wait for it forever.
  ASSERT_EQ(mkfifo((root + "/dia_lines/lines.c").c_str(), 0600), 0);
  const zelk_result r =
      run_zelk({"--script", script("pipe", ""), fixture_exe("dia_lines")}, {"ZELK_SOURCE_ROOT=" + root});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("done: total 9 lines attached"), std::string::npos) << r.err;
}

// ---- The database against llvm-pdbutil --------------------------------------------------

std::string pdbutil(const std::string& what, const std::string& pdb) {
  // The path is put in single quotes for the shell and the tool's error output is dropped. If the
  // tool cannot run, the result is an empty text, which the agreement test notices by its empty
  // section table.
  const std::string command = std::string(LLVM_PDBUTIL) + " dump " + what + " '" + pdb + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines of one dump section ("[functions]" ...), without the heading.
std::vector<std::string> section(const std::string& dump, const std::string& name) {
  std::vector<std::string> out;
  bool inside = false;
  // A line that begins with '[' is taken as a heading and ends the section before it, whatever its
  // name. Lines of the dump's content are indented, and blank ones are left out.
  for (const std::string& line : lines_of(dump)) {
    if (!line.empty() && line[0] == '[') {
      inside = line == name;
      continue;
    }
    if (inside && !line.empty()) out.push_back(line);
  }
  return out;
}

// Writes an address as the dump does, so 0x40104E becomes "0040104E".
std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The host's name for a PDB name: blanks become '_', and characters outside ASCII go
// through the ANSI code page, so only the text before the first of them is compared.
bool names_agree(const std::string& db, std::string pdb) {
  for (char& c : pdb)
    if (c == ' ') c = '_';
  const std::size_t wide = std::find_if(pdb.begin(), pdb.end(), [](char c) { return c & 0x80; }) - pdb.begin();
  // The second comparison skips one leading character of the database name, so a name with an
  // underscore in front agrees too.
  if (wide < pdb.size()) return db.compare(0, wide, pdb, 0, wide) == 0 || db.compare(1, wide, pdb, 0, wide) == 0;
  if (db == pdb || db == "_" + pdb) return true;
  // A decorated name keeps the plain one inside it. For "Shape::area" only "area" is looked for,
  // so a database name such as "?area@Shape@@QAEHXZ" agrees. This looser test applies only to
  // names that begin with '?' or '_'.
  const std::size_t colons = pdb.rfind("::");
  const std::string last = colons == std::string::npos ? pdb : pdb.substr(colons + 2);
  return (db.rfind("?", 0) == 0 || db.rfind("_", 0) == 0) && db.find(last) != std::string::npos;
}

// A fixture, and whether it is read through the DbgHelp road instead of DIA.
class AgreesWithPdbutil : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// Only the fixture goes into the name. The two roads are told apart by the prefix of their suites,
// so one suite must not hold the same fixture with both values.
std::string agreement_case_name(const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
  return std::get<0>(info.param);
}

// Whether the structure whose header line is structures[at] holds a member of that name at
// that offset, also within an anonymous structure or union member (the members a compiler
// flattened into it), found by its own header line.
bool holds_member(const std::vector<std::string>& structures, std::size_t at, bool is_union,
                  const test_support::Regex& named, uint32_t offset, int depth) {
  // The first group is the member's offset and stays unmatched for a union member, which is listed
  // by number. The other two give the kind and the name under which the anonymous type has its own
  // header line.
  static const test_support::Regex anonymous(R"(^    (?:0x([0-9A-F]+)|#\d+) +0x[0-9A-F]+  (struct|union) (__unnamed\$[0-9a-f]{8});$)");
  char prefix[32];
  // The blank at the end keeps offset 0x1 from matching a line that begins with 0x10.
  std::snprintf(prefix, sizeof prefix, "    0x%X ", offset);
  // Member lines are indented by four blanks, so the first line with less ends the structure. In a
  // union only the name is compared, since its lines carry no offset.
  for (std::size_t k = at + 1; k < structures.size() && structures[k].rfind("    ", 0) == 0; ++k) {
    if ((is_union || structures[k].rfind(prefix, 0) == 0) && named.search(structures[k])) return true;
    test_support::Match a;
    // Stops the descent into anonymous members after a few levels, so the recursion ends whatever
    // the dump holds.
    if (depth > 2 || !anonymous.match(structures[k], &a)) continue;
    const uint32_t base = a[1].matched ? static_cast<uint32_t>(std::stoul(a[1], nullptr, 16)) : 0;
    // The offset is unsigned, and subtracting a larger base would wrap around. For a member at
    // 0x14 inside an anonymous structure at 0x10, the search goes on in that structure with offset
    // 4.
    if (offset < base) continue;
    const std::string header = "  " + std::string(a[2]) + " " + std::string(a[3]) + "  //";
    for (std::size_t h = 0; h < structures.size(); ++h)
      if (structures[h].rfind(header, 0) == 0 &&
          holds_member(structures, h, a[2] == "union", named, offset - base, depth + 1))
        return true;
  }
  return false;
}

TEST_P(AgreesWithPdbutil, FunctionsGlobalsAndStructures) {
  const std::string name = std::get<0>(GetParam());
  const std::string pdb = fixture_pdb(name);
  std::vector<std::string> args = {"--script", script("agree", ""), fixture_exe(name)};
  if (std::get<1>(GetParam())) args.insert(args.begin(), "--no-dia");
  const zelk_result r = run_zelk(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& dump = r.out;

  std::map<int, uint32_t> section_base;
  {
    const test_support::Regex header(R"(SECTION HEADER #(\d+))"), va(R"(^\s*([0-9A-F]+) virtual address)");
    // The section's number and its address stand on different lines, so the number is remembered
    // until the address comes. It is 0 before the first header, and an address seen then is
    // ignored.
    int current = 0;
    test_support::Match m;
    for (const std::string& line : lines_of(pdbutil("-section-headers", pdb))) {
      if (header.search(line, &m)) current = std::stoi(m[1]);
      else if (current && va.search(line, &m)) section_base[current] = std::stoul(m[1], nullptr, 16);
    }
  }
  // With no sections every address below would be wrong, so the test stops here.
  ASSERT_FALSE(section_base.empty());
  const uint32_t image_base = 0x400000;
  // Turns a section and offset into the address the dump shows. With section 1 at 0x1000, offset
  // 78 gives 0x400000 + 0x1000 + 0x4E = 0x40104E.
  auto address = [&](const std::string& seg, const std::string& off) {
    // pdbutil prints section and offset in decimal
    return image_base + section_base[std::stoi(seg)] + static_cast<uint32_t>(std::stoul(off));
  };

  // Functions: start, end and name.
  const std::vector<std::string> functions = section(dump, "[functions]");
  const std::vector<std::string> symbols = lines_of(pdbutil("-symbols -globals", pdb));
  const test_support::Regex proc(R"(S_[GL]PROC32 \[size = \d+\] `(.*)`)"),
      proc_addr(R"(addr = (\d{4}):(\d+), code size = (\d+))"),
      data(R"(S_[GL]DATA32 \[size = \d+\] `(.*)`)"), data_addr(R"(type = 0x[0-9A-F]+ \((.*)\), addr = (\d{4}):(\d+))");
  int checked_functions = 0, checked_globals = 0;
  // A symbol's name and its address stand on two consecutive lines, so each step looks at a pair.
  // The bound is written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    test_support::Match m, a;
    if (proc.search(symbols[i], &m) && proc_addr.search(symbols[i + 1], &a)) {
      const uint32_t start = address(a[1], a[2]);
      const uint32_t end = start + static_cast<uint32_t>(std::stoul(a[3]));
      // The prefix holds both start and end, so a function with the right start but another length
      // counts as not found.
      const std::string prefix = "  " + hex8(start) + "-" + hex8(end) + "  ";
      bool found = false;
      for (const std::string& line : functions)
        if (line.rfind(prefix, 0) == 0) {
          found = true;
          EXPECT_TRUE(names_agree(line.substr(prefix.size()), m[1])) << line << " vs " << m[1];
        }
      EXPECT_TRUE(found) << "function " << m[1] << " " << prefix;
      ++checked_functions;
    } else if (data.search(symbols[i], &m) && data_addr.search(symbols[i + 1], &a)) {
      const uint32_t ea = address(a[2], a[3]);
      const std::string at = "  " + hex8(ea) + "  ";
      // The name and the type are looked up in different sections of the dump, so each gets its
      // own flag and its own message.
      bool named = false, typed = false;
      for (const std::string& line : section(dump, "[names]"))
        if (line.rfind(at, 0) == 0 && names_agree(line.substr(at.size()), m[1])) named = true;
      std::string type = a[1];
      for (const char* word : {"struct ", "union ", "class ", "enum ", "const ", "volatile "}) replace_all(type, word, "");
      // Only the first word of the bare type name is compared: "const struct pair[4]" loses its
      // keywords above and becomes "pair" here.
      type = type.substr(0, type.find_first_of("*[ <"));
      for (const std::string& line : section(dump, "[applied_types]"))
        if (line.rfind(at, 0) == 0 && line.find(type) != std::string::npos) typed = true;
      EXPECT_TRUE(named) << "global " << m[1] << " at " << hex8(ea);
      EXPECT_TRUE(typed) << "global " << m[1] << " of type " << a[1];
      ++checked_globals;
    }
  }
  // Guards against a run in which the patterns match nothing and every comparison is skipped.
  // Globals have no such check, their number is only recorded below.
  EXPECT_GT(checked_functions, 0);

  // Structures: size and member offsets and names.
  const std::vector<std::string> types = lines_of(pdbutil("-types", pdb));
  // Keyed by the type index exactly as pdbutil prints it, because a structure refers to its
  // members by that index.
  std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> field_lists;
  const test_support::Regex list(R"(^\s*(0x[0-9A-F]+) \| LF_FIELDLIST)"),
      member(R"(- LF_MEMBER \[name = `(.*)`, Type = .*, offset = (\d+),)"),
      udt(R"(^\s*0x[0-9A-F]+ \| LF_(STRUCTURE|CLASS|UNION) \[size = \d+\] `(.*)`)"),
      fields(R"(field list: (0x[0-9A-F]+))"), size(R"(sizeof (\d+))");
  std::string current;
  for (const std::string& line : types) {
    test_support::Match m;
    // A field list stays current until the next record begins, so each member is stored under the
    // list it belongs to.
    if (list.search(line, &m)) current = m[1];
    else if (line.find(" | LF_") != std::string::npos) current.clear();
    else if (!current.empty() && member.search(line, &m))
      field_lists[current].push_back({m[1], static_cast<uint32_t>(std::stoul(m[2]))});
  }
  const std::vector<std::string> structures = section(dump, "[structures]");
  int checked_udts = 0;
  for (std::size_t i = 0; i + 2 < types.size(); ++i) {
    test_support::Match u, f, s;
    if (!udt.search(types[i], &u)) continue;
    const std::string udt_name = u[2];
    // The details of a type are spread over the lines after its heading. Two of them are sure to
    // exist by the loop's bound, the third is added only if there is one.
    std::string body = types[i + 1] + types[i + 2] + (i + 3 < types.size() ? types[i + 3] : "");
    // A forward reference has no layout to compare. Template, nested and unnamed types are left
    // out, since the lookup below goes by the plain name.
    if (body.find("forward ref") != std::string::npos || udt_name.find('<') != std::string::npos ||
        udt_name.find("unnamed") != std::string::npos || udt_name.find("::") != std::string::npos)
      continue;
    if (!fields.search(body, &f) || !size.search(body, &s)) continue;
    const uint32_t bytes = static_cast<uint32_t>(std::stoul(s[1]));
    char size_text[32];
    // The commas on both sides make the match exact, so size 0x8 is not found in ", size 0x80,".
    std::snprintf(size_text, sizeof size_text, ", size 0x%X,", bytes);
    // The number of lines stands for "not found", as no index can reach it. A header line is
    // indented by exactly two blanks, which tells it from a member line that happens to contain
    // the same name.
    std::size_t at = structures.size();
    for (std::size_t k = 0; k < structures.size(); ++k)
      if (structures[k].find(" " + udt_name + "  //") != std::string::npos && structures[k].rfind("  ", 0) == 0 &&
          structures[k][2] != ' ')
        at = k;
    if (at == structures.size()) {
      ADD_FAILURE() << "structure " << udt_name << " missing";
      continue;
    }
    // A structure the import marks incomplete says itself that it differs (virtual bases,
    // bit fields); that is the type import's matter, not the loader's.
    if (structures[at].find("comment \"incomplete\"") != std::string::npos) continue;
    EXPECT_NE(structures[at].find(size_text), std::string::npos) << structures[at] << " sizeof " << bytes;
    const bool is_union = structures[at].rfind("  union ", 0) == 0;
    for (const auto& [member_name, offset] : field_lists[f[1]]) {
      // The characters around the name keep "a" from matching "alpha;". The closing parenthesis is
      // there for function pointers such as "(*fn)(void);".
      const test_support::Regex named("[ *:]" + member_name + "(\\[|;|\\))");
      EXPECT_TRUE(holds_member(structures, at, is_union, named, offset, 0))
          << udt_name << "::" << member_name << " at " << offset;
    }
    // Counts only the structures whose size and members were compared, not those skipped above.
    ++checked_udts;
  }
  // The counts go into the test report, where a drop shows that fewer items were compared although
  // the test still passes.
  RecordProperty("functions", checked_functions);
  RecordProperty("globals", checked_globals);
  RecordProperty("udts", checked_udts);
}

INSTANTIATE_TEST_SUITE_P(DiaLoaders, AgreesWithPdbutil,
                         ::testing::Combine(::testing::Values("sample", "pdb_c", "pdb_cpp", "pdb_c_opt", "pdb_opt",
                                                              "dia_lines", "flexible_arrays"),
                                            ::testing::Values(false)),
                         agreement_case_name);
// The same comparison with --no-dia on the command line. It needs a suite of its own because its
// fixture is also in the list above and would get the same test name.
INSTANTIATE_TEST_SUITE_P(DbgHelpLoaders, AgreesWithPdbutil,
                         ::testing::Combine(::testing::Values("flexible_arrays"), ::testing::Values(true)),
                         agreement_case_name);

} // namespace
