/*
 * Replaces DbgHelp.dll and ImageHlp.dll with functions that log their calls and answer from one
 * shared configuration. A test fills in config, calls install to register the two libraries, and
 * then runs the loader, which finds these functions as ordinary exports. Each result is read from
 * config at the time of the call, but the set of exported names is fixed by install. The calls
 * list then shows the order and arguments of what the loader did, and uninstall puts everything
 * back for the next test.
 */
#include "fake_dbghelp.h"

#include <cstring>
#include <memory>

#include "dbghelp/binding.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/wait_box.h"
#include "win32/errors.h"
#include "win32/modules.h"
#include "zelk/ui_script.h"

namespace fake {

// Shared by all the functions below and reset by uninstall, so settings do not carry over into the
// next test.
config_t config;
// One line of text per logged call, in call order. The tests compare these texts, so a change of
// format here changes what they must expect.
std::vector<std::string> calls;

namespace {

// Upper-case digits without leading zeros, so the same value looks the same whether it came in as
// 32 or 64 bits: 4096 is 0x1000 and 0 is 0x0.
std::string hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// What the clean-ups must have done before the module goes: the state when it is unloaded.
std::string state() {
  // Starts with a space because it is appended straight to the text of a call. Only whether the
  // guards are empty is recorded, so the text does not depend on type indexes.
  return " boxes=" + std::to_string(wait_box_depth) +
         " guards=" + (type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty() ? "empty" : "set") +
         " warnings=" + std::to_string(zelk::ui::warnings().size());
}

DWORD SymSetOptions(DWORD options) {
  calls.push_back("SymSetOptions(" + hex(options) + ")");
  return options;
}
BOOL SymInitialize(HANDLE process, LPCSTR path, BOOL invade) {
  // The handle is compared and not printed, as its value says nothing to a reader; only a wrong
  // one shows up in the log.
  calls.push_back("SymInitialize(" + std::string(path ? path : "NULL") + ", " + std::to_string(invade) +
                  (process == ImageHlp::fake_process_handle ? ")" : ", other process)"));
  // The last error is set on failure only. After a success the loader sees whatever was there
  // before, as with the real library.
  if (!config.initialize) SetLastError(config.initialize_error);
  return config.initialize;
}
// Shared by the 64-bit and the old entry point, which differ only in the logged name. The call is
// logged before the refusal is decided, so failed attempts appear too and a test can follow the
// loader from one image to the next.
DWORD64 load(const char* name, LPCSTR image, DWORD64 base, DWORD size) {
  calls.push_back(std::string(name) + "(" + (image ? image : "NULL") + ", " + hex(base) + ", " + hex(size) + ")");
  if (image && config.refused_images.count(image)) {
    SetLastError(config.load_error);
    return 0;
  }
  // A loaded_base of 0 means that the module lands where it was asked to; any other value imitates
  // a module placed elsewhere.
  return config.loaded_base ? config.loaded_base : base;
}
DWORD64 SymLoadModule64(HANDLE, HANDLE, LPCSTR image, LPCSTR, DWORD64 base, DWORD size) {
  return load("SymLoadModule64", image, base, size);
}
DWORD SymLoadModule(HANDLE, HANDLE, LPCSTR image, LPCSTR, DWORD base, DWORD size) {
  // The old interface has 32-bit addresses, so the upper half of a configured base is dropped
  // here.
  return static_cast<DWORD>(load("SymLoadModule", image, base, size));
}
BOOL SymUnloadModule64(HANDLE, DWORD64 base) {
  // The state is recorded now because it must already be right: wait boxes closed and guards
  // emptied before the module goes.
  calls.push_back("SymUnloadModule64(" + hex(base) + ")" + state());
  if (!config.unload) SetLastError(126);
  return config.unload;
}
BOOL SymUnloadModule(HANDLE, DWORD base) {
  calls.push_back("SymUnloadModule(" + hex(base) + ")" + state());
  if (!config.unload) SetLastError(126);
  return config.unload;
}
BOOL SymCleanup(HANDLE) {
  calls.push_back(std::string("SymCleanup()") + state());
  if (!config.cleanup) SetLastError(config.cleanup_error);
  return config.cleanup;
}
// Serves two uses, told apart by the base. A module's own base stands for the enumeration of its
// symbols, where a hook acts in place of the rows. Base 0 stands for the symbols of the current
// scope, which are passed to the callback.
BOOL SymEnumSymbols(HANDLE, ULONG64 base, LPCSTR mask, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  calls.push_back("SymEnumSymbols(" + hex(base) + ", " + (mask ? mask : "NULL") + ")");
  if (base != 0) {
    // The hook runs before the result is read, so it can still change what this call returns.
    if (config.during_symbols) config.during_symbols();
    // Fails without giving a reason, so the loader has to cope with a failure whose last error is
    // 0.
    if (!config.enumerate_symbols) SetLastError(0);
    return config.enumerate_symbols;
  }
  for (const scope_entry_t& entry : config.scope) {
    // A fresh buffer per symbol, as DbgHelp hands out.
    std::vector<char> buffer(sizeof(SYMBOL_INFO) + 2000);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    // The order matters: Name lies inside SYMBOL_INFO, so copying the record after the name would
    // overwrite the start of it. The name runs on into the 2000 spare bytes, and the extra byte
    // copied is its terminator.
    std::memcpy(info, &entry.info, sizeof entry.info);
    std::memcpy(info->Name, entry.name.c_str(), entry.name.size() + 1);
    info->MaxNameLen = 2000;
    // A callback that returns FALSE ends the enumeration, and the enumeration itself then returns
    // FALSE as well.
    if (!callback(info, entry.symbol_size, context)) return FALSE;
  }
  return TRUE;
}
// The callback is not used: a test that needs types does the work in the during_types hook, which
// runs while the loader is inside the enumeration.
BOOL SymEnumTypes(HANDLE, ULONG64 base, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID) {
  calls.push_back("SymEnumTypes(" + hex(base) + ")" + state());
  if (config.during_types) config.during_types();
  if (!config.enumerate_types) SetLastError(config.enumerate_types_error);
  return config.enumerate_types;
}
BOOL SymEnumLines(HANDLE, ULONG64 base, LPCSTR, LPCSTR, PSYM_ENUMLINES_CALLBACK callback, PVOID context) {
  calls.push_back("SymEnumLines(" + hex(base) + ")");
  // Each record is a copy, so a callback that writes to it cannot alter the configuration.
  for (SRCCODEINFO line : config.lines)
    if (!callback(&line, context)) return FALSE;
  return config.enumerate_lines;
}
BOOL SymSetContext(HANDLE, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT) {
  // A null frame is logged as all ones, which keeps it apart from a frame at address 0.
  calls.push_back("SymSetContext(" + hex(frame ? frame->InstructionOffset : ~0ull) + ")");
  if (!config.set_context) SetLastError(config.set_context_error);
  return config.set_context;
}
BOOL SymGetScope(HANDLE, ULONG64 base, DWORD index, PSYMBOL_INFO symbol) {
  calls.push_back("SymGetScope(" + hex(base) + ", " + std::to_string(index) + ")");
  // A setting of 0 means that no scope can be found. Otherwise the index is added, so each symbol
  // gets a scope of its own: a setting of 100 gives 107 for index 7.
  if (!config.scope_result_for_index) return FALSE;
  symbol->Scope = config.scope_result_for_index + index;
  return TRUE;
}
BOOL SymGetSourceFileChecksum(HANDLE, ULONG64, LPCSTR file, DWORD* type, BYTE* checksum, DWORD size,
                              DWORD* written) {
  const auto found = config.checksums.find(file);
  if (found == config.checksums.end()) return FALSE;
  *type = found->second.first;
  *written = static_cast<DWORD>(std::min<std::size_t>(size, found->second.second.size()));
  // At most size bytes are copied, and the number copied is reported: a 16-byte checksum in an
  // 8-byte buffer gives 8 bytes and still TRUE.
  std::memcpy(checksum, found->second.second.data(), *written);
  return TRUE;
}
BOOL SymEnumerateSymbols(HANDLE, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback, PVOID context) {
  calls.push_back("SymEnumerateSymbols(" + hex(base) + ")");
  // The callback's answer is not looked at here, so every configured row is delivered.
  for (const legacy_symbol_t& symbol : config.legacy_symbols) callback(symbol.name.c_str(), symbol.address, 0, context);
  if (!config.legacy_enumerate) SetLastError(13);
  return config.legacy_enumerate;
}
// Gives SymFromName and SymGetModuleInfo an address to be found under. It takes no parameters, so
// it suits a lookup and not a call with arguments.
BOOL unused() { return FALSE; }
LPAPI_VERSION ImagehlpApiVersion() { return const_cast<LPAPI_VERSION>(config.api_version); }

// Keeps the order of the entries and drops those whose exact name is in lacks, which is how a
// library without certain functions is imitated.
std::vector<win32::named_function_t> table(std::initializer_list<win32::named_function_t> all,
                                           const std::set<std::string>& lacks) {
  std::vector<win32::named_function_t> kept;
  for (const auto& f : all)
    if (!lacks.count(f.name)) kept.push_back(f);
  return kept;
}

// register_library takes an initializer list: spell out the kept entries through a fixed list.
void register_table(const char* name, const std::vector<win32::named_function_t>& functions) {
  std::vector<win32::named_function_t> padded = functions;
  // The list below always has 24 places, so shorter tables are filled up with null entries.
  // DbgHelp uses at most 13 and ImageHlp 7. A table with more than 24 entries would be cut here
  // without notice.
  padded.resize(24, win32::named_function_t{nullptr, nullptr});
  const auto* f = padded.data();
  win32::register_library(name, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                                 f[12], f[13], f[14], f[15], f[16], f[17], f[18], f[19], f[20], f[21], f[22], f[23]});
}

} // namespace

