// DbgHelp's scope context: moving it to a function and collecting that scope's parameters
// and locals, and putting it back to the global scope.
#include "dbghelp/scope_symbols.h"

#include <cstring>

#include "dbghelp/binding.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/ui_requests.h"
#include "win32/errors.h"

namespace ImageHlp {

void ResetContext() {
  if (!pSymSetContext) return;
  IMAGEHLP_STACK_FRAME frame{};
  pSymSetContext(fake_process_handle, &frame, nullptr);
}

bool GetScopeSymbols(uint64_t address, scope_symbols_t& symbols) {
  if (!pSymSetContext || !pSymEnumSymbols || address == 0) return false;
  symbols.clear();
  IMAGEHLP_STACK_FRAME frame{};
  frame.InstructionOffset = address;
  // A context already at this address is refused with no error (the linker may fold several
  // functions into one body): the scope wanted is the one set.
  if (!pSymSetContext(fake_process_handle, &frame, nullptr) && GetLastError() != ERROR_SUCCESS) return false;
  // Base 0 and no mask: the symbols of the scope just set.
  if (!pSymEnumSymbols(fake_process_handle, 0, nullptr, EnumScopeCallback, &symbols)) return false;
  return !symbols.empty();
}

BOOL EnumScopeCallback(PSYMBOL_INFO info, ULONG symbol_size, PVOID context) {
  if (!info) return FALSE;
  if (user_cancelled()) return FALSE;
  if (!context) return FALSE;
  if (info->Size == 0) info->Size = symbol_size;
  scope_symbol_t record;
  std::memcpy(&record.info, info, sizeof record.info);
  record.name = info->Name;
  record.info.Name[0] = 0;
  if (pSymGetScope && pSymGetScope(fake_process_handle, module_base, info->Index, info))
    record.info.Scope = info->Scope;
  static_cast<scope_symbols_t*>(context)->push_back(std::move(record));
  return TRUE;
}

} // namespace ImageHlp
