// IDiaSymbol over a decoded model symbol. Every getter answers S_OK with the value, or S_FALSE
// when the symbol has none (the model's presence bits and the per-tag table decide).
#pragma once

#include "dia/com_object.h"
#include "dia/engine.h"
#include "model/base/symbol.h"

namespace zelk::dia {

class DiaSymbol : public ComObject<DiaSymbol, IDiaSymbol> {
 public:
  // An object not yet filed among the live ones, its symbol to be decoded in place (see
  // Engine::symbol): each move of a decoded symbol costs its six strings and some 400 bytes.
  DiaSymbol() = default;
  ~DiaSymbol() override;

#define ZELK_DIA_GETTER(bit, name, type) \
  HRESULT STDMETHODCALLTYPE get_##name(type* value) override;
  ZELK_DIA_SYMBOL_PROPERTIES(ZELK_DIA_GETTER)
#undef ZELK_DIA_GETTER

  HRESULT STDMETHODCALLTYPE get_dataBytes(DWORD cbData, DWORD* pcbData, BYTE* data) override;
  HRESULT STDMETHODCALLTYPE findChildren(enum SymTagEnum symtag, LPCOLESTR name, DWORD compareFlags,
                                         IDiaEnumSymbols** result) override;

  const pdb::Symbol& symbol() const { return symbol_; }

  // The last release hands the object to the engine's kept ones instead of deleting it.
  ULONG STDMETHODCALLTYPE Release() override;

 private:
  friend struct Engine;

  HRESULT number(pdb::Prop p, uint64_t& out) const;
  HRESULT get_value(pdb::Prop p, uint32_t* value) const;
  HRESULT get_value(pdb::Prop p, int32_t* value) const;  // LONG and BOOL
  HRESULT get_value(pdb::Prop p, uint64_t* value) const;
  HRESULT get_value(pdb::Prop p, BSTR* value) const;
  HRESULT get_value(pdb::Prop p, VARIANT* value) const;
  HRESULT get_value(pdb::Prop p, GUID* value) const;
  HRESULT get_value(pdb::Prop p, IDiaSymbol** value) const;

  EnginePtr engine_;  // null while the engine keeps the object unreferenced
  pdb::Symbol symbol_;
  uint32_t kept_slot_ = 0;  // the engine's slot that holds it while it is kept
};

// The children of a symbol (or, with no parent, the global scope) that match tag and name.
std::vector<uint32_t> matching_children(Engine& engine, uint32_t parent, uint8_t tag,
                                        const char16_t* name, DWORD options);

}  // namespace zelk::dia
