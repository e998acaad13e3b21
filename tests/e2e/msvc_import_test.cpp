// The import of a program built by Visual Studio (tests/fixtures/msvc) through the zelk
// command, on the DIA road and on the DbgHelp road, against llvm-pdbutil-14's reading of its
// PDB: the variables placed from the frame pointer are frame members at their offset with
// their name, no variable stands in a frame a second time under a renamed twin, no frame is of
// negative size, every structure has the PDB's size, and the functions, globals and enums
// agree. A clang fixture goes through the same checks, which shows what they read is right.
#include <unistd.h>

#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdbutil_dump.h"
#include "tests/support/test_regex.h"
#include "zelk_runner.h"

namespace {

using zelk::test::PdbutilView;

using zelk_e2e::kImageBase;
constexpr uint32_t kFrameFlag = 0x10;  // the function keeps a frame pointer
// The share of the frame-pointer variables that must be frame members at their offset.
constexpr double kPlacedShare = 0.99;
// What the import does not yet match on the Visual Studio program (see the checks).
constexpr size_t kMissingStructures = 1;
constexpr double kWholeFunctionShare = 0.98;

struct ImportCase {
  const char* name;
  const char* program;       // <fixtures>/<program>.exe and .pdb
  const char* road;          // extra option of zelk
  const char* frame_record;  // the record that places a variable from the frame pointer
};

using zelk_e2e::fixture;

// The name the host gives a PDB name: what a name cannot hold becomes '_'.
std::string host_name(std::string name) {
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && !std::strchr("_$?@.:<>`'~", c)) c = '_';
  }
  if (name.size() > 511) name.resize(511);
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) name[0] = '_';
  return name;
}

// The database's name agrees with the PDB's: the same, with a '_' before it (a C name), or
// decorated around its last part. Past a character outside ASCII (it goes through the ANSI
// code page) only the text before it is compared.
bool names_agree(const std::string& db, const std::string& pdb_name) {
  const std::string pdb = host_name(pdb_name);
  const size_t wide = std::find_if(pdb.begin(), pdb.end(), [](char c) { return c & 0x80; }) - pdb.begin();
  if (wide < pdb.size()) return db.compare(0, wide, pdb, 0, wide) == 0 || db.compare(1, wide, pdb, 0, wide) == 0;
  if (db == pdb || db == "_" + pdb) return true;
  const size_t colons = pdb.rfind("::");
  const std::string last = colons == std::string::npos ? pdb : pdb.substr(colons + 2);
  return (db.rfind('?', 0) == 0 || db.rfind('_', 0) == 0) && db.find(last) != std::string::npos;
}

// What the test reads of the JSON dump.
struct MsvcDump {
  struct Member {
    std::string name;
    int64_t offset = 0;  // from the frame pointer (the frame's offset less local_size)
    int64_t size = 0;
  };
  struct Function {
    uint32_t start = 0, end = 0;
    std::string name;
    uint32_t flags = 0;
    int64_t local_size = 0;
    bool has_frame = false;
    int64_t frame_size = 0;
    std::vector<Member> members;
  };
  // A structure's members: a union's at 0, with the declaration that names an anonymous
  // member's structure.
  struct Field {
    std::string name;
    int64_t offset = 0;
    std::string declaration;
  };
  struct Structure {
    bool is_union = false;
    std::vector<Field> fields;
  };
  bool ok = false;
  std::string error;
  std::string messages;  // what zelk wrote on standard error
  std::map<std::string, Structure> structures;
  std::map<uint32_t, Function> functions;
  std::multimap<uint32_t, std::string> names, declarations;
  std::map<std::string, std::set<int64_t>> structure_sizes;
  std::map<std::string, std::vector<std::set<std::pair<std::string, uint32_t>>>> enums;
  std::map<std::string, int> constant_names;  // the enums holding each constant name
};

int64_t number(const llvm::json::Object& o, llvm::StringRef key, int64_t otherwise) {
  return o.getInteger(key).getValueOr(otherwise);
}

std::string text_of(const llvm::json::Object& o, llvm::StringRef key) {
  auto s = o.getString(key);
  return s ? s->str() : std::string();
}

