// Module handles, loading by name, memory queries and version blocks.
#include <sys/stat.h>
#include <unistd.h>
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/modules.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Tests module handles, loading by name, export lookup, version blocks, memory queries and the
// temp directory on top of Linux files and mappings. The address of answer() serves as a known
// spot inside the test executable, and its result of 42 shows that a function found through a
// registered table can really be called. module_path and file_version turn the buffer-filling
// calls into strings, with failures folded into the string, so a test can compare one value. Tests
// that disable a name or change TMPDIR put it back, since both would otherwise reach later tests
// in the process.
int answer() { return 42; }

std::string module_path(HMODULE module) {
  char buf[PATH_MAX];
  DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
  return n ? std::string(buf, n) : std::string();
}

// readlink writes no terminating NUL, so the string is built from the returned length; a failure
// (-1) gives an empty path.
std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The file version as "a.b.c.d", or the error.
std::string file_version(const std::string& path) {
  // Starts at 1 so that the later check for 0 proves the call wrote to it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (!size) return "error " + std::to_string(GetLastError());
  EXPECT_EQ(handle, 0u);
  std::string block(size, '\0');
  if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return "read failed";
  void* fixed = nullptr;
  UINT length = 0;
  // The length is compared before the cast, so the fields are read only from a block of the full
  // structure size.
  if (!VerQueryValueA(block.data(), "\\", &fixed, &length) || length != sizeof(VS_FIXEDFILEINFO)) return "no root";
  const auto* v = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(v->dwSignature, VS_FFI_SIGNATURE);
  // This failing query may overwrite fixed and length, but v was taken before it, so the fields
  // below still come from the root block.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", &fixed, &length));
  return std::to_string(v->dwFileVersionMS >> 16) + "." + std::to_string(v->dwFileVersionMS & 0xFFFF) + "." +
         std::to_string(v->dwFileVersionLS >> 16) + "." + std::to_string(v->dwFileVersionLS & 0xFFFF);
}

} // namespace

TEST(Modules, UnknownAndDisabledNames) {
  for (const char* name : {"nosuch.dll", "msdia140.dll", "C:\\Windows\\System32\\kernel32.dll", ""}) {
    // Cleared on each pass, or the code left by the previous name would satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  win32_set_library_disabled("DbgHelp.dll", true);
  // The name was disabled as "DbgHelp.dll", so this also shows that neither case nor a missing
  // ".dll" gets round the switch.
  EXPECT_EQ(LoadLibraryA("dbghelp"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  win32_set_library_disabled("DbgHelp.dll", false);
  // Without the file (it comes with its own layer) the name fails the same way.
  std::string dbghelp = std::string(win32::own_library_directory()) + "libzelk_dbghelp.so";
  // The outcome depends on which files were built, so the failure is expected only when the
  // library is absent.
  if (access(dbghelp.c_str(), F_OK) != 0) {
    EXPECT_EQ(LoadLibraryA("DbgHelp.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST(Modules, Kernel32IsThisLayer) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(LoadLibraryA("KERNEL32"), kernel32);
  EXPECT_TRUE(FreeLibrary(kernel32));
  auto get_ex = reinterpret_cast<PFN_GetModuleHandleExA>(GetProcAddress(kernel32, "GetModuleHandleExA"));
  ASSERT_NE(get_ex, nullptr);
  HMODULE found = nullptr;
  // With the from-address flag the name parameter is taken as an address, hence the cast of a
  // function pointer to LPCSTR.
  ASSERT_TRUE(get_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&LoadLibraryA), &found));
  EXPECT_EQ(found, kernel32);
  EXPECT_EQ(module_path(kernel32).substr(module_path(kernel32).rfind('/') + 1), "libzelk_win32.so");
  // Only what the module itself exports: not a symbol of its dependencies, not an ordinal.
  EXPECT_EQ(GetProcAddress(kernel32, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(12)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(Modules, ExecutableAndAddresses) {
  HMODULE exe = GetModuleHandleA(nullptr);
  ASSERT_NE(exe, nullptr);
  // The handle is the address where the ELF header is mapped, so its first four bytes are the
  // magic number. The literal is split because E would otherwise be read as another digit of the
  // hex escape.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe), 4), "\x7f" "ELF");
  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&answer), &found));
  EXPECT_EQ(found, exe);
  int on_stack = 0;
  // A stack address belongs to no module. found still holds exe from the call above, so the null
  // check proves that a failure clears it.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&on_stack), &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  EXPECT_EQ(module_path(nullptr), executable_path());
  EXPECT_EQ(module_path(exe), executable_path());
  char small[5];
  // Five bytes hold four characters and the NUL; on truncation the result is the buffer size, 5,
  // not the text length, 4.
  EXPECT_EQ(GetModuleFileNameA(exe, small, sizeof small), 5u); // cut and terminated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), executable_path().substr(0, 4));
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&on_stack), small, sizeof small), 0u);

  MODULEINFO info{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), exe, &info, sizeof info));
  auto base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  EXPECT_EQ(base, reinterpret_cast<uintptr_t>(exe));
  // The image is a half-open range, so the address just past SizeOfImage is already outside.
  auto inside = [&](const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= base && a < base + info.SizeOfImage;
  };
  EXPECT_TRUE(inside(reinterpret_cast<const void*>(&answer)));
  EXPECT_TRUE(inside(info.EntryPoint));
  // A structure size one byte short is refused, and so is a null process handle.
  EXPECT_FALSE(GetModuleInformation(GetCurrentProcess(), exe, &info, sizeof info - 1));
  EXPECT_FALSE(GetModuleInformation(nullptr, exe, &info, sizeof info));
  EXPECT_TRUE(DisableThreadLibraryCalls(exe));
}

