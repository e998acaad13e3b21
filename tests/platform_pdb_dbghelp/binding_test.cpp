// Both libraries as LoadLibraryA finds them: every entry point, the version, the stubs.
#include <cstring>
#include <vector>

#include "face_support.h"

namespace face_test {
namespace {

// Checks that both libraries can be bound by name, that DbgHelp reports the expected version
// numbers, and that stubbed entry points fail with a set error code. The DbgHelp tests share the
// table that api() binds once, while the ImageHlp test loads and frees its own handle. No symbol
// session is opened here, so process is passed only as a handle value.
TEST(Binding, DbgHelpExportsEveryEntryPoint) {
  const Api& a = api();
  ASSERT_NE(a.module, nullptr) << "LoadLibraryA(\"DbgHelp.dll\") failed: " << GetLastError();
// The same list declares Api's fields, so a new entry is checked here too; EXPECT lets one run
// name every missing export.
#define FACE_PRESENT(name) EXPECT_NE(a.name, nullptr) << #name;
  FACE_ENTRIES(FACE_PRESENT)
#undef FACE_PRESENT
}

TEST(Binding, ImageHlpExportsTheOldInterface) {
  HMODULE m = LoadLibraryA("ImageHlp.dll");
  ASSERT_NE(m, nullptr) << GetLastError();
  for (const char* name : {"SymLoadModule", "SymEnumerateSymbols", "SymGetModuleInfo", "SymInitialize", "SymSetOptions",
                           "SymUnloadModule", "SymCleanup"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
  // The old library has none of the newer names.
  EXPECT_EQ(GetProcAddress(m, "SymGetTypeInfoEx"), nullptr);
  auto get_module_info = reinterpret_cast<PFN_SymGetModuleInfo>(GetProcAddress(m, "SymGetModuleInfo"));
  char info[64];
  EXPECT_FALSE(get_module_info(process, 0x400000, info));
  EXPECT_EQ(GetLastError(), 120u);
  FreeLibrary(m);
}

TEST(Binding, VersionBlockAndApiVersionMakeTheBanner) {
  const Api& a = api();
  ASSERT_NE(a.module, nullptr);
  char path[4096];
  ASSERT_GT(GetModuleFileNameA(a.module, path, sizeof path), 0u);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u) << path;
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // fixed points into block, so block must outlive the checks below.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  // Each DWORD packs two 16-bit parts, high word first: together these read 6.12.2.633.
  EXPECT_EQ(fixed->dwFileVersionMS, (6u << 16) | 12u);
  EXPECT_EQ(fixed->dwFileVersionLS, (2u << 16) | 633u);
  API_VERSION* v = a.ImagehlpApiVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->MajorVersion, 4);
  EXPECT_EQ(v->MinorVersion, 0);
  EXPECT_EQ(v->Revision, 5);
}

TEST(Binding, NeverCalledEntryPointsFailAsNotImplemented) {
  const Api& a = api();
  // Cleared first so that the 120 (ERROR_CALL_NOT_IMPLEMENTED) must come from the call under test.
  SetLastError(0);
  EXPECT_EQ(a.SymFunctionTableAccess64(process, 0x401000), nullptr);
  EXPECT_EQ(GetLastError(), 120u);
  SetLastError(0);
  EXPECT_FALSE(a.SymEnumSymbolsForAddr(process, 0x401000, collect, nullptr));
  EXPECT_EQ(GetLastError(), 120u);
}

TEST(Binding, OptionsAreProcessWideAndReturned) {
  const Api& a = api();
  DWORD before = a.SymGetOptions();
  // The new mask is returned, not the previous one, so the old value has to be read beforehand.
  EXPECT_EQ(a.SymSetOptions(0x4010), 0x4010u);
  EXPECT_EQ(a.SymGetOptions(), 0x4010u);
  // Later tests in this process would otherwise inherit 0x4010.
  a.SymSetOptions(before);
}

}  // namespace
}  // namespace face_test
