// Parameter names in the prototypes the zelk command applies, on both roads: each name stands
// at its own argument, also where clang -O2 passes the first arguments of an internal function
// in ECX and EDX, where a __stdcall method has this on the stack and where a structure
// returned by value takes a hidden pointer first.
#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <map>
#include <string>
#include <vector>

#include "zelk_runner.h"

namespace {

// The declarations of the types applied to addresses, by the name at the address, from one
// road's dump of the program; empty when the import failed.
std::map<std::string, std::string> applied_declarations(const std::string& program, bool dbghelp,
                                                        std::string& error) {
  std::map<std::string, std::string> found;
  std::vector<std::string> args = {"--dump", "json", zelk_e2e::fixture(program + "/" + program + ".exe")};
  if (dbghelp) args.insert(args.begin(), "--no-dia");
  const zelk_e2e::SharedImport s = zelk_e2e::shared_import(args);
  if (s.run.status != 0) {
    error = s.run.err;
    return found;
  }
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(s.json);
  if (!parsed) {
    error = llvm::toString(parsed.takeError());
    return found;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  const llvm::json::Array* applied = top ? top->getArray("applied_types") : nullptr;
  if (!applied) return found;
  for (const llvm::json::Value& v : *applied) {
    const llvm::json::Object* a = v.getAsObject();
    if (!a) continue;
    const auto name = a->getString("name");
    const auto declaration = a->getString("declaration");
    if (name && declaration) found[name->str()] = declaration->str();
  }
  return found;
}

// The text between the parentheses that follow name in a declaration, const dropped (the
// DbgHelp road writes none).
std::string arguments_of(const std::string& declaration, const std::string& name) {
  const size_t at = declaration.find(name + "(");
  if (at == std::string::npos) return "<no " + name + "(>";
  std::string args = declaration.substr(at + name.size() + 1);
  if (!args.empty() && args.back() == ')') args.pop_back();
  for (size_t c; (c = args.find("const ")) != std::string::npos;) args.erase(c, 6);
  return args;
}

TEST(ParameterNames, StandAtTheirOwnArgumentsOnBothRoads) {
  const struct {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"option_value", "int argc, char **argv, int i"},
      {"?chunk_dup@@YA?AUchunk@@PBU1@HH@Z", "struct chunk *ch, int pos, int len"},
      {"?on_progress@progress_sink@@QAGHHHH@Z", "int done, int all, int code"},
      {"?open_key@@YGJPAXPBDKKPAPAX@Z",
       "void *key, char *sub_key, unsigned long options, unsigned long access, void **result"},
  };
  for (bool dbghelp : {false, true}) {
    SCOPED_TRACE(dbghelp ? "DbgHelp" : "DIA");
    std::string error;
    const std::map<std::string, std::string> declarations = applied_declarations("parameter_order", dbghelp, error);
    ASSERT_FALSE(declarations.empty()) << error;
    for (const auto& c : cases) {
      const auto found = declarations.find(c.name);
      ASSERT_NE(found, declarations.end()) << c.name;
      EXPECT_EQ(arguments_of(found->second, c.name), c.arguments) << found->second;
    }
  }
}

} // namespace
