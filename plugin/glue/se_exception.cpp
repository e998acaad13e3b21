/*
 * Turns a processor fault into a C++ exception whose one-line text is complete before it is
 * thrown. The constructor works in a fixed order: copy the fault record, find the module holding
 * the faulting address, recognise its headers, then build the text from the code name, the access
 * detail, the module with its address and, for 32-bit PE modules, the symbol. Later steps read the
 * fields that earlier ones set. A lookup that fails leaves its fields null or zero, so the text
 * gets shorter but the exception is still built.
 */
#include "plugin/glue/se_exception.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "dbghelp/dbghelp.h"
#include "plugin/glue/formatted_text.h"
#include "win32/modules.h"

namespace {

// Searched from front to back, so the order of the rows is free. The array size must follow their
// number: a spare slot would hold code 0 with a null name.
constexpr std::array<std::pair<DWORD, const char*>, 23> code_names = {{
    {0x40010005, "DBG_CONTROL_C"},
    {0x80000001, "EXCEPTION_GUARD_PAGE"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
}};

template <class T>
T read_at(const uint8_t* base, size_t offset) {
  // A byte copy, because a header field may lie at an unaligned address. The caller must know that
  // the bytes are mapped.
  T value;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

// Fields of the 32-bit PE headers.
constexpr uint16_t dos_signature = 0x5A4D;  // "MZ"
constexpr size_t dos_lfanew = 60;
constexpr uint32_t nt_signature = 0x4550;   // "PE\0\0"
// The optional header follows the 4-byte signature and the 20-byte file header.
constexpr size_t nt_optional_magic = 24;
constexpr uint16_t optional_magic_pe32 = 0x10B;
// Offsets 52 and 80 hold for PE32; PE32+ lays out its optional header differently, hence the magic
// check before they are used.
constexpr size_t nt_image_base = 24 + 28;
constexpr size_t nt_size_of_image = 24 + 56;

constexpr size_t max_symbol_name = 2000;

template <class F>
F entry(HMODULE library, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(library, name));
}

} // namespace

const char* module_base_name(const char* path) {
  if (!path || !*path) return nullptr;
  const char* backslash = std::strrchr(path, '\\');
  const char* slash = std::strrchr(path, '/');
  // An absent separator is null and the later one wins: "C:\bin/a.dll" gives "a.dll". A path that
  // ends in a separator gives an empty string, not null.
  const char* separator = std::max(backslash, slash);
  return separator ? separator + 1 : path;
}

const uint8_t* pe32_nt_headers(const uint8_t* image) {
  if (!image || read_at<uint16_t>(image, 0) != dos_signature) return nullptr;
  const uint8_t* nt = image + read_at<uint32_t>(image, dos_lfanew);
  if (read_at<uint32_t>(nt, 0) != nt_signature) return nullptr;
  // A 64-bit PE image is turned away here, so its nt_headers stays null although check_headers()
  // has set dos_header.
  if (read_at<uint16_t>(nt, nt_optional_magic) != optional_magic_pe32) return nullptr;
  return nt;
}

void se_exception::se_translator(unsigned int code, EXCEPTION_POINTERS* pointers) {
  if (!pointers) throw std::invalid_argument("se_exception::se_translator(...): _EXCEPTION_POINTERS* cannot be NULL!");
  throw se_exception(code, pointers);
}

se_exception::se_exception(unsigned int code, const EXCEPTION_POINTERS* pointers) {
  std::memset(&record, 0, sizeof record);
  std::memset(&context, 0, sizeof context);
  // The record's own code wins over the argument, which counts only when there is no record.
  if (pointers && pointers->ExceptionRecord) record = *pointers->ExceptionRecord;
  else record.ExceptionCode = code;
  if (pointers && pointers->ContextRecord) context = *pointers->ContextRecord;
  std::memset(module_path, 0, sizeof module_path);
  std::memset(source_file, 0, sizeof source_file);

  // find_module() sets the module that check_headers() reads, and it needs the record copied
  // above.
  find_module();
  check_headers();
  if (module && GetModuleFileNameA(module, module_path, sizeof module_path) == 0)
    std::memset(module_path, 0, sizeof module_path);
  // A path that fills the buffer may come back without a terminator.
  module_path[sizeof module_path - 1] = '\0';
  module_name = module_base_name(module_path);

  if (const char* name = exception_code_name())
    code_name = name;
  else
    assign_format(code_name, "EXCEPTION_%08lX", record.ExceptionCode);
  text = code_name;

  // For this code, parameter 0 tells the kind of access and parameter 1 the address, as in " (read
  // from 00000010 failed)".
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    const ULONG_PTR access = record.ExceptionInformation[0];
    const char* kind = access == EXCEPTION_READ_FAULT      ? "read from"
                       : access == EXCEPTION_EXECUTE_FAULT ? "execute at"
                                                           : "write to";
    append_format(text, " (%s %08lX failed)", kind, static_cast<uint32_t>(record.ExceptionInformation[1]));
  }

