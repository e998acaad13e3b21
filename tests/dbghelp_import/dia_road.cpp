/*
 * Reads a PDB through DIA and imports its types in three steps: gather the records from the global
 * scope, sort them, then collect and create them. The global dia_session is set for the whole of
 * that work.
 */
#include "dia_road.h"

#include <algorithm>
#include <vector>

#include "dia/com_holders.h"
#include "dia/dia_symbol.h"
#include "dia/state/loader_state.h"
#include "dia/types_container.h"
#include "win32/text.h"

namespace dbghelp_import_test {

bool import_through_dia(const std::string& pdb_path) {
  if (CoInitialize(nullptr) < 0) return false;
  bool ok = false;
  {
    // The holders sit in an inner block so that they are destroyed before CoUninitialize runs.
    com_ptr_holder_t<IDiaDataSource> source;
    com_ptr_holder_t<IDiaSession> session;
    com_ptr_holder_t<IDiaSymbol> global;
    const std::u16string path = win32::utf16_from_utf8(pdb_path);
    if (source.CoCreateInstance(CLSID_DiaSource) == S_OK && source->loadDataFromPdb(path.c_str()) == S_OK &&
        source->openSession(&session) == S_OK && session->get_globalScope(&global) == S_OK) {
      dia_session = session;
      // In the order of the type indexes, as DbgHelp enumerates them: which of two
      // enumerations with a constant of the same name comes first decides which keeps it.
      std::vector<DIA::DiaSymbol> records;
      for (enum SymTagEnum tag : {SymTagUDT, SymTagEnum, SymTagTypedef}) {
        com_ptr_holder_t<IDiaEnumSymbols> list;
        // A tag whose query fails is passed over, and the other tags are still imported.
        if (global->findChildren(tag, nullptr, nsNone, &list) != S_OK || !list) continue;
        com_ptr_holder_t<IDiaSymbol> child;
        ULONG fetched = 0;
        while (list->Next(1, &child, &fetched) == S_OK) {
          const DIA::DiaSymbol record(child);
          if (record.classParentId == 0) records.push_back(record);
        }
      }
      std::sort(records.begin(), records.end(),
                [](const DIA::DiaSymbol& a, const DIA::DiaSymbol& b) { return a.symIndexId < b.symIndexId; });
      DIA::types_t types;
      for (const DIA::DiaSymbol& record : records) DIA::CollectType(types, record);
      DIA::CreateTypes(types);
      types.clear();
      // Cleared inside the block, so that the global no longer refers to the session when COM
      // shuts down.
      dia_session = nullptr;
      ok = true;
    }
  }
  CoUninitialize();
  return ok;
}

} // namespace dbghelp_import_test