// SymInitialize, SymSetOptions and SymCleanup are the same functions in both libraries, so their
// log lines do not tell which one was bound. The load, unload and symbol enumeration calls do, by
// their names.
void install() {
  using win32::as_farproc;
  if (config.dbghelp) {
    auto functions = table(
        {
            {"SymSetOptions", as_farproc(&SymSetOptions)},
            {"SymInitialize", as_farproc(&SymInitialize)},
            {"SymLoadModule64", as_farproc(&SymLoadModule64)},
            {"SymEnumSymbols", as_farproc(&SymEnumSymbols)},
            {"SymEnumTypes", as_farproc(&SymEnumTypes)},
            {"SymUnloadModule64", as_farproc(&SymUnloadModule64)},
            {"SymCleanup", as_farproc(&SymCleanup)},
            {"SymEnumLines", as_farproc(&SymEnumLines)},
            {"SymSetContext", as_farproc(&SymSetContext)},
            {"SymGetScope", as_farproc(&SymGetScope)},
            {"SymGetSourceFileChecksum", as_farproc(&SymGetSourceFileChecksum)},
            {"SymFromName", as_farproc(&unused)},
            {"ImagehlpApiVersion", as_farproc(&ImagehlpApiVersion)},
        },
        config.dbghelp_lacks);
    register_table("DbgHelp.dll", functions);
  } else {
    // An absent library is switched off explicitly and not just left unregistered, and uninstall
    // has to switch it on again.
    win32_set_library_disabled("DbgHelp.dll", true);
  }
  if (config.imagehlp) {
    auto functions = table(
        {
            {"SymLoadModule", as_farproc(&SymLoadModule)},
            {"SymEnumerateSymbols", as_farproc(&SymEnumerateSymbols)},
            {"SymGetModuleInfo", as_farproc(&unused)},
            {"SymInitialize", as_farproc(&SymInitialize)},
            {"SymSetOptions", as_farproc(&SymSetOptions)},
            {"SymUnloadModule", as_farproc(&SymUnloadModule)},
            {"SymCleanup", as_farproc(&SymCleanup)},
        },
        config.imagehlp_lacks);
    register_table("ImageHlp.dll", functions);
  } else {
    win32_set_library_disabled("ImageHlp.dll", true);
  }
}

