/*
 * Holds one DIA session in a function-local static and renders functions found in it as hex
 * prototypes. Opening also publishes the session in dia_session and closing withdraws it, so a
 * lookup belongs between the two. A lookup passes the first matching function's type and scope
 * symbols to DIA::BuildType and reports failure as text in angle brackets.
 */
#include "dia_road.h"

#include <algorithm>

#include "dia/build_type.h"
#include "dia/com_holders.h"
#include "dia/state/loader_state.h"
#include "dia/symbol_lookups.h"
#include "tests/support/hex_text.h"
#include "win32/text.h"

namespace dbghelp_build_test {
using test_support::hex;

namespace {
struct dia_road_t {
  com_ptr_holder_t<IDiaDataSource> source;
  com_ptr_holder_t<IDiaSession> session;
  com_ptr_holder_t<IDiaSymbol> global;
  bool com = false;
};
dia_road_t& road() {
  static dia_road_t state;
  return state;
}
} // namespace

bool open_dia_session(const std::string& pdb_path) {
  dia_road_t& r = road();
  // S_FALSE (1) means COM was already initialised on this thread and still needs a matching
  // CoUninitialize, so only negative results fail here. The flag is set at once so that closing
  // balances the call even when a later step fails.
  if (CoInitialize(nullptr) < 0) return false;
  r.com = true;
  if (r.source.CoCreateInstance(CLSID_DiaSource) != S_OK) return false;
  const std::u16string path = win32::utf16_from_utf8(pdb_path);
  if (r.source->loadDataFromPdb(path.c_str()) != S_OK) return false;
  if (r.source->openSession(&r.session) != S_OK) return false;
  dia_session = r.session;
  return r.session->get_globalScope(&r.global) == S_OK;
}

void close_dia_session() {
  dia_road_t& r = road();
  dia_session = nullptr;
  // The interfaces go before CoUninitialize, which may unload the library that implements them.
  r.global.Release();
  r.session.Release();
  r.source.Release();
  if (r.com) CoUninitialize();
  r.com = false;
}

std::string dia_prototype(const std::u16string& name, const std::u16string& dropped) {
  dia_road_t& r = road();
  com_ptr_holder_t<IDiaEnumSymbols> list;
  if (!r.global || r.global->findChildren(SymTagFunction, name.c_str(), nsNone, &list) != S_OK || !list)
    return "<no symbol>";
  com_ptr_holder_t<IDiaSymbol> function;
  ULONG fetched = 0;
  if (list->Next(1, &function, &fetched) != S_OK || !function) return "<no symbol>";
  com_ptr_holder_t<IDiaSymbol> type;
  function->get_type(&type);
  DWORD rva = 0;
  function->get_relativeVirtualAddress(&rva);
  DIA::scope_symbols_t scopes;
  bool have_scopes = DIA::GetScopeSymbols(rva, scopes);
  if (!dropped.empty()) {
    // Only the first symbol of that name is erased; the others keep their order.
    const auto gone = std::find_if(scopes.begin(), scopes.end(), [&](const DIA::scope_symbol_t& s) {
      return s.data_record.name.to_string() == win32::utf8_from_utf16(dropped);
    });
    if (gone == scopes.end()) return "<no " + win32::utf8_from_utf16(dropped) + ">";
    scopes.erase(gone);
  }
  type_string_t bytes;
  fields_string_t fields;
  try {
    if (!DIA::BuildType(type, bytes, &fields, have_scopes ? &scopes : nullptr, false)) return "<nothing>";
  } catch (const std::exception&) {
    return "<not convertible>";
  }
  return hex(bytes) + " | " + hex(fields);
}

} // namespace dbghelp_build_test