// The dump without the members of the database the test does not read: the JSON reader copies
// what it has read each time an array grows, and those are most of the text. A member is a
// line "  \"key\": " at the top level of the pretty-printed dump, up to the next such line.
std::string without_members(std::string text, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const size_t start = text.find(std::string("\n  \"") + key + "\": ");
    if (start == std::string::npos) continue;
    const size_t next = text.find("\n  \"", start + 1);
    if (next != std::string::npos) text.erase(start, next - start);
    else if (const size_t comma = text.rfind(',', start); comma != std::string::npos)
      text.erase(comma, text.rfind("\n}") - comma);  // the last member, with the comma before it
  }
  return text;
}

MsvcDump read_msvc_dump(const std::string& text) {
  MsvcDump d;
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(
      without_members(text, {"items", "xrefs", "comments", "source_lines", "local_types", "nodes"}));
  if (!parsed) {
    d.error = llvm::toString(parsed.takeError());
    return d;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  if (!top) return d;
  auto each = [&](llvm::StringRef key, auto&& take) {
    if (const llvm::json::Array* a = top->getArray(key))
      for (const llvm::json::Value& v : *a)
        if (const llvm::json::Object* o = v.getAsObject()) take(*o);
  };
  each("functions", [&](const llvm::json::Object& o) {
    MsvcDump::Function f;
    f.start = static_cast<uint32_t>(number(o, "start", 0));
    f.end = static_cast<uint32_t>(number(o, "end", 0));
    f.name = text_of(o, "name");
    f.flags = static_cast<uint32_t>(number(o, "flags", 0));
    f.local_size = number(o, "local_size", 0);
    if (const llvm::json::Object* frame = o.getObject("frame")) {
      f.has_frame = true;
      f.frame_size = number(*frame, "size", 0);
      if (const llvm::json::Array* members = frame->getArray("members"))
        for (const llvm::json::Value& m : *members)
          if (const llvm::json::Object* mo = m.getAsObject())
            f.members.push_back({text_of(*mo, "name"), number(*mo, "offset", 0), number(*mo, "size", 0)});
    }
    d.functions[f.start] = f;
  });
  each("names", [&](const llvm::json::Object& o) {
    d.names.emplace(static_cast<uint32_t>(number(o, "address", 0)), text_of(o, "name"));
  });
  each("applied_types", [&](const llvm::json::Object& o) {
    d.declarations.emplace(static_cast<uint32_t>(number(o, "target", 0)), text_of(o, "declaration"));
  });
  each("structures", [&](const llvm::json::Object& o) {
    if (std::string name = text_of(o, "name"); !name.empty()) {
      d.structure_sizes[name].insert(number(o, "size", -1));
      MsvcDump::Structure& s = d.structures[name];
      s.is_union = o.getBoolean("union").getValueOr(false);
      if (const llvm::json::Array* members = o.getArray("members"))
        for (const llvm::json::Value& m : *members)
          if (const llvm::json::Object* mo = m.getAsObject())
            s.fields.push_back({text_of(*mo, "name"), s.is_union ? 0 : number(*mo, "offset", 0),
                                text_of(*mo, "declaration")});
    }
  });
  each("enums", [&](const llvm::json::Object& o) {
    std::set<std::pair<std::string, uint32_t>> constants;
    if (const llvm::json::Array* a = o.getArray("constants"))
      for (const llvm::json::Value& c : *a)
        if (const llvm::json::Object* co = c.getAsObject()) {
          constants.emplace(text_of(*co, "name"), static_cast<uint32_t>(number(*co, "value", 0)));
          ++d.constant_names[text_of(*co, "name")];
        }
    d.enums[text_of(o, "name")].push_back(constants);
  });
  d.ok = !d.functions.empty();
  return d;
}

// The program imported by zelk on one road, dumped as JSON; each case is imported once.
const MsvcDump& imported_msvc(const ImportCase& c) {
  static std::map<std::string, MsvcDump> dumps;
  auto found = dumps.find(c.name);
  if (found != dumps.end()) return found->second;
  // one answer file for every process, so that they share one import
  const std::string script = ::testing::TempDir() + "msvc_import_no_answers.script";
  if (!std::filesystem::exists(script)) std::ofstream(script) << "# no answers\n";
  std::vector<std::string> args = {"--run", "0", "--script", script, "--dump", "json"};
  if (*c.road) args.push_back(c.road);
  args.push_back(fixture(std::string(c.program) + ".exe"));
  const zelk_e2e::SharedImport s = zelk_e2e::shared_import(args);
  MsvcDump d;
  if (s.run.status == 0) d = read_msvc_dump(s.json);
  d.messages = s.run.out + s.run.err;
  if (!d.ok) {
    std::string command = ZELK_BIN;
    for (const std::string& a : args) command += " " + a;
    d.error += "\n" + command + "\n" + d.messages;
  }
  return dumps[c.name] = std::move(d);
}

const PdbutilView& msvc_pdb_of(const ImportCase& c) {
  static std::map<std::string, PdbutilView> views;
  auto found = views.find(c.program);
  if (found != views.end()) return found->second;
  return views[c.program] = zelk::test::read_with_pdbutil(fixture(std::string(c.program) + ".pdb"));
}

// The first few of a list, a line each.
std::string first_of(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size() && i < 20; ++i) text += "\n  " + items[i];
  return text;
}

