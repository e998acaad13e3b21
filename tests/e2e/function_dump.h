// A fixture program imported by the zelk command on a road, as the function tests read its
// JSON dump: the functions by start, the items, the references and the names; and the
// program's PDB as llvm-pdbutil-14 reads it. Each is read once per test process.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdbutil_dump.h"
#include "zelk_runner.h"

namespace zelk_e2e {

struct DumpItem {
  uint32_t size = 0;
  std::string cls, width, insn;
};

struct FunctionDump {
  std::map<uint32_t, uint32_t> function_ends;
  std::map<uint32_t, DumpItem> items;
  std::multimap<uint32_t, uint32_t> jumps;  // from -> to
  std::set<uint32_t> referred;              // the targets of any reference
  std::map<std::string, uint32_t> names;    // name -> address
  std::string error;
};

inline FunctionDump read_function_dump(const std::string& text) {
  FunctionDump d;
  auto parsed = llvm::json::parse(text);
  if (!parsed) {
    d.error = llvm::toString(parsed.takeError());
    return d;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  auto each = [&](llvm::StringRef key, auto&& take) {
    if (const llvm::json::Array* a = top ? top->getArray(key) : nullptr)
      for (const llvm::json::Value& v : *a)
        if (const llvm::json::Object* o = v.getAsObject()) take(*o);
  };
  auto number = [](const llvm::json::Object& o, llvm::StringRef key) {
    return static_cast<uint32_t>(o.getInteger(key).getValueOr(0));
  };
  auto text_of = [](const llvm::json::Object& o, llvm::StringRef key) {
    auto s = o.getString(key);
    return s ? s->str() : std::string();
  };
  each("functions", [&](const llvm::json::Object& o) { d.function_ends[number(o, "start")] = number(o, "end"); });
  each("items", [&](const llvm::json::Object& o) {
    d.items[number(o, "address")] = {number(o, "size"), text_of(o, "class"), text_of(o, "width"), text_of(o, "insn")};
  });
  each("xrefs", [&](const llvm::json::Object& o) {
    if (text_of(o, "type") == "jump") d.jumps.emplace(number(o, "from"), number(o, "to"));
    d.referred.insert(number(o, "to"));
  });
  each("names", [&](const llvm::json::Object& o) { d.names[text_of(o, "name")] = number(o, "address"); });
  if (d.function_ends.empty()) d.error = "no functions in the dump";
  return d;
}

// <fixtures>/<program>.exe imported on a road ("" for DIA, "--no-dia"), once.
inline const FunctionDump& imported(const std::string& program, const std::string& road) {
  static std::map<std::string, FunctionDump> dumps;
  const std::string key = program + " " + road;
  if (auto it = dumps.find(key); it != dumps.end()) return it->second;
  std::vector<std::string> args = {"--dump", "json", fixture(program + ".exe")};
  if (!road.empty()) args.insert(args.begin(), road);
  const SharedImport s = shared_import(args);
  const Result& r = s.run;
  FunctionDump d = r.status == 0 ? read_function_dump(s.json) : FunctionDump{};
  if (r.status != 0) d.error = "zelk exited with " + std::to_string(r.status) + ":\n" + r.err;
  return dumps[key] = std::move(d);
}

inline const zelk::test::PdbutilView& pdb_of(const std::string& program) {
  static std::map<std::string, zelk::test::PdbutilView> views;
  if (auto it = views.find(program); it != views.end()) return it->second;
  return views[program] = zelk::test::read_with_pdbutil(fixture(program + ".pdb"));
}

}  // namespace zelk_e2e
