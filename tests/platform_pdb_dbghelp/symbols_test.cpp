// SymEnumSymbols module-wide and in a scope, the callbacks' contract, address lookups and the
// old interface.
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>

#include "face_support.h"
#include "pdbutil.h"

namespace face_test {
namespace {

using Entry = std::tuple<std::string, uint32_t>;  // name, RVA

// Checks symbol enumeration, scopes, callbacks and address lookups against llvm-pdbutil, expected
// tables and earlier runs of the same calls. Module-wide results are reduced to sets of name and
// RVA, which the two set builders make from either side. The scope tests load one C++ fixture,
// list its symbols in SetUp, and use a function's address to set the context before asking for
// locals. Symbol options and the context outlast a single call, so the options are restored by a
// guard object and the context is set again for each scope.
class OptionsGuard {
 public:
  // The old options are read in the initializer, before the body replaces them.
  explicit OptionsGuard(DWORD options) : saved_(api().SymGetOptions()) { api().SymSetOptions(options); }
  ~OptionsGuard() { api().SymSetOptions(saved_); }

 private:
  DWORD saved_;
};

// Keeps the records of one tag and turns addresses into RVAs. Repeats collapse, so a symbol listed
// twice still makes one entry.
std::set<Entry> ours(const std::vector<Seen>& list, ULONG tag, DWORD64 base) {
  std::set<Entry> out;
  for (const Seen& s : list)
    if (s.info.Tag == tag) out.emplace(s.name, static_cast<uint32_t>(s.info.Address - base));
  return out;
}

// With top_only, records nested in a procedure or block are left out, such as the static data of a
// function.
std::set<Entry> theirs(const std::vector<UtilRecord>& list, std::initializer_list<const char*> kinds, bool top_only) {
  std::set<Entry> out;
  for (const UtilRecord& r : list)
    for (const char* k : kinds)
      if (r.kind == k && (!top_only || r.top_level)) out.emplace(r.name, r.rva);
  return out;
}

class ModuleWide : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleWide, MatchesLlvmPdbutil) {
  std::string pdb = fixture(GetParam(), ".pdb");
  // Made before the module so that the options hold during the load, and destroyed after it.
  OptionsGuard options(SYMOPT_LOAD_LINES);
  Loaded m(GetParam());
  std::vector<Seen> list = module_symbols(m.base());
  const std::vector<UtilRecord>& modules = util_records(pdb, "Symbols");
  const std::vector<UtilRecord>& globals = util_records(pdb, "Global Symbols");
  const std::vector<UtilRecord>& publics = util_records(pdb, "Public Symbols");

  EXPECT_EQ(ours(list, SymTagFunction, m.base()),
            theirs(modules, {"S_GPROC32", "S_LPROC32", "S_GPROC32_ID", "S_LPROC32_ID"}, true));
  EXPECT_EQ(ours(list, SymTagPublicSymbol, m.base()), theirs(publics, {"S_PUB32"}, false));
  // Data may be recorded in the globals, in a module's own symbols or in both. The expected set is
  // therefore the union, in which a symbol found in both places counts once.
  std::set<Entry> data = ours(list, SymTagData, m.base());
  std::set<Entry> expected_data = theirs(globals, {"S_GDATA32", "S_LDATA32"}, false);
  std::set<Entry> module_data = theirs(modules, {"S_GDATA32", "S_LDATA32"}, true);
  expected_data.insert(module_data.begin(), module_data.end());
  EXPECT_EQ(data, expected_data);
  // Thread-local variables must not appear as data.
  for (const Entry& tls : theirs(globals, {"S_GTHREAD32", "S_LTHREAD32"}, false))
    EXPECT_EQ(named(list, std::get<0>(tls), SymTagData), nullptr) << std::get<0>(tls);

