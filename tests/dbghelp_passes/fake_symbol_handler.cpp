/*
 * Plays back hand-made symbol lists through the DbgHelp entry pointers and records the calls made.
 * The free functions reach the test's lists through the static `current`, so one handler serves at
 * a time and must outlive the calls. Options and context set earlier decide what a later
 * enumeration lists.
 */
#include "fake_symbol_handler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbghelp/binding.h"
#include "win32/errors.h"

namespace passes_test {

fake_symbol_handler* fake_symbol_handler::current = nullptr;

namespace {

// Each symbol in a fresh buffer, as DbgHelp hands them out.
BOOL list(const std::vector<fake_symbol>& symbols, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  for (const fake_symbol& s : symbols) {
    const ULONG max_name = 2000;
    // Eight-byte elements keep the structure aligned; with 88 bytes of SYMBOL_INFO, 2088 / 8 + 1
    // gives 262 zeroed elements, so fields not set below read as 0.
    std::vector<uint64_t> buffer((sizeof(SYMBOL_INFO) + max_name) / 8 + 1);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = max_name;
    info->TypeIndex = s.type_index;
    info->Size = s.size;
    info->Flags = s.flags;
    info->Address = s.address;
    info->Register = s.reg;
    info->Tag = s.tag;
    info->NameLen = static_cast<ULONG>(s.name.size());
    std::memcpy(info->Name, s.name.c_str(), s.name.size() + 1);
    // A callback that stops early still counts as success; only a listed failure returns FALSE.
    if (!callback(info, s.callback_size, context)) return TRUE;
  }
  return TRUE;
}

DWORD fake_set_options(DWORD options) {
  fake_symbol_handler::current->options_set.push_back(options);
  fake_symbol_handler::current->options = options;
  return options;
}

BOOL fake_set_context(HANDLE, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT) {
  fake_symbol_handler& h = *fake_symbol_handler::current;
  h.context = frame ? frame->InstructionOffset : 0;
  h.contexts_set.push_back(h.context);
  return TRUE;
}

BOOL fake_enum_symbols(HANDLE, ULONG64 base, LPCSTR, PSYM_ENUMERATESYMBOLS_CALLBACK callback, PVOID context) {
  fake_symbol_handler& h = *fake_symbol_handler::current;
  // Base 0 asks for the scope set last; an address without an entry lists nothing and succeeds.
  if (base == 0) {
    auto found = h.scopes.find(h.context);
    return found == h.scopes.end() ? TRUE : list(found->second, callback, context);
  }
  // Counted before the failure check, so failing enumerations also use up a number and record
  // their base.
  const int number = h.module_enumerations++;
  h.module_bases.push_back(base);
  if (std::find(h.failing_enumerations.begin(), h.failing_enumerations.end(), number) !=
      h.failing_enumerations.end()) {
    SetLastError(h.failure_error);
    return FALSE;
  }
  // Options 0x4010 include SYMOPT_PUBLICS_ONLY and list `publics`; 0x10 lists `all`.
  return list((h.options & SYMOPT_PUBLICS_ONLY) ? h.publics : h.all, callback, context);
}

} // namespace

fake_symbol_handler::fake_symbol_handler() {
  current = this;
  ImageHlp::pSymSetOptions = fake_set_options;
  ImageHlp::pSymSetContext = fake_set_context;
  ImageHlp::pSymEnumSymbols = fake_enum_symbols;
  ImageHlp::pSymGetScope = nullptr;
  ImageHlp::pSymGetSourceFileChecksum = nullptr;
  ImageHlp::pSymGetTypeInfo = nullptr;
  ImageHlp::pSymGetTypeInfoEx = nullptr;
}

fake_symbol_handler::~fake_symbol_handler() {
  ImageHlp::pSymSetOptions = nullptr;
  ImageHlp::pSymSetContext = nullptr;
  ImageHlp::pSymEnumSymbols = nullptr;
  current = nullptr;
}

} // namespace passes_test