class MsvcImport : public ::testing::TestWithParam<ImportCase> {
 protected:
  void SetUp() override {
    pdb_ = &msvc_pdb_of(GetParam());
    ASSERT_TRUE(pdb_->ok) << "llvm-pdbutil-14 could not read " << GetParam().program;
    dump_ = &imported_msvc(GetParam());
    ASSERT_TRUE(dump_->ok) << dump_->error;
    for (const PdbutilView::Function& f : pdb_->functions) procs_at_[ea(f.addr)].push_back(&f);
    for (const PdbutilView::Public& p : pdb_->publics)
      if (p.addr.section) public_names_[ea(p.addr)].insert(p.name);
  }
  uint32_t ea(PdbutilView::Address a) const { return kImageBase + pdb_->rva(a); }
  const MsvcDump::Function* function_at(uint32_t start) const {
    auto it = dump_->functions.find(start);
    return it == dump_->functions.end() ? nullptr : &it->second;
  }
  // How many variables of each name a function holds, an inlined callee's left out: the most of
  // the old form of record or of the new one (the compiler writes a variable in both).
  static std::map<std::string, int> variables_by_name(const PdbutilView::Function& f) {
    std::map<std::string, int> old_form, new_form, held;
    for (const auto& v : f.variables)
      if (!v.inlined) ++(v.kind == "S_LOCAL" ? new_form : old_form)[v.name];
    for (const auto& [n, k] : old_form) held[n] = k;
    for (const auto& [n, k] : new_form) held[n] = std::max(held[n], k);
    return held;
  }

  const PdbutilView* pdb_ = nullptr;
  const MsvcDump* dump_ = nullptr;
  std::map<uint32_t, std::vector<const PdbutilView::Function*>> procs_at_;
  std::map<uint32_t, std::set<std::string>> public_names_;
};

// A frame member carries a variable's name as the import gives it: the name itself; for the
// names of unnamed parameters ("__formal", "__unnamed") on the DIA road the name with "$" and
// the symbol's id; for a name the function holds more than once, a numbered unique name.
bool member_has_name(const std::string& member, const std::string& variable, int held) {
  if (member == variable) return true;
  static const test_support::Regex numbered("(.*)_[0-9]+"), with_id("(.*)\\$[0-9a-f]{8}");
  test_support::Match parts;
  if (held > 1 && numbered.match(member, &parts) && parts[1] == variable) return true;
  return (variable == "__formal" || variable == "__unnamed") && with_id.match(member, &parts) &&
         parts[1] == variable;
}

