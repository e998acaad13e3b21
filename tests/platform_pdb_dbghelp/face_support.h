// The DbgHelp face bound as the plug-in binds it: LoadLibraryA("DbgHelp.dll") and an entry
// point per name; plus the fixtures, a session per test and llvm-pdbutil's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"
#include "win32/errors.h"
#include "win32/memory.h"
#include "win32/text.h"
#include "win32/modules.h"

namespace face_test {

inline HANDLE const process = reinterpret_cast<HANDLE>(uintptr_t(0xDEADBEEF));

struct Api {
  HMODULE module = nullptr;
#define FACE_ENTRY(name) PFN_##name name = nullptr;
#define FACE_ENTRIES(X)                                                                                  \
  X(SymSetOptions) X(SymGetOptions) X(SymInitialize) X(SymCleanup) X(SymLoadModule64) X(SymUnloadModule64) \
  X(SymEnumSymbols) X(SymEnumTypes) X(SymGetTypeInfo) X(SymGetTypeInfoEx) X(SymEnumLines) X(SymSetContext)  \
  X(SymGetScope) X(SymFromAddr) X(SymFromName) X(SymGetLineFromAddr64) X(SymFunctionTableAccess64)          \
  X(SymEnumSymbolsForAddr) X(SymGetSourceFileChecksum) X(ImagehlpApiVersion) X(zelk_dbghelp_last_load_report) \
  X(zelk_dbghelp_left_out)
  FACE_ENTRIES(FACE_ENTRY)
#undef FACE_ENTRY
};

// Bound once for the test program, as the plug-in would bind it.
inline const Api& api() {
  static Api a = [] {
    Api out;
    out.module = LoadLibraryA("DbgHelp.dll");
    if (!out.module) return out;
#define FACE_BIND(name) out.name = reinterpret_cast<PFN_##name>(GetProcAddress(out.module, #name));
    FACE_ENTRIES(FACE_BIND)
#undef FACE_BIND
    return out;
  }();
  return a;
}

inline std::string fixture_dir() {
  const char* d = std::getenv("ZELK_FIXTURES");
  return d ? d : "fixtures";
}
inline std::string fixture(const std::string& name, const char* ext) {
  return fixture_dir() + "/" + name + "/" + name + ext;
}

constexpr DWORD64 image_base = 0x400000;
constexpr DWORD pdb_size = 0x100000;

// One session with one module loaded from a fixture's PDB (or its executable).
class Loaded {
 public:
  explicit Loaded(const std::string& name, bool from_exe = false) {
    const Api& a = api();
    EXPECT_TRUE(a.SymInitialize(process, nullptr, FALSE));
    std::string image = fixture(name, from_exe ? ".exe" : ".pdb");
    base_ = a.SymLoadModule64(process, nullptr, image.c_str(), nullptr, image_base, from_exe ? 0 : pdb_size);
    EXPECT_EQ(base_, image_base) << image << " error " << GetLastError();
  }
  ~Loaded() {
    api().SymUnloadModule64(process, base_);
    api().SymCleanup(process);
  }
  DWORD64 base() const { return base_; }

 private:
  DWORD64 base_ = 0;
};

// A SYMBOL_INFO as a callback saw it, with its name.
struct Seen {
  SYMBOL_INFO info;
  std::string name;
};

inline BOOL collect(PSYMBOL_INFO info, ULONG, PVOID context) {
  static_cast<std::vector<Seen>*>(context)->push_back({*info, info->Name});
  return TRUE;
}

inline std::vector<Seen> module_symbols(DWORD64 base) {
  std::vector<Seen> out;
  EXPECT_TRUE(api().SymEnumSymbols(process, base, nullptr, collect, &out));
  return out;
}

inline std::vector<Seen> types(DWORD64 base) {
  std::vector<Seen> out;
  EXPECT_TRUE(api().SymEnumTypes(process, base, collect, &out));
  return out;
}

inline const Seen* named(const std::vector<Seen>& list, const std::string& name, ULONG tag = 0) {
  for (const Seen& s : list)
    if (s.name == name && (tag == 0 || s.info.Tag == tag)) return &s;
  return nullptr;
}

// A single TI_* answer of a DWORD kind; -1 when the symbol does not answer it.
inline int64_t dword_info(DWORD64 base, ULONG id, IMAGEHLP_SYMBOL_TYPE_INFO request) {
  DWORD v = 0;
  if (!api().SymGetTypeInfo(process, base, id, request, &v)) return -1;
  return v;
}

// TI_GET_SYMNAME in UTF-8 (the block freed as the caller must); "-" when there is none.
inline std::string name_info(DWORD64 base, ULONG id) {
  WCHAR* name = nullptr;
  if (!api().SymGetTypeInfo(process, base, id, TI_GET_SYMNAME, &name) || !name) return "-";
  std::string out = win32::utf8_from_utf16(name);
  LocalFree(name);
  return out;
}

inline std::vector<ULONG> children(DWORD64 base, ULONG id) {
  DWORD count = 0;
  if (!api().SymGetTypeInfo(process, base, id, TI_GET_CHILDRENCOUNT, &count)) return {};
  std::vector<ULONG> block(2 + count);
  auto* params = reinterpret_cast<TI_FINDCHILDREN_PARAMS*>(block.data());
  params->Count = count;
  params->Start = 0;
  if (count && !api().SymGetTypeInfo(process, base, id, TI_FINDCHILDREN, params)) return {};
  return std::vector<ULONG>(block.begin() + 2, block.end());
}

// The output of a command (llvm-pdbutil).
inline std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

}  // namespace face_test
