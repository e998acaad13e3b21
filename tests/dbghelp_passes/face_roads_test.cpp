// The symbols and frames passes through the real DbgHelp face over compiled fixtures,
// checked against what the DIA road makes of the same PDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "dbghelp/loaders.h"
#include "dia/loaders.h"
#include "passes_support.h"

namespace {

using namespace passes_test;

// What the two passes leave in the database: per function start its name, its comment and its
// frame's named members ("offset name flags size"); every named item with its flags, size and
// type; the addresses of some names.
struct summary_t {
  std::map<uint32_t, std::string> functions;
  std::map<uint32_t, std::string> comments;
  std::map<uint32_t, std::string> frames;
  std::map<std::string, uint32_t> addresses;  // of the names asked for
  std::string log;
  std::vector<std::string> items;
};

// DbgHelp's type information has no qualifiers.
std::string without_const(std::string text) {
  for (const std::string qualifier : {"const ", "volatile "})
    for (size_t at; (at = text.find(qualifier)) != std::string::npos;) text.erase(at, qualifier.size());
  return text;
}

summary_t summarise(std::initializer_list<const char*> names) {
  summary_t s;
  for (host_function_record_t* f : functions()) {
    const char* comment = host_get_area_comment(host_functions, f, 0);
    s.functions[f->start] = name_at(f->start);
    if (comment) s.comments[f->start] = comment;
    std::ostringstream members;
    if (host_struct_record_t* frame = host_get_frame(f))
      for (uint32_t i = 0; i < frame->member_count; ++i) {
        const host_member_record_t* m = host_member_by_index(frame, i);
        const std::string name = m ? host_member_name(m) : "";
        // The host's own members are numbered after their offsets; only those the PDB names count.
        if (!m || name.empty() || name.rfind("var_", 0) == 0 || name.rfind("arg_", 0) == 0) continue;
        members << std::hex << m->start_offset << ' ' << name << ' ' << m->flag << ' ' << m->end_offset - m->start_offset << '\n';
      }
    s.frames[f->start] = members.str();
  }
  for (const char* name : names) s.addresses[name] = host_name_address(name);
  for (uint32_t i = 0; i < host_area_count(host_segments); ++i) {
    auto* seg = static_cast<host_segment_record_t*>(host_area_by_index(host_segments, i));
    for (address_t ea = seg->start; ea != NO_ADDRESS && ea < seg->end; ea = host_next_head(ea, seg->end)) {
      const std::string name = name_at(ea);
      if (name.empty()) continue;
      std::ostringstream item;
      item << std::hex << ea << " " << name << " " << (host_get_flags(ea) & 0xFFF00600) << " " << host_item_end(ea) - ea;
      const uint8_t* fields = nullptr;
      char type[1024];
      if (const uint8_t* applied = host_get_applied_type(ea, &fields);
          applied && host_print_type_line(type, sizeof type, host_local_type_library, applied, name.c_str(), nullptr,
                                          fields, nullptr) == 0)
        item << " : " << without_const(type);
      s.items.push_back(item.str());
    }
  }
  s.log = zelk::ui::message_log();
  return s;
}

class FaceRoads : public PassTest {
protected:
  summary_t road(const std::string& fixture, bool dbghelp, std::initializer_list<const char*> names) {
    zelk::ui::reset();
    zelk::new_database();
    load(fixture);
    if (dbghelp) {
      zelk::ui::set_plugin_loads("Vandrel2", true);
      EXPECT_EQ(ImageHlp::LoadOwn(false), 0) << zelk::ui::message_log();
    } else {
      EXPECT_EQ(DIA::LoadOwn(false), 0) << zelk::ui::message_log();
    }
    return summarise(names);
  }
};

TEST_F(FaceRoads, SameNamesAndFramesAsDia) {
  const auto names = {"_mainCRTStartup", "_c_sub", "std_add", "walk", "_g_table", "_g_head", "s_counter",
                      "_exported_value", "_use_extra", "walk::visits"};
  const summary_t dia = road("pdb_c", false, names);
  const summary_t dbghelp = road("pdb_c", true, names);
  ASSERT_TRUE(contains(dbghelp.log, "[PDB] Loading symbols...done: ")) << dbghelp.log;
  ASSERT_TRUE(contains(dbghelp.log, "[PDB] Loading function frames...done\n")) << dbghelp.log;

  // Names (publics first), data items with their sizes and types, function prototypes,
  // static locals.
  EXPECT_EQ(dbghelp.addresses, dia.addresses);
  EXPECT_EQ(dbghelp.items, dia.items);
  EXPECT_TRUE(std::any_of(dbghelp.items.begin(), dbghelp.items.end(),
                          [](const std::string& item) { return contains(item, " walk::visits 20100400 4"); }));
  EXPECT_EQ(dbghelp.functions, dia.functions);
  EXPECT_TRUE(dbghelp.comments.empty());

  // Frame members at the same offsets with the same types. DbgHelp lists the scope at the
  // function's start, which holds no locals of a nested block (the loop of use_extra); the
  // DIA road walks the blocks.
  const uint32_t use_extra = dia.addresses.at("_use_extra");
  for (const auto& [start, members] : dia.frames)
    if (start != use_extra) {
      EXPECT_EQ(dbghelp.frames.at(start), members) << std::hex << start;
    }
  EXPECT_EQ(dbghelp.frames.at(use_extra), "c acc 21100400 4\n18 v 21100400 4\n");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FixtureRoads : public FaceRoads, public ::testing::WithParamInterface<const char*> {};

// Every function and item as the DIA road names and types it; every frame member DbgHelp
// places is one the DIA road places.
TEST_P(FixtureRoads, AgreeWithDia) {
  const summary_t dia = road(GetParam(), false, {});
  const summary_t dbghelp = road(GetParam(), true, {});
  EXPECT_EQ(dbghelp.items, dia.items);
  EXPECT_EQ(dbghelp.functions, dia.functions);
  ASSERT_EQ(dbghelp.frames.size(), dia.frames.size());
  for (const auto& [start, members] : dbghelp.frames) {
    const std::vector<std::string> dia_lines = lines_of(dia.frames.at(start));
    for (const std::string& line : lines_of(members))
      EXPECT_NE(std::find(dia_lines.begin(), dia_lines.end(), line), dia_lines.end()) << std::hex << start << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoads, ::testing::Values("pdb_cpp", "dia_globals", "spdelta", "stdcalls"));

// A function without parameters or locals has an empty scope and still gets its prototype.
TEST_F(FaceRoads, FunctionWithoutScope) {
  const summary_t dia = road("sample", false, {"_mainCRTStartup"});
  const summary_t dbghelp = road("sample", true, {"_mainCRTStartup"});
  EXPECT_EQ(dbghelp.items, dia.items);
  EXPECT_TRUE(std::any_of(dbghelp.items.begin(), dbghelp.items.end(), [](const std::string& item) {
    return contains(item, " : int __cdecl _mainCRTStartup(void)");
  }));
}

// Optimised code keeps a local in a register: a comment line on its function.
TEST_F(FaceRoads, RegisterVariables) {
  const summary_t opt = road("pdb_c_opt", true, {"_use_extra"});
  EXPECT_EQ(opt.comments.at(opt.addresses.at("_use_extra")), "eax=acc (REGISTER|LOCAL)");
  EXPECT_TRUE(contains(opt.log, "[PDB] Total 1 local name set, 1 data type created, 0 functions created, 1 typeinfo set\n"))
      << opt.log;
  const summary_t calls = road("stdcalls", true, {"@fast4_opt@16"});
  EXPECT_EQ(calls.comments.at(calls.addresses.at("@fast4_opt@16")),
            "ecx=a (REGISTER|PARAMETER|LOCAL)\nedx=b (REGISTER|PARAMETER|LOCAL)");
}

} // namespace
