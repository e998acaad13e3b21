// IDiaEnumSymbols over a list of symbol ids.
#include "dia/collection.h"

namespace zelk::dia {

struct SymbolTraits {
  static HRESULT make(const EnginePtr& engine, uint32_t id, IDiaSymbol** out) {
    return engine->symbol(id, out);
  }
};

using SymbolCollection = Collection<IDiaEnumSymbols, IDiaSymbol, uint32_t, SymbolTraits>;

// The null table name makes find_interface refuse IID_IDiaTable, so this list is an enumerator
// only.
HRESULT make_symbol_enum(const EnginePtr& engine, std::vector<uint32_t> ids, IDiaEnumSymbols** out) {
  auto items = std::make_shared<const std::vector<uint32_t>>(std::move(ids));
  return SymbolCollection::create<IDiaEnumSymbols>(out, engine, std::move(items), nullptr);
}

// The pointer shares ownership of the model but points at its symbol list: the ids are not copied,
// and the model lives as long as the enumerator or a clone holds the list.
HRESULT make_symbols_table(const EnginePtr& engine, IDiaTable** out) {
  std::shared_ptr<const std::vector<uint32_t>> items(engine->model, &engine->model->symbols_table());
  return SymbolCollection::create<IDiaTable>(out, engine, std::move(items), DiaTable_Symbols);
}

}  // namespace zelk::dia
