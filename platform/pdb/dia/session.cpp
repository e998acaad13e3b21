// IDiaSession: the global scope, the load address, lookups by id, address and name, lines.
#include <algorithm>

#include "dia/collection.h"
#include "dia/symbol_object.h"

namespace zelk::dia {

namespace {

// The session and the objects it hands out share one engine, so those objects stay usable after
// the session is released.
class DiaSession : public ComObject<DiaSession, IDiaSession> {
 public:
  // The engine has to be owned by a shared_ptr from the start, because it calls shared_from_this
  // when it gives symbols their reference to it.
  explicit DiaSession(std::shared_ptr<pdb::PdbModel> model) : engine_(std::make_shared<Engine>()) {
    engine_->model = std::move(model);
  }

  HRESULT STDMETHODCALLTYPE get_loadAddress(ULONGLONG* value) override {
    if (!value) return E_POINTER;
    *value = engine_->load_address;
    return S_OK;
  }
  // Also changes the answers of objects already handed out, since they read the address from the
  // shared engine on each call. With 0 their virtual address getters answer S_FALSE.
  HRESULT STDMETHODCALLTYPE put_loadAddress(ULONGLONG value) override {
    engine_->load_address = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_globalScope(IDiaSymbol** scope) override {
    return guarded([&]() -> HRESULT {
      HRESULT hr = engine_->symbol(engine_->model->global_scope_id(), scope);
      // A PDB whose global scope cannot be read is an error here, not the S_FALSE the engine gives
      // for an id without a symbol.
      return hr == S_OK ? S_OK : E_UNEXPECTED;
    });
  }
  HRESULT STDMETHODCALLTYPE getEnumTables(IDiaEnumTables** tables) override {
    return guarded([&] { return make_enum_tables(engine_, tables); });
  }
  HRESULT STDMETHODCALLTYPE findChildren(IDiaSymbol* parent, enum SymTagEnum symtag, LPCOLESTR name,
                                         DWORD compareFlags, IDiaEnumSymbols** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      // Checked before the tag is narrowed to uint8_t below, where a value out of range could turn
      // into a valid tag.
      if (symtag < SymTagNull || symtag >= SymTagMax) return E_INVALIDARG;
      // Without a parent the search is for the root itself, so only the global scope's own tag or
      // no tag is accepted, and the result is a list of that one symbol.
      if (!parent) {
        if (symtag != SymTagNull && symtag != SymTagExe) return E_INVALIDARG;
        return make_symbol_enum(engine_, {engine_->model->global_scope_id()}, result);
      }
      // The parent is known by its id alone, which is then looked up in this session's model.
      DWORD id = id_of(parent);
      if (id == 0) return E_INVALIDARG;
      return make_symbol_enum(engine_,
                              matching_children(*engine_, id, static_cast<uint8_t>(symtag), name, compareFlags),
                              result);
    });
  }
  HRESULT STDMETHODCALLTYPE findSymbolByAddr(DWORD isect, DWORD offset, enum SymTagEnum symtag,
                                             IDiaSymbol** symbol) override {
    return guarded([&]() -> HRESULT {
      if (!symbol) return E_POINTER;
      *symbol = nullptr;
      auto rva = engine_->model->rva_of(static_cast<uint16_t>(isect), offset);
      // The cast above drops the high bits, so section 0x10001 would be looked up as section 1.
      // The test on isect discards that result.
      if (isect > 0xFFFF || !rva) return S_FALSE;
      return by_rva(*rva, symtag, symbol);
    });
  }
  HRESULT STDMETHODCALLTYPE findSymbolByRVA(DWORD rva, enum SymTagEnum symtag, IDiaSymbol** symbol) override {
    return guarded([&] { return by_rva(rva, symtag, symbol); });
  }
  HRESULT STDMETHODCALLTYPE findSymbolByVA(ULONGLONG va, enum SymTagEnum symtag, IDiaSymbol** symbol) override {
    return guarded([&]() -> HRESULT {
      if (!symbol) return E_POINTER;
      *symbol = nullptr;
      ULONGLONG base = engine_->load_address;
      // The order matters: with va below base the unsigned subtraction would wrap. With a base of
      // 0x140000000, va 0x140001234 becomes RVA 0x1234, and an offset that needs more than 32 bits
      // has no symbol. With a base of 0 the address is taken as an RVA.
      if (va < base || va - base > 0xFFFFFFFFu) return S_FALSE;
      return by_rva(static_cast<DWORD>(va - base), symtag, symbol);
    });
  }
  HRESULT STDMETHODCALLTYPE findFile(IDiaSymbol* compiland, LPCOLESTR name, DWORD compareFlags,
                                     IDiaEnumSourceFiles** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      // A null compiland means files of any compiland, and a null name means files of any name;
      // when both are given a file must pass both tests.
      DWORD cid = compiland ? id_of(compiland) : 0;
      std::string pattern = name ? to_utf8(name) : std::string();
      std::vector<uint32_t> ids;
      for (const pdb::SourceFileInfo& f : engine_->model->source_files()) {
        if (compiland && std::find(f.compilands.begin(), f.compilands.end(), cid) == f.compilands.end())
          continue;
        if (name && !name_matches(f.name, pattern, compareFlags)) continue;
        // Only ids are collected; the enumerator makes the file objects from them.
        ids.push_back(f.unique_id);
      }
      return make_file_enum(engine_, std::move(ids), result);
    });
  }
  HRESULT STDMETHODCALLTYPE findLines(IDiaSymbol* compiland, IDiaSourceFile* file,
                                      IDiaEnumLineNumbers** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      DWORD cid = id_of(compiland);
      DWORD fid = 0;
      // Both the compiland and the file are required. id_of accepts null and gives 0, so calling
      // it before this check is harmless.
      if (!compiland || !file || cid == 0 || file->get_uniqueId(&fid) != S_OK) return E_INVALIDARG;
      return make_line_enum(engine_, engine_->model->lines(cid, fid), result);
    });
  }
  HRESULT STDMETHODCALLTYPE findLinesByAddr(DWORD seg, DWORD offset, DWORD length,
                                            IDiaEnumLineNumbers** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      auto rva = engine_->model->rva_of(static_cast<uint16_t>(seg), offset);
      // An address outside the sections gives an empty enumerator, where findSymbolByAddr answers
      // S_FALSE with a null symbol.
      if (seg > 0xFFFF || !rva) return make_line_enum(engine_, {}, result);
      return make_line_enum(engine_, engine_->model->lines_in_range(*rva, length), result);
    });
  }
  HRESULT STDMETHODCALLTYPE findLinesByRVA(DWORD rva, DWORD length, IDiaEnumLineNumbers** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      return make_line_enum(engine_, engine_->model->lines_in_range(rva, length), result);
    });
  }
  HRESULT STDMETHODCALLTYPE findLinesByVA(ULONGLONG va, DWORD length, IDiaEnumLineNumbers** result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      ULONGLONG base = engine_->load_address;
      // The same range test as in findSymbolByVA, but a miss gives an empty enumerator.
      if (va < base || va - base > 0xFFFFFFFFu) return make_line_enum(engine_, {}, result);
      return make_line_enum(engine_, engine_->model->lines_in_range(static_cast<uint32_t>(va - base), length),
                            result);
    });
  }
  HRESULT STDMETHODCALLTYPE symbolById(DWORD id, IDiaSymbol** symbol) override {
    return guarded([&]() -> HRESULT {
      HRESULT hr = engine_->symbol(id, symbol);
      // An id without a symbol counts as a bad argument here; other results pass through
      // unchanged.
      return hr == S_FALSE ? E_INVALIDARG : hr;
    });
  }

 private:
  // The common end of the three address lookups. It checks the out-pointer itself because
  // findSymbolByRVA passes its arguments on unchecked.
  HRESULT by_rva(DWORD rva, enum SymTagEnum symtag, IDiaSymbol** symbol) {
    if (!symbol) return E_POINTER;
    *symbol = nullptr;
    if (symtag < SymTagNull || symtag >= SymTagMax) return E_INVALIDARG;
    uint32_t id = engine_->model->find_symbol_by_rva(rva, static_cast<uint8_t>(symtag));
    // The model answers 0 when no symbol fits.
    return id ? engine_->symbol(id, symbol) : S_FALSE;
  }

  EnginePtr engine_;
};

}  // namespace

HRESULT make_session(std::shared_ptr<pdb::PdbModel> model, IDiaSession** out) {
  return DiaSession::create(out, std::move(model));
}

}  // namespace zelk::dia