  // Each kind carries what the callers read.
  for (const Seen& s : list) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.info.SizeOfStruct, sizeof(SYMBOL_INFO));
    EXPECT_GE(s.info.MaxNameLen, 2000u);
    EXPECT_EQ(s.info.ModBase, m.base());
    EXPECT_EQ(s.info.NameLen, s.name.size());
    switch (s.info.Tag) {
      case SymTagFunction:
        // A function stands for its own type index, and its signature is one TI_GET_TYPEID step
        // further on.
        EXPECT_EQ(s.info.TypeIndex, s.info.Index);
        EXPECT_EQ(dword_info(m.base(), s.info.TypeIndex, TI_GET_SYMTAG), SymTagFunction);
        EXPECT_EQ(dword_info(m.base(), dword_info(m.base(), s.info.TypeIndex, TI_GET_TYPEID), TI_GET_SYMTAG),
                  SymTagFunctionType);
        EXPECT_GT(s.info.Size, 0u);
        break;
      case SymTagData:
        EXPECT_NE(s.info.TypeIndex, 0u);
        // For data the step from symbol to type gives the TypeIndex directly, unlike for
        // functions.
        EXPECT_EQ(dword_info(m.base(), s.info.Index, TI_GET_TYPEID), s.info.TypeIndex);
        break;
      case SymTagPublicSymbol:
        EXPECT_EQ(s.info.TypeIndex, 0u);
        break;
    }
    // Labels are left out of the check that an address query by index agrees with the enumerated
    // address.
    if (s.info.Tag != SymTagLabel) {
      ULONG64 address = 0;
      EXPECT_TRUE(api().SymGetTypeInfo(process, m.base(), s.info.Index, TI_GET_ADDRESS, &address));
      EXPECT_EQ(address, s.info.Address);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModuleWide, ::testing::Values("pdb_cpp", "pdb_c", "sample", "dia_globals"));

TEST(SymbolOptions, PublicsOnlyAndNoPublics) {
  Loaded m("pdb_cpp");
  size_t publics, all;
  {
    // The first block counts all symbols and the publics among them; the blocks below measure
    // their options against these two numbers.
    OptionsGuard options(SYMOPT_LOAD_LINES);
    std::vector<Seen> list = module_symbols(m.base());
    all = list.size();
    publics = ours(list, SymTagPublicSymbol, m.base()).size();
  }
  {
    OptionsGuard options(SYMOPT_PUBLICS_ONLY | SYMOPT_LOAD_LINES);
    std::vector<Seen> list = module_symbols(m.base());
    // Checked by count and by tag: nothing but publics may come, and none of them may be missing.
    EXPECT_EQ(list.size(), publics);
    for (const Seen& s : list) EXPECT_EQ(s.info.Tag, SymTagPublicSymbol) << s.name;
    // Decorated names unless undecoration is asked for.
    EXPECT_NE(named(list, "?twice@util@@YAHH@Z"), nullptr);
    // Lines are private data, but the option must not hide them.
    int lines = 0;
    // The comma expression counts the line and then yields TRUE, which keeps the enumeration
    // going.
    api().SymEnumLines(process, m.base(), nullptr, nullptr, [](PSRCCODEINFO, PVOID c) { return ++*static_cast<int*>(c), TRUE; },
                       &lines);
    EXPECT_GT(lines, 0);
  }
  {
    // Undecorated, publics show their qualified names alone.
    OptionsGuard options(SYMOPT_PUBLICS_ONLY | SYMOPT_UNDNAME);
    std::vector<Seen> list = module_symbols(m.base());
    for (const char* name : {"util::twice", "Base::Base", "Derived::method", "Derived::counter", "g_node", "__tls_index"})
      EXPECT_NE(named(list, name, SymTagPublicSymbol), nullptr) << name;
  }
  {
    OptionsGuard options(SYMOPT_NO_PUBLICS);
    std::vector<Seen> list = module_symbols(m.base());
    // Exactly the publics disappear; private symbols must not be lost with them.
    EXPECT_EQ(list.size(), all - publics);
  }
}

// Scope symbols of the C++ fixture's functions at their first instruction (and inside a block).
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { list_ = module_symbols(m_.base()); }
  // Moves the context to the address and lists what is visible there. The result of SymSetContext
  // is ignored, because setting the context it already has returns FALSE. A base of 0 with no mask
  // asks for the current scope and not for a module.
  std::vector<Seen> scope_at(DWORD64 address) {
    IMAGEHLP_STACK_FRAME frame{};
    frame.InstructionOffset = address;
    api().SymSetContext(process, &frame, nullptr);
    std::vector<Seen> out;
    EXPECT_TRUE(api().SymEnumSymbols(process, 0, nullptr, collect, &out));
    return out;
  }
  // A missing name is recorded as a failure, and the first symbol is returned because a reference
  // must refer to something. That needs a list that is not empty.
  const Seen& function(const std::string& name) {
    const Seen* f = named(list_, name, SymTagFunction);
    EXPECT_NE(f, nullptr) << name;
    return f ? *f : list_.front();
  }
  // Loaded while the fixture object is built, so the base is ready when SetUp runs.
  Loaded m_{"pdb_cpp"};
  std::vector<Seen> list_;
};