  uint64_t preferred_base = 0;
  uint32_t image_size = 0;
  const bool has_layout = image_layout(preferred_base, image_size);
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress));
  // Moves the address to where it would be had the image loaded at its preferred base: with a
  // preferred base of 10000000 and the module at 6F200000, 6F201234 becomes 10001234. The unsigned
  // subtraction may wrap, and adding the address wraps it back. Without a layout the text shows 0.
  const uint32_t rebased =
      has_layout ? static_cast<uint32_t>(preferred_base) - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module)) + address
                 : 0;
  append_format(text, " at %s:%08X", module_name ? module_name : "<unknown>", rebased);
  // DbgHelp reads the symbols of PE images only: for any other module (this plug-in's own ELF
  // image) nothing is loaded from inside the fault handler.
  if (has_layout && nt_headers) describe_symbol(rebased, preferred_base, image_size);
}

se_exception::se_exception(const se_exception& other)
    : std::exception(other), record(other.record), context(other.context), module(other.module),
      dos_header(other.dos_header), nt_headers(other.nt_headers), elf_header(other.elf_header),
      code_name(other.code_name), text(other.text), symbol_address(other.symbol_address),
      symbol_name(other.symbol_name), line_number(other.line_number) {
  std::memcpy(module_path, other.module_path, sizeof module_path);
  std::memcpy(source_file, other.source_file, sizeof source_file);
  // The name points into the object's own module_path, so copying the pointer would leave it in
  // the source object, which may be gone once the exception is caught. The offset is carried over
  // instead: 11 for "C:\Windows\a.dll".
  module_name = other.module_name ? module_path + (other.module_name - other.module_path) : nullptr;
}

const char* se_exception::exception_code_name() const {
  for (const auto& [code, name] : code_names)
    if (code == record.ExceptionCode) return name;
  // Null sends the constructor to the numeric form, such as EXCEPTION_E06D7363.
  return nullptr;
}

void se_exception::find_module() {
  // The lookup leaves the module's reference count alone: a reference taken for every fault
  // would keep the module loaded for good.
  const auto get_module_handle_ex =
      entry<PFN_GetModuleHandleExA>(GetModuleHandleA("kernel32.dll"), "GetModuleHandleExA");
  if (get_module_handle_ex &&
      get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record.ExceptionAddress), &module))
    return;
  // Cleared again after a failed call, so that each early return below means "no module".
  module = nullptr;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(record.ExceptionAddress, &info, sizeof info) != sizeof info) return;
  // Only committed image memory belongs to a mapped module; a fault in heap memory leaves the
  // module null.
  if (info.State != MEM_COMMIT || info.Type != MEM_IMAGE) return;
  MEMORY_BASIC_INFORMATION base_info;
  if (VirtualQuery(info.AllocationBase, &base_info, sizeof base_info) != sizeof base_info) return;
  // For a mapped image the allocation base is also its module handle.
  module = static_cast<HMODULE>(info.AllocationBase);
}

void se_exception::check_headers() {
  if (!module) return;
  const uint8_t* image = reinterpret_cast<const uint8_t*>(module);
  if (read_at<uint16_t>(image, 0) == dos_signature) {
    dos_header = image;
    nt_headers = pe32_nt_headers(image);
  } else if (std::memcmp(image, ELFMAG, SELFMAG) == 0 && image[EI_CLASS] == ELFCLASS64) {
    elf_header = image;
  }
}