// Undoes both branches of install for both libraries without looking at config, which the test may
// have changed since.
void uninstall() {
  win32::unregister_library("DbgHelp.dll");
  win32::unregister_library("ImageHlp.dll");
  win32_set_library_disabled("DbgHelp.dll", false);
  win32_set_library_disabled("ImageHlp.dll", false);
  config = config_t{};
  calls.clear();
}

SRCCODEINFO line_record(const std::string& file, DWORD line, DWORD64 address) {
  SRCCODEINFO record{};
  record.SizeOfStruct = sizeof record;
  // The record starts zeroed and the last byte is never written, so a file name that is too long
  // is cut but still ends in a zero.
  std::strncpy(record.FileName, file.c_str(), sizeof record.FileName - 1);
  record.LineNumber = line;
  record.Address = address;
  return record;
}

// The name is kept beside the record, with only its length inside, because SYMBOL_INFO has no room
// for it. SymEnumSymbols joins the two in a larger buffer for each callback.
scope_entry_t scope_symbol(const std::string& name, ULONG index, ULONG size, ULONG flags) {
  scope_entry_t entry{};
  entry.info.SizeOfStruct = sizeof(SYMBOL_INFO);
  entry.info.Index = index;
  entry.info.Size = size;
  entry.info.Flags = flags;
  entry.info.Tag = SymTagData;
  entry.info.NameLen = static_cast<ULONG>(name.size());
  entry.name = name;
  return entry;
}

} // namespace fake