// Every variable the PDB places from EBP in a function alone at its address (identical-code
// folding puts several at one) whose frame record keeps EBP as the frame pointer is a frame
// member at that offset, under its name. Only the function's own scope counts: an inner
// block's variables are in scope in the block alone, and DbgHelp gives those at the start.
// Variables whose lives do not overlap may share a slot: one of them holds it.
TEST_P(MsvcImport, FramePointerVariablesAreFrameMembersAtTheirOffset) {
  int total = 0, placed = 0;
  std::vector<std::string> missed;
  for (const PdbutilView::Function& p : pdb_->functions) {
    const uint32_t start = ea(p.addr);
    if (procs_at_[start].size() > 1 || public_names_[start].size() > 1) continue;
    if (p.local_frame_register != "EBP" || p.parameter_frame_register != "EBP") continue;
    const MsvcDump::Function* f = function_at(start);
    const std::map<std::string, int> held = variables_by_name(p);
    auto held_of = [&](const std::string& name) {
      auto it = held.find(name);
      return it == held.end() ? 0 : it->second;
    };
    auto is_variable_of_function = [&](const std::string& member) {
      return std::any_of(p.variables.begin(), p.variables.end(), [&](const PdbutilView::Variable& o) {
        return member_has_name(member, host_name(o.name), held_of(o.name));
      });
    };
    for (const PdbutilView::Variable& v : p.variables) {
      if (v.kind != GetParam().frame_record || !v.frame_pointer || v.inlined || v.in_block) continue;
      const std::string name = host_name(v.name);
      const bool found = f && std::any_of(f->members.begin(), f->members.end(), [&](const MsvcDump::Member& m) {
                           return m.offset == v.offset && member_has_name(m.name, name, held_of(v.name));
                         });
      const bool slot_shared = !found && f && std::any_of(f->members.begin(), f->members.end(), [&](const MsvcDump::Member& m) {
                                 return m.offset <= v.offset && v.offset < m.offset + std::max<int64_t>(m.size, 1) &&
                                        !member_has_name(m.name, name, held_of(v.name)) && is_variable_of_function(m.name);
                               });
      if (slot_shared) continue;
      ++total;
      if (found) {
        ++placed;
      } else {
        char at[16];
        std::snprintf(at, sizeof at, "%08X", start);
        missed.push_back(std::string(at) + " " + p.name + ": " + v.name + " at " + std::to_string(v.offset) +
                         (f ? (f->flags & kFrameFlag ? "" : " (no frame pointer)") : " (no function)"));
      }
    }
  }
  ASSERT_GT(total, 0);
  EXPECT_GE(placed, kPlacedShare * total) << placed << " of " << total << " placed; missing:" << first_of(missed);
  RecordProperty("placed", placed);
  RecordProperty("variables", total);
}

// A frame member named <name>_<n> where the function holds <name> once is the variable a
// second time, renamed to make room.
TEST_P(MsvcImport, NoFrameMemberIsARenamedTwin) {
  const test_support::Regex numbered("(.*)_([0-9]+)");
  std::vector<std::string> twins;
  for (const auto& [start, f] : dump_->functions) {
    auto procs = procs_at_.find(start);
    if (procs == procs_at_.end()) continue;
    std::map<std::string, int> held;  // in each of the functions folded at this address
    for (const PdbutilView::Function* p : procs->second)
      for (const auto& [n, k] : variables_by_name(*p)) held[n] = std::max(held[n], k);
    auto count = [&](const std::string& name) {
      auto it = held.find(name);
      return it == held.end() ? 0 : it->second;
    };
    for (const MsvcDump::Member& m : f.members) {
      test_support::Match parts;
      if (numbered.match(m.name, &parts) && std::stoul(parts[2].str()) >= 2 && count(parts[1].str()) == 1 &&
          count(m.name) == 0)
        twins.push_back(f.name + "::" + m.name);
    }
  }
  EXPECT_TRUE(twins.empty()) << twins.size() << " renamed twins:" << first_of(twins);
}

// local_size past 2 GiB, or a member before the frame's start or past its end, is a frame of
// negative size.
TEST_P(MsvcImport, NoFrameIsOfNegativeSize) {
  std::vector<std::string> negative;
  for (const auto& [start, f] : dump_->functions) {
    bool bad = f.local_size >= 0x80000000 || (f.has_frame && f.frame_size >= 0x80000000);
    for (const MsvcDump::Member& m : f.members) {
      const int64_t at = m.offset + f.local_size;
      if (at < 0 || at >= 0x80000000 || at > f.frame_size) bad = true;
    }
    if (bad) negative.push_back(f.name);
  }
  EXPECT_TRUE(negative.empty()) << negative.size() << " negative frames:" << first_of(negative);
}

