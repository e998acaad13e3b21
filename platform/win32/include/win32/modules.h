// Modules: handles, names and information, run-time loading by name, memory queries and the
// version blocks of files.
//
// An HMODULE is the address at which the module's image starts (its ELF header), as on
// Windows; GetModuleHandleA(NULL) is the executable's. LoadLibraryA knows only our own
// libraries, by their Windows names (case-insensitive, ".dll" optional): "DbgHelp.dll" ->
// libzelk_dbghelp.so and "ImageHlp.dll" -> libzelk_imagehlp.so in the directory of
// libzelk_win32.so; "kernel32.dll" (and the other system names this layer stands for:
// "ole32", "oleaut32", "psapi", "version") -> libzelk_win32.so itself; plus the tables of
// named functions registered with win32_register_library. Any other name, a disabled one or a
// missing file fails with ERROR_MOD_NOT_FOUND; GetProcAddress finds only what the module itself
// exports, else ERROR_PROC_NOT_FOUND.
//
// Version blocks: a library carries its file version in the section ".zelk_version", put there
// by ZELK_FILE_VERSION(major, minor, build, revision) in one of its source files. The section
// holds a VS_VERSIONINFO block as Windows lays it out (key "VS_VERSION_INFO", then the 52-byte
// VS_FIXEDFILEINFO); GetFileVersionInfoA reads it from the file on disk and VerQueryValueA(
// block, "\\") finds the fixed part.
#pragma once

#include "win32/types.h"

#include <initializer_list>
#include <string_view>

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

typedef BOOL (*PFN_GetModuleHandleExA)(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);

// GetModuleInformation. Pointer fields are pointer-wide in this 64-bit process: pass
// sizeof(MODULEINFO), not the 12 bytes of 32-bit Windows.
struct MODULEINFO {
  LPVOID lpBaseOfDll;
  DWORD SizeOfImage;
  LPVOID EntryPoint;
};
typedef MODULEINFO* LPMODULEINFO;

// VirtualQuery. The fields of 32-bit Windows in their order; pointer fields are pointer-wide
// here, so the structure is sizeof(MEMORY_BASIC_INFORMATION) bytes, not 28: compare
// VirtualQuery's result with sizeof.
struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;     // the page range the answer describes
  PVOID AllocationBase;  // the start of the image (or mapping) the range belongs to
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;           // MEM_COMMIT or MEM_FREE
  DWORD Protect;
  DWORD Type;            // MEM_IMAGE, MEM_MAPPED or MEM_PRIVATE; 0 when free
};
typedef MEMORY_BASIC_INFORMATION* PMEMORY_BASIC_INFORMATION;

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_FREE = 0x10000;
constexpr DWORD MEM_PRIVATE = 0x20000;
constexpr DWORD MEM_MAPPED = 0x40000;
constexpr DWORD MEM_IMAGE = 0x1000000;

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;

// The fixed part of a version block: 13 DWORDs.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature; // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004u;
constexpr DWORD VFT_APP = 1, VFT_DLL = 2;

extern "C" {
WIN32_API HMODULE GetModuleHandleA(LPCSTR name);
// Also found at run time: GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetModuleHandleExA").
// FROM_ADDRESS gives the module whose image holds the address; references are not counted.
WIN32_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);
// The module's path; NULL is the executable. Returns its length; when the buffer is too small,
// size-1 characters, a NUL, the result size and ERROR_INSUFFICIENT_BUFFER; 0 for no module.
WIN32_API DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// Base, image size and entry point from the ELF program headers (EntryPoint null when the
// image has none). The process must be GetCurrentProcess().
WIN32_API BOOL GetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info, DWORD size);
WIN32_API BOOL DisableThreadLibraryCalls(HMODULE module);
WIN32_API HANDLE GetCurrentProcess();
WIN32_API DWORD GetCurrentProcessId();
WIN32_API DWORD GetCurrentThreadId();

WIN32_API HMODULE LoadLibraryA(LPCSTR name);
WIN32_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
WIN32_API BOOL FreeLibrary(HMODULE module);

// Describes the pages around address from the process's mappings. Returns the bytes written
// (sizeof(MEMORY_BASIC_INFORMATION)), or 0 with ERROR_INVALID_PARAMETER/ERROR_BAD_LENGTH.
WIN32_API SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size);

// The size of the file's version block (0 with an error when it has none); handle gets 0.
WIN32_API DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
WIN32_API BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID block);
// Only the root "\\" is answered: a pointer into the block at its VS_FIXEDFILEINFO.
WIN32_API BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);

// Switches a library name off (zelk's --no-dbghelp / --no-imagehlp): LoadLibraryA then fails
// with ERROR_MOD_NOT_FOUND as for a library that is not there. The name as LoadLibraryA takes it.
WIN32_API void win32_set_library_disabled(LPCSTR name, bool disabled);
}

namespace win32 {

struct named_function_t {
  const char* name;
  FARPROC function;
};

// Registers an in-process library: LoadLibraryA(name) then gives a handle whose
// GetProcAddress answers from the table (copied). Registering a name again replaces its table;
// handles already given out see the new one. Names compare case-insensitively, ".dll" optional.
WIN32_API void register_library(std::string_view name, std::initializer_list<named_function_t> functions);
WIN32_API void unregister_library(std::string_view name);
// Maps a library name to a shared-library file (tests, other tools); an empty path removes it.
WIN32_API void register_library_file(std::string_view name, std::string_view path);

// The directory of libzelk_win32.so, where our own libraries are looked for (with a final '/').
WIN32_API const char* own_library_directory();

template <typename F>
FARPROC as_farproc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

} // namespace win32

// The version block of a library, in the section GetFileVersionInfoA reads.
namespace win32::detail {
struct version_block_t {
  WORD wLength;
  WORD wValueLength;
  WORD wType;
  char16_t szKey[16]; // "VS_VERSION_INFO" and its NUL
  WORD padding;       // to 32-bit alignment
  VS_FIXEDFILEINFO value;
};
static_assert(sizeof(version_block_t) == 92);
static_assert(offsetof(version_block_t, value) == 40);
constexpr version_block_t make_version_block(WORD major, WORD minor, WORD build, WORD revision, DWORD type) {
  DWORD ms = (DWORD(major) << 16) | minor, ls = (DWORD(build) << 16) | revision;
  return {sizeof(version_block_t), sizeof(VS_FIXEDFILEINFO), 0, u"VS_VERSION_INFO", 0,
          {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, 0x3F, 0, VOS_NT_WINDOWS32, type, 0, 0, 0}};
}
} // namespace win32::detail

#define ZELK_FILE_VERSION(major, minor, build, revision)                                               \
  extern "C" __attribute__((section(".zelk_version"), used, visibility("hidden")))                     \
  const ::win32::detail::version_block_t zelk_file_version_block =                                     \
      ::win32::detail::make_version_block(major, minor, build, revision, VFT_DLL)