constexpr ULONG ebp = 22;

TEST_F(ScopeTest, LocalsWithTheirPlaces) {
  // Parameters lie at positive offsets from the frame register and locals at negative ones. In
  // add_stdcall a is at 8 and c at 16, which leaves 12 for b. The static local has neither
  // register nor offset, and is listed under its function's name.
  struct Expect {
    const char* function;
    const char* local;
    ULONG flags;
    ULONG reg;
    int64_t offset;  // register-relative; INT64_MIN: a static address
  } cases[] = {
      {"nested_blocks", "depth", SYMFLAG_LOCAL | SYMFLAG_REGREL | SYMFLAG_PARAMETER, ebp, 8},
      {"nested_blocks", "outer_local", SYMFLAG_LOCAL | SYMFLAG_REGREL, ebp, -4},
      {"nested_blocks", "nested_blocks::call_count", SYMFLAG_LOCAL, 0, INT64_MIN},
      {"Derived::method", "this", SYMFLAG_LOCAL | SYMFLAG_REGREL, ebp, -4},
      {"Derived::method", "k", SYMFLAG_LOCAL | SYMFLAG_REGREL | SYMFLAG_PARAMETER, ebp, 8},
      {"add_stdcall", "a", SYMFLAG_LOCAL | SYMFLAG_REGREL | SYMFLAG_PARAMETER, ebp, 8},
      {"add_stdcall", "c", SYMFLAG_LOCAL | SYMFLAG_REGREL | SYMFLAG_PARAMETER, ebp, 16},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(std::string(e.function) + " " + e.local);
    const Seen& f = function(e.function);
    std::vector<Seen> scope = scope_at(f.info.Address);
    const Seen* l = named(scope, e.local);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->info.Tag, SymTagData);
    EXPECT_EQ(l->info.Flags, e.flags);
    EXPECT_EQ(l->info.Register, e.reg);
    // For a static the Address field holds a real address; for the others it holds the offset
    // itself.
    if (e.offset == INT64_MIN) {
      EXPECT_GT(l->info.Address, m_.base());
    } else {
      // Address is unsigned, so an offset of -4 arrives as 0xFFFFFFFFFFFFFFFC and the cast turns
      // it back.
      EXPECT_EQ(static_cast<int64_t>(l->info.Address), e.offset);
    }
    EXPECT_EQ(l->info.TypeIndex, dword_info(m_.base(), l->info.Index, TI_GET_TYPEID));
    EXPECT_GT(l->info.Size, 0u);
    // SymGetScope names the function the local belongs to.
    SYMBOL_INFO probe{};
    // The zeroed record has a MaxNameLen of 0, as only the Scope field is wanted.
    probe.SizeOfStruct = sizeof probe;
    ASSERT_TRUE(api().SymGetScope(process, m_.base(), l->info.Index, &probe));
    EXPECT_EQ(probe.Scope, f.info.Index);
  }
}