bool se_exception::image_layout(uint64_t& preferred_base, uint32_t& image_size) const {
  // The outputs are written only on the paths that return true.
  if (nt_headers) {
    preferred_base = read_at<uint32_t>(nt_headers, nt_image_base);
    image_size = read_at<uint32_t>(nt_headers, nt_size_of_image);
    return true;
  }
  if (!elf_header) return false;
  // An ELF image's preferred base is the lowest address its loadable segments ask for.
  const auto header = read_at<Elf64_Ehdr>(elf_header, 0);
  // Starting values that any loadable segment replaces; with none, low stays above high and the
  // function returns false. Segments at 0x1040 (0x500 bytes) and 0x3010 (0x200 bytes) give low
  // 0x1000, rounded down to its page, high 0x3210 and size 0x2210.
  uint64_t low = UINT64_MAX, high = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Elf64_Phdr>(elf_header, header.e_phoff + size_t(i) * header.e_phentsize);
    if (segment.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, segment.p_vaddr & ~uint64_t(0xFFF));
    high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
  }
  if (low > high) return false;
  preferred_base = low;
  image_size = static_cast<uint32_t>(high - low);
  return true;
}

void se_exception::describe_symbol(uint32_t rebased, uint64_t preferred_base, uint32_t image_size) {
  const HMODULE library = LoadLibraryA("DbgHelp.dll");
  if (!library) return;
  const auto sym_initialize = entry<PFN_SymInitialize>(library, "SymInitialize");
  const auto sym_set_options = entry<PFN_SymSetOptions>(library, "SymSetOptions");
  const auto sym_load_module = entry<PFN_SymLoadModule64>(library, "SymLoadModule64");
  const auto sym_from_addr = entry<PFN_SymFromAddr>(library, "SymFromAddr");
  const auto sym_unload_module = entry<PFN_SymUnloadModule64>(library, "SymUnloadModule64");
  const auto sym_cleanup = entry<PFN_SymCleanup>(library, "SymCleanup");
  // These six are required. SymGetOptions and SymGetLineFromAddr64 are looked up apart, and
  // without them only the options' restoring or the line number is lost.
  if (!sym_initialize || !sym_set_options || !sym_load_module || !sym_from_addr || !sym_unload_module ||
      !sym_cleanup) {
    FreeLibrary(library);
    return;
  }
  const HANDLE process = GetCurrentProcess();
  if (!sym_initialize(process, nullptr, FALSE)) {
    FreeLibrary(library);
    return;
  }
  // The options are the process's: a fault during a DbgHelp load must not change the
  // loader's, so they are given back.
  const auto sym_get_options = entry<PFN_SymGetOptions>(library, "SymGetOptions");
  const DWORD saved_options = sym_get_options ? sym_get_options() : 0;
  // Set before the module is loaded, because line information is read only when asked for by then.
  sym_set_options(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);
  // The library goes last: the function pointers called before it point into its code.
  const auto restore_and_close = [&] {
    if (sym_get_options) sym_set_options(saved_options);
    sym_cleanup(process);
    FreeLibrary(library);
  };

  // Loading at the preferred base puts the symbols in the same address space as the rebased
  // address looked up below.
  const DWORD64 base = sym_load_module(process, nullptr, module_path, module_name, preferred_base, image_size);
  if (base == 0) {
    restore_and_close();
    return;
  }
  const DWORD64 address = rebased;
  {
    // SYMBOL_INFO already holds the first character of the name, hence the -1. The memory comes
    // from malloc, so free is its deleter.
    std::shared_ptr<SYMBOL_INFO> symbol(
        static_cast<SYMBOL_INFO*>(std::malloc(sizeof(SYMBOL_INFO) + max_symbol_name - 1)), std::free);
    DWORD64 displacement = 0;
    if (symbol) {
      symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol->MaxNameLen = max_symbol_name;
    }
    if (symbol && sym_from_addr(process, address, &displacement, symbol.get())) {
      symbol_address = static_cast<uint32_t>(symbol->Address);
      symbol_name = symbol->Name;
      append_format(text, " (%s+0x%I64X", symbol_name.c_str(), displacement);
      if (const auto line_from_addr = entry<PFN_SymGetLineFromAddr64>(library, "SymGetLineFromAddr64")) {
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD line_displacement = 0;
        if (line_from_addr(process, address, &line_displacement, &line)) {
          // The constructor zeroed the buffer, so leaving out its last byte keeps a long name
          // terminated.
          if (line.FileName) std::strncpy(source_file, line.FileName, sizeof source_file - 1);
          line_number = line.LineNumber;
          append_format(text, ", %s:%lu", line.FileName, line.LineNumber);
        }
      }
      // Closes the bracket with or without a line: " (Parse+0x1A)" or " (Parse+0x1A,
      // parse.cpp:42)".
      append_format(text, ")");
    }
    sym_unload_module(process, base);
  }
  restore_and_close();
}
