// What the face keeps between calls (the figures of a module's types, the lexical parents of the
// scope last listed) answers as a fresh session does: asked again, and after another PDB has
// taken the module's place at the same base.
#include <map>

#include "face_support.h"

namespace face_test {
namespace {

// The answers served from what the face keeps, one entry per id.
struct Answers {
  std::vector<int64_t> child_counts, type_ids, lengths, scopes;
  bool operator==(const Answers&) const = default;
};

int64_t scope_of(DWORD64 base, ULONG id) {
  SYMBOL_INFO probe{};
  probe.SizeOfStruct = sizeof probe;
  return api().SymGetScope(process, base, id, &probe) ? int64_t{probe.Scope} : -1;
}

Answers ask(DWORD64 base, const std::vector<ULONG>& ids) {
  Answers a;
  for (ULONG id : ids) {
    a.child_counts.push_back(dword_info(base, id, TI_GET_CHILDRENCOUNT));
    a.type_ids.push_back(dword_info(base, id, TI_GET_TYPEID));
    ULONG64 length = 0;
    a.lengths.push_back(api().SymGetTypeInfo(process, base, id, TI_GET_LENGTH, &length) ? int64_t(length) : -1);
    a.scopes.push_back(scope_of(base, id));
  }
  return a;
}

std::vector<Seen> scope_at(DWORD64 address) {
  IMAGEHLP_STACK_FRAME frame{};
  frame.InstructionOffset = address;
  api().SymSetContext(process, &frame, nullptr);
  std::vector<Seen> out;
  EXPECT_TRUE(api().SymEnumSymbols(process, 0, nullptr, collect, &out));
  return out;
}

// The module's types, its functions and their types, and the locals of every function's scope;
// the scope of the last function stays listed.
std::vector<ULONG> ids_of(DWORD64 base) {
  std::vector<ULONG> ids;
  for (const Seen& t : types(base)) ids.push_back(t.info.Index);
  for (const Seen& f : module_symbols(base)) {
    if (f.info.Tag != SymTagFunction) continue;
    ids.push_back(f.info.Index);
    ids.push_back(f.info.TypeIndex);
    for (const Seen& local : scope_at(f.info.Address)) {
      ids.push_back(local.info.Index);
      ids.push_back(local.info.TypeIndex);
    }
  }
  return ids;
}

TEST(KeptAnswers, AskedAgainTheyAgree) {
  Loaded m("pdb_cpp");
  std::vector<ULONG> ids = ids_of(m.base());
  ASSERT_GT(ids.size(), 50u);
  Answers first = ask(m.base(), ids);
  EXPECT_EQ(ask(m.base(), ids), first);
  // The parent of a local asked right after its scope was listed, and asked once another
  // scope has been listed since.
  std::map<ULONG, int64_t> while_listed;
  for (const Seen& f : module_symbols(m.base()))
    if (f.info.Tag == SymTagFunction)
      for (const Seen& local : scope_at(f.info.Address)) while_listed[local.info.Index] = scope_of(m.base(), local.info.Index);
  ASSERT_FALSE(while_listed.empty());
  for (const auto& [id, scope] : while_listed) {
    EXPECT_NE(scope, -1) << id;
    EXPECT_EQ(scope_of(m.base(), id), scope) << id;
  }
}

TEST(KeptAnswers, AnotherPdbAtTheSameBaseIsAskedAfresh) {
  const Api& a = api();
  const std::string first = fixture("pdb_cpp", ".pdb"), second = fixture("pdb_c", ".pdb");
  ASSERT_TRUE(a.SymInitialize(process, nullptr, FALSE));
  ASSERT_EQ(a.SymLoadModule64(process, nullptr, first.c_str(), nullptr, image_base, pdb_size), image_base);
  std::vector<ULONG> ids = ids_of(image_base);
  const Answers of_first = ask(image_base, ids);
  ASSERT_TRUE(a.SymUnloadModule64(process, image_base));
  ASSERT_EQ(a.SymLoadModule64(process, nullptr, second.c_str(), nullptr, image_base, pdb_size), image_base);
  const Answers after_swap = ask(image_base, ids);
  a.SymUnloadModule64(process, image_base);
  a.SymCleanup(process);

  Loaded fresh("pdb_c");
  const Answers of_second = ask(fresh.base(), ids);
  EXPECT_NE(of_second, of_first) << "the two PDBs must answer these ids differently";
  EXPECT_EQ(after_swap, of_second);
}

}  // namespace
}  // namespace face_test