TEST_F(ScopeTest, ParametersComeFirstInDeclarationOrder) {
  std::vector<Seen> scope = scope_at(function("add_stdcall").info.Address);
  // Guards the three index accesses below.
  ASSERT_GE(scope.size(), 3u);
  EXPECT_EQ(scope[0].name, "a");
  EXPECT_EQ(scope[1].name, "b");
  EXPECT_EQ(scope[2].name, "c");
}

TEST_F(ScopeTest, InnerBlockAddsItsLocalsToTheFunctionsOwn) {
  const Seen& f = function("nested_blocks");
  ULONG block = 0;
  // The block is found among the function's children by its tag; if there were several, the last
  // would be used.
  for (ULONG c : children(m_.base(), f.info.Index))
    if (dword_info(m_.base(), c, TI_GET_SYMTAG) == SymTagBlock) block = c;
  ASSERT_NE(block, 0u);
  ULONG64 block_address = 0;
  ASSERT_TRUE(api().SymGetTypeInfo(process, m_.base(), block, TI_GET_ADDRESS, &block_address));
  std::vector<Seen> outer = scope_at(f.info.Address);
  std::vector<Seen> inner = scope_at(block_address);
  // More symbols alone would not prove nesting, so each name visible at the function's start must
  // also be visible inside the block.
  EXPECT_GT(inner.size(), outer.size());
  for (const Seen& s : outer) EXPECT_NE(named(inner, s.name), nullptr) << s.name;
}

