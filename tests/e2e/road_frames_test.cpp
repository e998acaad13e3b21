// Stack deltas and frames on both roads, through the zelk command: a call through the import
// slot of a decorated public (__imp__X@N) gets the same SP change on the DIA road as on the
// DbgHelp road, a stack probe known only by its PDB name sizes the frame before the locals
// are placed, unnamed parameters stay unnamed, and no frame member covers the saved registers
// or the return address.
#include <unistd.h>

#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelk_runner.h"

namespace {

using zelk_e2e::slurp;

std::string fixture_exe(const std::string& program) {
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + program + ".exe";
}

struct Member {
  std::string name;  // empty: no name
  int64_t offset = 0;  // from the end of the locals
  int64_t size = 0;
};

struct Function {
  std::string name;
  int64_t saved_registers_size = 0;
  std::vector<Member> members;
};

// What the tests read of one road's JSON dump.
struct FrameDump {
  bool ok = false;
  std::string error;
  std::map<uint32_t, Function> functions;
  std::set<std::pair<uint32_t, int64_t>> user_sp_changes;  // (address, delta)
};

FrameDump read_frame_dump(const std::string& text) {
  FrameDump d;
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(text);
  if (!parsed) {
    d.error = llvm::toString(parsed.takeError());
    return d;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  const llvm::json::Array* functions = top ? top->getArray("functions") : nullptr;
  if (!functions) return d;
  for (const llvm::json::Value& v : *functions) {
    const llvm::json::Object* o = v.getAsObject();
    if (!o) continue;
    Function f;
    if (auto name = o->getString("name")) f.name = name->str();
    f.saved_registers_size = o->getInteger("saved_registers_size").getValueOr(0);
    if (const llvm::json::Array* changes = o->getArray("sp_changes"))
      for (const llvm::json::Value& c : *changes)
        if (const llvm::json::Object* co = c.getAsObject(); co && co->getBoolean("user").getValueOr(false))
          d.user_sp_changes.emplace(static_cast<uint32_t>(co->getInteger("address").getValueOr(0)),
                                    co->getInteger("delta").getValueOr(0));
    if (const llvm::json::Object* frame = o->getObject("frame"))
      if (const llvm::json::Array* members = frame->getArray("members"))
        for (const llvm::json::Value& m : *members)
          if (const llvm::json::Object* mo = m.getAsObject()) {
            Member member;
            if (auto name = mo->getString("name")) member.name = name->str();
            member.offset = mo->getInteger("offset").getValueOr(0);
            member.size = mo->getInteger("size").getValueOr(0);
            f.members.push_back(member);
          }
    d.functions[static_cast<uint32_t>(o->getInteger("start").getValueOr(0))] = std::move(f);
  }
  d.ok = !d.functions.empty();
  return d;
}

// The program imported on one road (DbgHelp when dbghelp), once per test process.
const FrameDump& imported_frames(const std::string& program, bool dbghelp) {
  static std::map<std::pair<std::string, bool>, FrameDump> dumps;
  auto found = dumps.find({program, dbghelp});
  if (found != dumps.end()) return found->second;
  std::vector<std::string> args = {"--dump", "json", fixture_exe(program)};
  if (dbghelp) args.insert(args.begin(), "--no-dia");
  const zelk_e2e::SharedImport s = zelk_e2e::shared_import(args);
  FrameDump d;
  if (s.run.status == 0) d = read_frame_dump(s.json);
  if (!d.ok) d.error += "\n" + s.run.err;
  return dumps[{program, dbghelp}] = std::move(d);
}

const Function* function_named(const FrameDump& d, const std::string& name) {
  for (const auto& [start, f] : d.functions)
    if (f.name == name) return &f;
  return nullptr;
}

const char* road_name(bool dbghelp) { return dbghelp ? "DbgHelp" : "DIA"; }

// Programs that call __stdcall imports through their slots: the import libraries' decorated
// publics against the import tables' plain names.
class ImportCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(ImportCalls, GetTheSameSpChangeOnBothRoads) {
  const FrameDump& dia = imported_frames(GetParam(), false);
  const FrameDump& dbghelp = imported_frames(GetParam(), true);
  ASSERT_TRUE(dia.ok) << dia.error;
  ASSERT_TRUE(dbghelp.ok) << dbghelp.error;
  EXPECT_FALSE(dbghelp.user_sp_changes.empty());
  EXPECT_EQ(dia.user_sp_changes, dbghelp.user_sp_changes);
}

// The saved registers and the return address lie from the end of the locals (offset 0 in the
// dump) for the saved registers' size and 4 bytes more: the host's frame keeps them.
TEST_P(ImportCalls, NoFrameMemberCoversTheSavedRegistersOrTheReturnAddress) {
  for (bool dbghelp : {false, true}) {
    const FrameDump& d = imported_frames(GetParam(), dbghelp);
    ASSERT_TRUE(d.ok) << d.error;
    std::vector<std::string> covering;
    for (const auto& [start, f] : d.functions)
      for (const Member& m : f.members)
        if (m.offset < f.saved_registers_size + 4 && m.offset + std::max<int64_t>(m.size, 1) > 0)
          covering.push_back(f.name + "::" + m.name + " at " + std::to_string(m.offset));
    EXPECT_TRUE(covering.empty()) << road_name(dbghelp) << ": " << covering.size() << " members, the first "
                                  << covering.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ImportCalls,
                         ::testing::Values("spdelta/spdelta", "stdcalls/stdcalls", "msvc/WriteZipToSetup"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('/'));
                         });

// The frames fixture: a frame of three pages whose probe the host knows only by its name,
// and parameters without names.
TEST(FramesFixture, ProbeKnownByNameSizesTheFrameOnBothRoads) {
  for (bool dbghelp : {false, true}) {
    SCOPED_TRACE(road_name(dbghelp));
    const FrameDump& d = imported_frames("frames/frames", dbghelp);
    ASSERT_TRUE(d.ok) << d.error;
    const Function* f = function_named(d, "_big_frame");
    ASSERT_NE(f, nullptr);
    std::map<std::string, int64_t> at;
    for (const Member& m : f->members) at[m.name] = m.offset;
    EXPECT_EQ(at, (std::map<std::string, int64_t>{{"total", -0x3004}, {"buffer", -0x3000}, {"n", 8}}));
  }
}

TEST(FramesFixture, UnnamedParametersStayUnnamedOnBothRoads) {
  for (bool dbghelp : {false, true}) {
    SCOPED_TRACE(road_name(dbghelp));
    const FrameDump& d = imported_frames("frames/frames", dbghelp);
    ASSERT_TRUE(d.ok) << d.error;
    struct Case {
      const char* function;
      std::vector<std::pair<std::string, int64_t>> members;
    } cases[] = {{"?ignores_both@@YAHPAXI@Z", {{"", 8}, {"", 12}}},
                 {"?ignores_second@@YAHPAUpair@@H@Z", {{"p", 8}, {"", 12}}}};
    for (const Case& c : cases) {
      const Function* f = function_named(d, c.function);
      ASSERT_NE(f, nullptr) << c.function;
      std::vector<std::pair<std::string, int64_t>> got;
      for (const Member& m : f->members) got.emplace_back(m.name, m.offset);
      EXPECT_EQ(got, c.members) << c.function;
    }
  }
}

}  // namespace
