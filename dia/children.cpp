/*
 * Enumerates the children of a symbol, one at a time, for the type conversions and layout passes.
 * find drops the previous enumeration, asks the engine for a new one and reads its count; next
 * then walks it until the engine stops answering S_OK.
 */
#include "dia/children.h"

#include "dia/kept_conversions.h"
#include "plugin/glue/processor_fault.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/se_exception.h"

namespace DIA {

children_t::children_t(const com_ptr_holder_t<IDiaSymbol>& parent, uint32_t symtag, const OLECHAR* name,
                       DWORD compare_flags) {
  find(parent, symtag, name, compare_flags);
}

bool children_t::find(const com_ptr_holder_t<IDiaSymbol>& parent, uint32_t symtag, const OLECHAR* name,
                      DWORD compare_flags) {
  enum_symbols.Release();
  child_count = 0;
  if (!parent) return false;
  const char* operation = "IDiaSymbol::findChildren";
  try {
    HRESULT hr = parent->findChildren(static_cast<enum SymTagEnum>(symtag), name, compare_flags, &enum_symbols);
    if (FAILED(hr)) {
      // Raises the count that conversion_watch_t compares, so a conversion during which an error
      // was shown is not kept.
      NoteConversionSideEffect();
      report_hresult_error(operation, hr);
      // Ends in the catch-all below, which turns it into false; callers do not see this exception.
      throw fmt_exception("%s(...) returned %08lX", operation, static_cast<uint32_t>(hr));
    }
    if (hr != S_OK) return false;
    operation = "IDiaEnumSymbols::get_Count";
    if (!enum_symbols) return false;
    hr = enum_symbols->get_Count(&child_count);
    if (FAILED(hr)) {
      NoteConversionSideEffect();
      report_hresult_error(operation, hr);
    }
    // An S_FALSE answer lands here too, unreported; the enumerator stays usable, but a test for
    // child_count > 0 fails.
    if (hr != S_OK) child_count = -1;
    return static_cast<bool>(enum_symbols);
  } catch (const se_exception& fault) {
    // Not an empty enumeration: a fault inside the engine ends the load.
    enum_symbols.Detach();
    child_count = 0;
    NoteConversionSideEffect();
    report_processor_fault(operation, fault);
    throw;
  } catch (...) {
    enum_symbols.Release();
    child_count = 0;
    return false;
  }
}

bool children_t::next(com_ptr_holder_t<IDiaSymbol>& child) {
  child.Release();
  if (!enum_symbols) return false;
  ULONG fetched = 0;
  return enum_symbols->Next(1, &child, &fetched) == S_OK;
}

} // namespace DIA