// Each structure, union and class has the size the PDB gives it (any of them when the PDB
// defines a name more than once).
TEST_P(MsvcImport, StructuresHaveThePdbSize) {
  std::map<std::string, std::set<int64_t>> expected;
  for (const auto& [index, t] : pdb_->types) {
    if (t.forward || t.leaf == "LF_ENUM" || t.name.empty() || t.name.find("<unnamed") != std::string::npos ||
        t.name.find("<anonymous") != std::string::npos)
      continue;
    expected[host_name(t.name)].insert(static_cast<int64_t>(t.size));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> missing;
  for (const auto& [name, sizes] : expected) {
    auto got = dump_->structure_sizes.find(name);
    if (got == dump_->structure_sizes.end()) {
      missing.push_back(name);
      continue;
    }
    std::vector<int64_t> common;
    std::set_intersection(sizes.begin(), sizes.end(), got->second.begin(), got->second.end(),
                          std::back_inserter(common));
    EXPECT_FALSE(common.empty()) << name << ": sizeof " << *sizes.begin() << " in the PDB, " << *got->second.begin()
                                 << " in the database";
  }
  // Known: the nested class std::locale::id, held once plain and once const, is not imported.
  EXPECT_LE(missing.size(), kMissingStructures) << "structures missing:" << first_of(missing);
  RecordProperty("missing", static_cast<int>(missing.size()));
}

// Where each member of a structure lies, an anonymous member's structure seen through.
void lay_out(const MsvcDump& dump, const MsvcDump::Structure& s, int64_t base, std::map<std::string, int64_t>& out,
             int depth = 0) {
  static const test_support::Regex anonymous("(?:struct|union) (\\S+)");
  for (const MsvcDump::Field& f : s.fields) {
    test_support::Match m;
    if (f.name.empty() && depth < 4 && anonymous.match(f.declaration, &m)) {
      auto inner = dump.structures.find(m[1]);
      if (inner != dump.structures.end()) {
        lay_out(dump, inner->second, base + f.offset, out, depth + 1);
        continue;
      }
    }
    out.emplace(f.name, base + f.offset);
  }
}

// The unions, also of a clang program made to show them.
class UnionLayout : public MsvcImport {};

// Every member of a union lies at the offset the PDB gives it: the members a compiler
// flattened into the union from an anonymous structure (at rising offsets after one at 0)
// lie in a structure of their own that the union holds.
TEST_P(UnionLayout, UnionMembersLieAtTheirPdbOffsets) {
  int unions = 0;
  std::vector<std::string> misplaced;
  for (const auto& [index, t] : pdb_->types) {
    if (t.forward || t.leaf != "LF_UNION" || t.name.find("<unnamed") != std::string::npos ||
        t.name.find("<anonymous") != std::string::npos)
      continue;
    auto members = pdb_->members.find(t.field_list);
    if (members == pdb_->members.end()) continue;
    if (std::all_of(members->second.begin(), members->second.end(), [](const auto& m) { return m.offset == 0; }))
      continue;
    auto s = dump_->structures.find(host_name(t.name));
    if (s == dump_->structures.end() || !s->second.is_union) continue;
    ++unions;
    std::map<std::string, int64_t> layout;
    lay_out(*dump_, s->second, 0, layout);
    for (const PdbutilView::Member& m : members->second) {
      auto at = layout.find(m.name);
      if (at == layout.end() || at->second != static_cast<int64_t>(m.offset))
        misplaced.push_back(t.name + "::" + m.name + " at " + std::to_string(m.offset) + ", in the database at " +
                            (at == layout.end() ? std::string("none") : std::to_string(at->second)));
    }
  }
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " members misplaced:" << first_of(misplaced);
  RecordProperty("unions", unions);
}

// So do the members of a structure that fall back onto offsets taken (an anonymous union the
// compiler flattened into it, tagVARIANT's within a structure within a union): the union
// holds them.
TEST_P(UnionLayout, OverlaidStructureMembersLieAtTheirPdbOffsets) {
  int structures = 0;
  std::vector<std::string> misplaced;
  std::set<std::string> wrong;
  for (const auto& [index, t] : pdb_->types) {
    if (t.forward || t.leaf != "LF_STRUCTURE" || t.name.find("<unnamed") != std::string::npos ||
        t.name.find("<anonymous") != std::string::npos)
      continue;
    auto members = pdb_->members.find(t.field_list);
    if (members == pdb_->members.end()) continue;
    bool falls_back = false;
    for (size_t i = 1; i < members->second.size(); ++i)
      if (members->second[i].offset < members->second[i - 1].offset) falls_back = true;
    auto s = dump_->structures.find(host_name(t.name));
    if (!falls_back || s == dump_->structures.end() || s->second.is_union) continue;
    ++structures;
    std::map<std::string, int64_t> layout;
    lay_out(*dump_, s->second, 0, layout);
    for (const PdbutilView::Member& m : members->second) {
      auto at = layout.find(m.name);
      if (at == layout.end() || at->second != static_cast<int64_t>(m.offset)) {
        misplaced.push_back(t.name + "::" + m.name + " at " + std::to_string(m.offset) + ", in the database at " +
                            (at == layout.end() ? std::string("none") : std::to_string(at->second)));
        wrong.insert(t.name);
      }
    }
  }
  EXPECT_TRUE(misplaced.empty()) << wrong.size() << " structures, " << misplaced.size()
                                 << " members misplaced:" << first_of(misplaced);
  RecordProperty("structures", structures);
}

// No whole member is lost: each member of a structure, class or union lies at its PDB offset,
// beside bit fields and arrays of unknown length too (any definition's, where the PDB defines
// a name more than once). A bit field after the first of its unit has no place in a host
// structure and is not looked for.
TEST_P(UnionLayout, EveryWholeMemberLiesAtItsPdbOffset) {
  std::map<std::string, std::vector<const std::vector<PdbutilView::Member>*>> definitions;
  for (const auto& [index, t] : pdb_->types) {
    if (t.forward || t.leaf == "LF_ENUM" || t.name.find("<unnamed") != std::string::npos ||
        t.name.find("<anonymous") != std::string::npos)
      continue;
    auto members = pdb_->members.find(t.field_list);
    if (members != pdb_->members.end()) definitions[host_name(t.name)].push_back(&members->second);
  }
  int types = 0;
  std::vector<std::string> lost;
  for (const auto& [name, lists] : definitions) {
    auto s = dump_->structures.find(name);
    if (s == dump_->structures.end()) continue;
    ++types;
    std::map<std::string, int64_t> layout;
    lay_out(*dump_, s->second, 0, layout);
    std::vector<std::string> first_lost;
    for (const auto* list : lists) {
      std::vector<std::string> missing;
      for (const PdbutilView::Member& m : *list) {
        auto bits = pdb_->bit_offsets.find(m.type);
        if (bits != pdb_->bit_offsets.end() && bits->second > 0) continue;
        auto at = layout.find(m.name);
        if (at == layout.end() || at->second != static_cast<int64_t>(m.offset))
          missing.push_back(name + "::" + m.name + " at " + std::to_string(m.offset) + ", in the database at " +
                            (at == layout.end() ? std::string("none") : std::to_string(at->second)));
      }
      if (missing.empty()) {
        first_lost.clear();
        break;
      }
      if (first_lost.empty()) first_lost = missing;
    }
    lost.insert(lost.end(), first_lost.begin(), first_lost.end());
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " members lost or misplaced:" << first_of(lost);
  RecordProperty("types", types);
}

// Functions have their start, end and name; globals their name and type; enums their
// enumerators. A name stands at one address in the database, so a name the PDB gives to
// several (statics of different modules) is not looked for; a function may have a public's
// name at its address (folded functions share one); a constant whose name another enum holds
// may be missing from an enum.
TEST_P(MsvcImport, FunctionsGlobalsAndEnumsAgree) {
  std::map<std::string, std::set<uint32_t>> addresses_of;
  for (const PdbutilView::Function& p : pdb_->functions) addresses_of[host_name(p.name)].insert(ea(p.addr));
  for (const auto* data : {&pdb_->module_data, &pdb_->globals})
    for (const PdbutilView::Datum& d : *data) addresses_of[host_name(d.name)].insert(ea(d.addr));
  auto shared = [&](const std::string& name) { return addresses_of[host_name(name)].size() > 1; };
  auto hex8 = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return std::string(text);
  };

  int functions = 0, whole = 0;
  std::vector<std::string> elsewhere;
  for (const PdbutilView::Function& p : pdb_->functions) {
    const uint32_t start = ea(p.addr);
    const MsvcDump::Function* f = function_at(start);
    ++functions;
    if (!f || f->end - start != p.size) {
      elsewhere.push_back(p.name + " at " + hex8(start) + (f ? " ends elsewhere" : " missing"));
      if (!f) continue;
    } else {
      ++whole;
    }
    if (shared(p.name)) continue;
    const auto& procs = procs_at_[start];
    const bool named =
        std::any_of(procs.begin(), procs.end(), [&](auto* q) { return names_agree(f->name, q->name); }) ||
        public_names_[start].count(f->name);
    EXPECT_TRUE(named) << "function " << p.name << " at " << hex8(start) << " named " << f->name;
  }
  // Known: the host ends a few functions elsewhere than the compiler did (the runtime's
  // hand-written x87 helpers that jump into their neighbours, a routine whose second entry
  // has a name of its own, one missing after int3 padding).
  EXPECT_GE(whole, kWholeFunctionShare * functions) << whole << " of " << functions << " functions whole:"
                                                    << first_of(elsewhere);
  RecordProperty("functions_whole", whole);

  std::set<std::pair<std::string, uint32_t>> seen;
  for (const auto* data : {&pdb_->module_data, &pdb_->globals})
    for (const PdbutilView::Datum& d : *data) {
      if (d.kind != "S_GDATA32" && d.kind != "S_LDATA32") continue;
      // nameless records and the linker's symbols outside the sections are left out
      if (d.name.empty() || d.addr.section == 0 || d.addr.section > pdb_->section_va.size() ||
          !seen.emplace(d.name, ea(d.addr)).second)
        continue;
      const uint32_t at = ea(d.addr);
      if (!shared(d.name)) {
        bool named = false;
        for (auto [n, end] = dump_->names.equal_range(at); n != end; ++n)
          named = named || names_agree(n->second, d.name) || public_names_[at].count(n->second);
        EXPECT_TRUE(named) << "global " << d.name << " at " << hex8(at);
      }
      // the type's first word; llvm-pdbutil cuts long names with "...", and the host's
      // declarations write wchar_t as short
      std::string type = test_support::Regex("\\b(struct|union|class|enum|const|volatile) ").replace(d.type, "");
      type = type.substr(0, std::min(type.find_first_of("*[ <"), type.find("...")));
      if (type == "wchar_t") type = "short";
      bool typed = false;
      for (auto [t, end] = dump_->declarations.equal_range(at); t != end; ++t)
        typed = typed || t->second.find(type) != std::string::npos;
      EXPECT_TRUE(typed) << "global " << d.name << " of type " << d.type;
    }

  std::map<std::string, std::vector<std::set<std::pair<std::string, uint32_t>>>> expected;
  for (const auto& [index, t] : pdb_->types) {
    if (t.forward || t.leaf != "LF_ENUM" || t.name.find("<unnamed") != std::string::npos) continue;
    std::set<std::pair<std::string, uint32_t>> constants;
    auto list = pdb_->enumerators.find(t.field_list);
    if (list != pdb_->enumerators.end())
      for (const auto& e : list->second) constants.emplace(e.name, static_cast<uint32_t>(e.value));
    expected[host_name(t.name)].push_back(constants);
  }
  for (const auto& [name, definitions] : expected) {
    auto got = dump_->enums.find(name);
    bool agrees = false;
    if (got != dump_->enums.end())
      for (const auto& g : got->second)
        for (const auto& x : definitions) {
          bool fits = std::includes(x.begin(), x.end(), g.begin(), g.end());
          for (const auto& c : x)
            if (!g.count(c) && !dump_->constant_names.count(c.first)) fits = false;
          agrees = agrees || fits;
        }
    EXPECT_TRUE(agrees) << "enum " << name;
  }
}

void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

// An intact PDB is not said to be damaged (the linker's empty injected-source header included).
TEST_P(MsvcImport, IntactPdbIsNotCalledDamaged) {
  EXPECT_EQ(dump_->messages.find("damaged"), std::string::npos) << dump_->messages;
}

const ImportCase kMsvcDia{"msvc_dia", "msvc/WriteZipToSetup", "", "S_BPREL32"};
const ImportCase kMsvcDbghelp{"msvc_dbghelp", "msvc/WriteZipToSetup", "--no-dia", "S_BPREL32"};

INSTANTIATE_TEST_SUITE_P(
    Roads, MsvcImport,
    ::testing::Values(kMsvcDia, kMsvcDbghelp, ImportCase{"clang_pdb_cpp_dia", "pdb_cpp/pdb_cpp", "", "S_LOCAL"},
                      ImportCase{"clang_pdb_cpp_dbghelp", "pdb_cpp/pdb_cpp", "--no-dia", "S_LOCAL"}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Roads, UnionLayout,
    ::testing::Values(kMsvcDia, kMsvcDbghelp,
                      ImportCase{"clang_unions_dia", "flattened_unions/flattened_unions", "", "S_LOCAL"},
                      ImportCase{"clang_unions_dbghelp", "flattened_unions/flattened_unions", "--no-dia", "S_LOCAL"},
                      ImportCase{"clang_layouts_dia", "member_layouts/member_layouts", "", "S_LOCAL"},
                      ImportCase{"clang_layouts_dbghelp", "member_layouts/member_layouts", "--no-dia", "S_LOCAL"}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

}  // namespace