TEST_F(ScopeTest, SettingTheSameContextFailsWithoutError) {
  IMAGEHLP_STACK_FRAME frame{};
  frame.InstructionOffset = function("add_cdecl").info.Address;
  EXPECT_TRUE(api().SymSetContext(process, &frame, nullptr));
  // A value planted beforehand shows that the call itself sets the last error to 0. That 0 is what
  // tells "already the context" apart from a real failure.
  SetLastError(1234);
  EXPECT_FALSE(api().SymSetContext(process, &frame, nullptr));
  EXPECT_EQ(GetLastError(), 0u);
  // Back to the global scope: no locals.
  frame.InstructionOffset = 0;
  // Address 0 leaves the function, and the enumeration below then succeeds with nothing to report.
  EXPECT_TRUE(api().SymSetContext(process, &frame, nullptr));
  std::vector<Seen> none;
  EXPECT_TRUE(api().SymEnumSymbols(process, 0, nullptr, collect, &none));
  EXPECT_TRUE(none.empty());
  // Outside every module.
  frame.InstructionOffset = 0x7F000000;
  EXPECT_FALSE(api().SymSetContext(process, &frame, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A process without a handler is never refused with no error, which would mean "right".
  SetLastError(0);
  EXPECT_FALSE(api().SymSetContext(reinterpret_cast<HANDLE>(0x5151), &frame, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The callbacks may re-enter, stop, scribble over their record, or throw.
struct Reentry {
  DWORD64 base;
  std::vector<Seen> seen;
  // Sums the locals found by the nested calls, to prove that the re-entry did some work.
  size_t nested = 0;
};

BOOL reenter(PSYMBOL_INFO info, ULONG, PVOID context) {
  auto* r = static_cast<Reentry*>(context);
  // Copied first, because the code below overwrites the name and other fields of the record.
  r->seen.push_back({*info, info->Name});
  if (info->Tag == SymTagFunction) {
    IMAGEHLP_STACK_FRAME frame{};
    frame.InstructionOffset = info->Address;
    // Moves the session's context while the outer enumeration is still running; the outer one must
    // not follow it.
    api().SymSetContext(process, &frame, nullptr);
    std::vector<Seen> locals;
    api().SymEnumSymbols(process, 0, nullptr, collect, &locals);
    r->nested += locals.size();
    children(r->base, info->TypeIndex);
    // A nested module-wide enumeration too.
    std::vector<Seen> again;
    api().SymEnumSymbols(process, r->base, "add_*", collect, &again);
  }
  // Whatever the callback does to its record must not reach the next one.
  std::memset(info->Name, 'x', info->MaxNameLen);
  info->Size = 0xDEAD;
  // If this limit carried over, the next name would have no room.
  info->MaxNameLen = 1;
  return TRUE;
}

TEST_F(ScopeTest, ReentryFromCallbacksLeavesTheOuterEnumerationAlone) {
  Reentry r{m_.base(), {}, 0};
  EXPECT_TRUE(api().SymEnumSymbols(process, m_.base(), nullptr, reenter, &r));
  // The list from SetUp, made without any re-entry, is the reference. Equal sizes also keep the
  // index loop within both lists.
  ASSERT_EQ(r.seen.size(), list_.size());
  for (size_t i = 0; i < list_.size(); ++i) {
    EXPECT_EQ(r.seen[i].name, list_[i].name);
    EXPECT_EQ(r.seen[i].info.Size, list_[i].info.Size);
    EXPECT_EQ(r.seen[i].info.Address, list_[i].info.Address);
  }
  EXPECT_GT(r.nested, 0u);
}

TEST_F(ScopeTest, CallbackStopsTheEnumeration) {
  struct Stop {
    int calls = 0;
  } stop;
  // True for calls 1 and 2 and false for call 3, so a count of 3 shows that no call came after the
  // refusal.
  auto third = [](PSYMBOL_INFO, ULONG, PVOID c) -> BOOL { return ++static_cast<Stop*>(c)->calls < 3; };
  SetLastError(1234);
  // A stop by the callback returns FALSE like a failure does, and the last error of 0 is what
  // marks it as a stop.
  EXPECT_FALSE(api().SymEnumSymbols(process, m_.base(), nullptr, third, &stop));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(stop.calls, 3);
  stop.calls = 0;
  EXPECT_FALSE(api().SymEnumTypes(process, m_.base(), third, &stop));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(stop.calls, 3);
  int lines = 0;
  EXPECT_FALSE(api().SymEnumLines(process, m_.base(), nullptr, nullptr,
                                  [](PSRCCODEINFO, PVOID c) -> BOOL { return ++*static_cast<int*>(c) < 2; }, &lines));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(lines, 2);
}

TEST_F(ScopeTest, ExceptionsFromCallbacksReachTheCaller) {
  // The callbacks throw through the enumerating function, which must let the exception pass with
  // its type unchanged; std::bad_alloc below tests a second type.
  auto throws = [](PSYMBOL_INFO, ULONG, PVOID) -> BOOL { throw std::runtime_error("from the callback"); };
  EXPECT_THROW(api().SymEnumSymbols(process, m_.base(), nullptr, throws, nullptr), std::runtime_error);
  EXPECT_THROW(api().SymEnumTypes(process, m_.base(), throws, nullptr), std::runtime_error);
  EXPECT_THROW(api().SymEnumLines(process, m_.base(), nullptr, nullptr,
                                  [](PSRCCODEINFO, PVOID) -> BOOL { throw std::bad_alloc(); }, nullptr),
               std::bad_alloc);
  // The session is intact afterwards.
  EXPECT_EQ(module_symbols(m_.base()).size(), list_.size());
}

TEST_F(ScopeTest, AddressLookups) {
  const Seen& f = function("count_chars");
  // The name is stored in the array at the end of SYMBOL_INFO and runs on past the struct, so 256
  // bytes are added for it.
  std::vector<char> buffer(sizeof(SYMBOL_INFO) + 256);
  auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
  info->SizeOfStruct = sizeof(SYMBOL_INFO);
  info->MaxNameLen = 256;
  DWORD64 displacement = 0;
  // An address inside the function finds its symbol, and the distance from the start comes back
  // separately: 3 for start + 3.
  ASSERT_TRUE(api().SymFromAddr(process, f.info.Address + 3, &displacement, info));
  EXPECT_STREQ(info->Name, "count_chars");
  EXPECT_EQ(displacement, 3u);
  EXPECT_EQ(info->Tag, SymTagFunction);
  // A short name buffer is respected.
  info->MaxNameLen = 4;
  // Marks the first byte beyond a room of 4. "cou" and its terminator fill bytes 0 to 3, so the
  // mark must survive.
  info->Name[4] = '#';
  ASSERT_TRUE(api().SymFromAddr(process, f.info.Address, &displacement, info));
  EXPECT_STREQ(info->Name, "cou");
  EXPECT_EQ(info->Name[4], '#');
  // Far below the module's base, so no symbol covers it.
  EXPECT_FALSE(api().SymFromAddr(process, 0x100, &displacement, info));

  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD line_displacement = 99;
  ASSERT_TRUE(api().SymGetLineFromAddr64(process, f.info.Address + 1, &line_displacement, &line));
  EXPECT_GT(line.LineNumber, 0u);
  ASSERT_NE(line.FileName, nullptr);
  EXPECT_NE(std::string(line.FileName).find("main.cpp"), std::string::npos) << line.FileName;
  // The line record gives the address where the line starts, and the displacement makes up the
  // rest to the address asked for.
  EXPECT_EQ(line.Address + line_displacement, f.info.Address + 1);

  // Undoes the limit of 4 set above, so the lookup by name has its full room again.
  info->MaxNameLen = 256;
  ASSERT_TRUE(api().SymFromName(process, "helper_in_other_unit", info));
  EXPECT_EQ(info->Address, function("helper_in_other_unit").info.Address);
}

TEST(OldInterface, LoadsAndEnumeratesLikeDbgHelp) {
  // The functions are fetched by name from the library, so the exported names and their signatures
  // are tested along with the results.
  HMODULE lib = LoadLibraryA("ImageHlp.dll");
  ASSERT_NE(lib, nullptr);
  auto init = reinterpret_cast<PFN_SymInitialize>(GetProcAddress(lib, "SymInitialize"));
  auto options = reinterpret_cast<PFN_SymSetOptions>(GetProcAddress(lib, "SymSetOptions"));
  auto load = reinterpret_cast<PFN_SymLoadModule>(GetProcAddress(lib, "SymLoadModule"));
  auto enumerate = reinterpret_cast<PFN_SymEnumerateSymbols>(GetProcAddress(lib, "SymEnumerateSymbols"));
  auto unload = reinterpret_cast<PFN_SymUnloadModule>(GetProcAddress(lib, "SymUnloadModule"));
  auto cleanup = reinterpret_cast<PFN_SymCleanup>(GetProcAddress(lib, "SymCleanup"));
  options(SYMOPT_LOAD_LINES);
  ASSERT_TRUE(init(process, nullptr, FALSE));
  std::string exe = fixture("sample", ".exe");
  DWORD base = load(process, nullptr, exe.c_str(), nullptr, 0x400000, 0);
  ASSERT_EQ(base, 0x400000u) << GetLastError();
  std::set<Entry> old_names;
  auto add = [](LPCSTR name, ULONG address, ULONG, PVOID c) -> BOOL {
    // Uses the base confirmed above, so both sides are compared by RVA.
    static_cast<std::set<Entry>*>(c)->emplace(name, address - 0x400000);
    return TRUE;
  };
  EXPECT_TRUE(enumerate(process, base, add, &old_names));
  EXPECT_TRUE(unload(process, base));
  // This session uses the same process handle as the Loaded object below, so it is closed first,
  // and before the library is released.
  EXPECT_TRUE(cleanup(process));
  FreeLibrary(lib);

  // The same options as on the old side; with others the two lists could differ for reasons
  // unrelated to the interface.
  OptionsGuard guard(SYMOPT_LOAD_LINES);
  Loaded m("sample", true);
  std::set<Entry> new_names;
  for (const Seen& s : module_symbols(m.base())) new_names.emplace(s.name, static_cast<uint32_t>(s.info.Address - m.base()));
  // Without this, two empty sets would pass as a match.
  EXPECT_FALSE(old_names.empty());
  EXPECT_EQ(old_names, new_names);
}

}  // namespace
}  // namespace face_test