TEST(Modules, RegisteredTables) {
  // Registering only makes the name known; GetModuleHandleA finds the library after LoadLibraryA
  // has loaded it.
  win32::register_library("TestLib.dll", {{"answer", win32::as_farproc(&answer)}});
  EXPECT_EQ(GetModuleHandleA("testlib"), nullptr); // not loaded yet
  HMODULE lib = LoadLibraryA("testlib");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(GetModuleHandleA("TESTLIB.DLL"), lib);
  auto f = reinterpret_cast<int (*)()>(GetProcAddress(lib, "answer"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 42);
  EXPECT_EQ(GetProcAddress(lib, "Answer"), nullptr); // export names keep their case
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // No file stands behind a table, so the module's path is the name exactly as registered,
  // whatever case it was loaded with.
  EXPECT_EQ(module_path(lib), "TestLib.dll");
  win32_set_library_disabled("testlib.dll", true);
  // Disabling refuses a new load even while an earlier one is still held.
  EXPECT_EQ(LoadLibraryA("TestLib.dll"), nullptr);
  win32_set_library_disabled("testlib.dll", false);
  EXPECT_TRUE(FreeLibrary(lib));
  win32::unregister_library("TestLib.dll");
  EXPECT_EQ(LoadLibraryA("TestLib.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // An address inside a module is not a handle, so a function's address cannot be freed.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&answer)));
}

TEST(Modules, LibraryFiles) {
  win32::register_library_file("Fake.dll", WIN32_TEST_LIBRARY);
  HMODULE lib = LoadLibraryA("fake.DLL");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(LoadLibraryA("Fake"), lib); // a second reference
  auto f = reinterpret_cast<int (*)()>(GetProcAddress(lib, "fake_answer"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 7);
  EXPECT_EQ(GetProcAddress(lib, "GetModuleHandleA"), nullptr); // its dependency's, not its own
  EXPECT_EQ(GetModuleHandleA("fake.dll"), lib);
  // These numbers come from the ZELK_FILE_VERSION line in the test library and are read back from
  // its file.
  EXPECT_EQ(file_version(module_path(lib)), "6.12.2.633");
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(GetModuleHandleA("fake.dll"), lib); // still held once
  // Two loads need two frees: the first leaves one reference and the handle valid, the second
  // drops the library.
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(GetModuleHandleA("fake.dll"), nullptr);
  // This replaces the earlier path. A missing file shows up only at the load, as a module not
  // found.
  win32::register_library_file("Fake.dll", "/nonexistent/libfake.so");
  EXPECT_EQ(LoadLibraryA("fake.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  win32::register_library_file("Fake.dll", "");
}

TEST(Modules, VersionBlocks) {
  EXPECT_EQ(file_version(module_path(GetModuleHandleA("kernel32.dll"))), "1.0.0.0");
  // Three failures keep their own codes: no such file, a real image without version data, and a
  // file that is no image at all.
  EXPECT_EQ(file_version("/nonexistent/file"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(file_version(executable_path()), "error " + std::to_string(ERROR_RESOURCE_TYPE_NOT_FOUND));
  std::string text = testing::TempDir() + "win32_version_text.txt";
  std::ofstream(text) << "not an image\n";
  EXPECT_EQ(file_version(text), "error " + std::to_string(ERROR_RESOURCE_DATA_NOT_FOUND));
  std::remove(text.c_str());
  void* fixed = nullptr;
  UINT length = 0;
  char garbage[128] = {};
  EXPECT_FALSE(VerQueryValueA(garbage, "\\", &fixed, &length));
  EXPECT_EQ(fixed, nullptr);
}

TEST(Memory, VirtualQuery) {
  MEMORY_BASIC_INFORMATION mbi;
  ASSERT_EQ(VirtualQuery(reinterpret_cast<const void*>(&answer), &mbi, sizeof mbi), sizeof mbi);
  EXPECT_EQ(mbi.State, MEM_COMMIT);
  EXPECT_EQ(mbi.Type, MEM_IMAGE);
  EXPECT_EQ(mbi.Protect, PAGE_EXECUTE_READ);
  // For image memory the allocation base is the module handle, which lets a caller get from any
  // code address to its module.
  EXPECT_EQ(mbi.AllocationBase, reinterpret_cast<PVOID>(GetModuleHandleA(nullptr)));
  MEMORY_BASIC_INFORMATION base;
  EXPECT_EQ(VirtualQuery(mbi.AllocationBase, &base, sizeof base), sizeof base);
  EXPECT_EQ(base.AllocationBase, mbi.AllocationBase);

  long page = sysconf(_SC_PAGESIZE);
  // Three pages let the middle one be protected and the last unmapped while the first stays as it
  // was.
  void* p = mmap(nullptr, static_cast<size_t>(page) * 3, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* bytes = static_cast<char*>(p);
  ASSERT_EQ(VirtualQuery(bytes + 10, &mbi, sizeof mbi), sizeof mbi);
  // The query address was 10 bytes into the page, and the base is rounded down to the page start.
  EXPECT_EQ(mbi.BaseAddress, p);
  EXPECT_EQ(mbi.State, MEM_COMMIT);
  EXPECT_EQ(mbi.Type, MEM_PRIVATE);
  EXPECT_EQ(mbi.Protect, PAGE_READWRITE);
  mprotect(bytes + page, static_cast<size_t>(page), PROT_NONE);
  ASSERT_EQ(VirtualQuery(bytes + page, &mbi, sizeof mbi), sizeof mbi);
  // A page without any access is reported as reserved rather than committed.
  EXPECT_EQ(mbi.State, MEM_RESERVE);
  munmap(bytes + 2 * page, static_cast<size_t>(page));
  ASSERT_EQ(VirtualQuery(bytes + 2 * page, &mbi, sizeof mbi), sizeof mbi);
  // An unmapped page still gives a successful query; it is the state that says free, and the type
  // is 0.
  EXPECT_EQ(mbi.State, MEM_FREE);
  EXPECT_EQ(mbi.Type, 0u);
  munmap(p, static_cast<size_t>(page) * 2);

  EXPECT_EQ(VirtualQuery(reinterpret_cast<const void*>(&answer), &mbi, 28), 0u); // the 32-bit size is too small here
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  // The shift gives 0xFFFF000000000000, far above the addresses a user process can have.
  EXPECT_EQ(VirtualQuery(reinterpret_cast<const void*>(~uintptr_t(0) << 48), &mbi, sizeof mbi), 0u);
}

TEST(Files, TempPath) {
  const char* old = getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned; afterwards old is only tested
  // for null.
  std::string saved = old ? old : "";
  char base[] = "/tmp/zelk-temp-path-XXXXXX";
  // mkdtemp replaces the X characters in place, so base has to be a writable array.
  ASSERT_NE(mkdtemp(base), nullptr);
  setenv("TMPDIR", base, 1);
  const std::string expected = std::string(base) + "/zelk-" + std::to_string(geteuid()) + "/";
  char buf[MAX_PATH];
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), expected.size());
  EXPECT_EQ(buf, expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // When the buffer is too small the result includes the NUL, while on success it does not, so a
  // result above the buffer size means failure.
  EXPECT_EQ(GetTempPathA(5, buf), expected.size() + 1); // the size needed, with the NUL

  // A directory others may write, or a link in its place, is refused.
  chmod(expected.c_str(), 0777);
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  rmdir(expected.c_str());
  // The trailing slash is cut off because the link itself must take the directory's name; the
  // unlink below needs the same form.
  ASSERT_EQ(symlink("/tmp", expected.substr(0, expected.size() - 1).c_str()), 0);
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 0u);
  unlink(expected.substr(0, expected.size() - 1).c_str());
  // rmdir removes only an empty directory, so the link has to go first.
  rmdir(base);
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}
