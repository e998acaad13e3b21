/*
 * Hands out symbol objects by id and answers their getters from the decoded symbol each one holds.
 * Engine::symbol looks in live first and otherwise fills a blank object and files it there. The
 * last Release does not delete the object but parks it in kept_, where live still finds it and
 * revive can bring it back. An object pushed out of kept_ leaves live and becomes a spare for
 * another symbol. An object in use holds a reference to the engine and a parked one holds none, so
 * parked objects cannot keep their own engine alive.
 */
#include "dia/symbol_object.h"

#include <cstring>
#include <memory>
#include <utility>

#include "dia/com_object.h"
#include "dia/text.h"

namespace zelk::dia {

using pdb::Prop;

DiaSymbol::~DiaSymbol() {
  // Parked and spare objects have no engine_, so deleting them does not touch live.
  if (engine_) engine_->live.erase(symbol_.id, this);
}

ULONG STDMETHODCALLTYPE DiaSymbol::Release() {
  const ULONG left = drop_reference();
  if (left != 0) return left;
  // The engine may end with this reference to it; it then deletes what it keeps, this too.
  EnginePtr engine = std::move(engine_);
  engine->keep_released(this);
  return 0;
}

namespace {

// Kept and spare objects are no objects in use: the count of live ones leaves them out, and
// they are counted in again for their delete.
void delete_counted_out(DiaSymbol* object) {
  ++live_objects();
  delete object;
}

// The whole object, for a write: the next object a ring lets go is reused soon after.
void fetch_ahead(const DiaSymbol* object) {
  const char* bytes = reinterpret_cast<const char*>(object);
  // One prefetch for each 64 bytes of the object; the last argument, 1, announces a write.
  for (size_t at = 0; at < sizeof(DiaSymbol); at += 64) __builtin_prefetch(bytes + at, 1);
}

}  // namespace

Engine::~Engine() {
  kept_.drain(delete_counted_out);
  for (DiaSymbol* object : spares_) delete_counted_out(object);
}

void Engine::keep_released(DiaSymbol* object) {
  --live_objects();
  const bool is_type = pdb::is_type_tag(object->symbol_.tag);
  // Types and other symbols are kept apart, so a run of one kind does not push out the other.
  // kept_slot_ goes with the object so that revive can take it out again.
  if (DiaSymbol* oldest = kept_.keep(object, is_type, object->kept_slot_)) {
    // The pushed-out object has no engine_, so its destructor would not do this. It must leave
    // live before it is reused or deleted, or a lookup would find it under its old id.
    live.erase(oldest->symbol_.id, oldest);
    spare(oldest);
  }
  if (const DiaSymbol* next = kept_.next_out(is_type)) fetch_ahead(next);
}

void Engine::spare(DiaSymbol* object) {
  if (spares_.size() < kSpareRoom) spares_.push_back(object);
  else delete_counted_out(object);
}

// Either way the object comes back counted as live and with one reference, which a new object has
// from the start. A spare still holds its previous symbol's data.
DiaSymbol* Engine::blank_object() {
  if (spares_.empty()) return new DiaSymbol();
  DiaSymbol* object = spares_.back();
  spares_.pop_back();
  ++live_objects();
  object->AddRef();
  return object;
}

DiaSymbol* Engine::revive(DiaSymbol* object) {
  // No references means the object is parked: it must leave kept_ and get back the engine
  // reference that Release took away. An object in use needs only the extra reference.
  if (object->references() == 0) {
    kept_.take(object, object->kept_slot_);
    object->engine_ = shared_from_this();
    ++live_objects();
  }
  object->AddRef();
  return object;
}

HRESULT Engine::symbol(uint32_t id, IDiaSymbol** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  DiaSymbol* alive = live.find(id);
  if (!alive) {
    if (id == 0) return S_FALSE;
    // The object goes back to the spares unless it is filed (a decode may also throw).
    struct Unfiled {
      Engine& engine;
      DiaSymbol* object;
      // Drops the reference without Release, which would park an object that holds no valid
      // symbol. The engine reference goes first, since a spare must not hold one.
      ~Unfiled() {
        if (!object) return;
        object->engine_.reset();
        object->drop_reference();
        --live_objects();
        engine.spare(object);
      }
    } fresh{*this, blank_object()};
    pdb::Symbol& s = fresh.object->symbol_;
    if (!model->symbol(id, s)) return S_FALSE;
    // A forward reference asked for by its own index answers as its definition.
    if (s.id != id) alive = live.find(s.id);
    if (!alive) {
      fresh.object->engine_ = shared_from_this();
      live.insert(s.id, fresh.object);
      *out = std::exchange(fresh.object, nullptr);
      return S_OK;
    }
  }
  *out = revive(alive);
  return S_OK;
}

DWORD id_of(IDiaSymbol* symbol) {
  DWORD id = 0;
  if (!symbol || symbol->get_symIndexId(&id) != S_OK) return 0;
  return id;
}

HRESULT DiaSymbol::number(Prop p, uint64_t& out) const {
  if (!symbol_.number(p, out)) return S_FALSE;
  // The symbol's own number for these two is relative to the load address, so without one there is
  // no answer.
  if (p == Prop::virtualAddress || p == Prop::targetVirtualAddress) {
    if (engine_->load_address == 0) return S_FALSE;
    out += engine_->load_address;
  }
  return S_OK;
}

HRESULT DiaSymbol::get_value(Prop p, uint32_t* value) const {
  if (!value) return E_POINTER;
  uint64_t n;
  HRESULT hr = number(p, n);
  if (hr == S_OK) *value = static_cast<uint32_t>(n);
  return hr;
}

HRESULT DiaSymbol::get_value(Prop p, int32_t* value) const {
  if (!value) return E_POINTER;
  uint64_t n;
  HRESULT hr = number(p, n);
  // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFC gives -4.
  if (hr == S_OK) *value = static_cast<int32_t>(static_cast<uint32_t>(n));
  return hr;
}

HRESULT DiaSymbol::get_value(Prop p, uint64_t* value) const {
  if (!value) return E_POINTER;
  uint64_t n;
  HRESULT hr = number(p, n);
  if (hr == S_OK) *value = n;
  return hr;
}

HRESULT DiaSymbol::get_value(Prop p, BSTR* value) const {
  if (!value) return E_POINTER;
  *value = nullptr;
  const std::string* text = symbol_.text(p);
  if (!text) return S_FALSE;
  // The PDB's own file is a path of this system; the other texts are the PDB's.
  *value = p == Prop::symbolsFileName ? make_path_bstr(*text) : make_bstr(*text);
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT DiaSymbol::get_value(Prop p, VARIANT* value) const {
  if (!value) return E_POINTER;
  if (!symbol_.answers(p)) return S_FALSE;
  const pdb::Constant& c = symbol_.value;
  // VariantInit does not free what the VARIANT held before, so the caller must have cleared it.
  VariantInit(value);
  switch (c.bytes) {
    case 1:
      value->vt = c.is_signed ? VT_I1 : VT_UI1;
      if (c.is_signed) value->cVal = static_cast<CHAR>(c.bits);
      else value->bVal = static_cast<BYTE>(c.bits);
      break;
    case 2:
      value->vt = c.is_signed ? VT_I2 : VT_UI2;
      if (c.is_signed) value->iVal = static_cast<SHORT>(c.bits);
      else value->uiVal = static_cast<USHORT>(c.bits);
      break;
    case 8:
      value->vt = c.is_signed ? VT_I8 : VT_UI8;
      if (c.is_signed) value->llVal = static_cast<LONGLONG>(c.bits);
      else value->ullVal = c.bits;
      break;
    // Takes four bytes and any size not listed above.
    default:
      value->vt = c.is_signed ? VT_I4 : VT_UI4;
      if (c.is_signed) value->lVal = static_cast<LONG>(c.bits);
      else value->ulVal = static_cast<ULONG>(c.bits);
      break;
  }
  return S_OK;
}

HRESULT DiaSymbol::get_value(Prop p, GUID* value) const {
  if (!value) return E_POINTER;
  if (!symbol_.answers(p)) return S_FALSE;
  static_assert(sizeof(GUID) == 16);
  std::memcpy(value, symbol_.guid.bytes, 16);
  return S_OK;
}

HRESULT DiaSymbol::get_value(Prop p, IDiaSymbol** value) const {
  if (!value) return E_POINTER;
  *value = nullptr;
  uint64_t id;
  if (number(p, id) != S_OK) return S_FALSE;
  // Goes through the engine, so a related symbol that is already alive comes back as the same
  // object.
  return engine_->symbol(static_cast<uint32_t>(id), value);
}

// The type of the out-pointer selects the get_value overload, so a property's type in the list
// decides how it is converted.
#define ZELK_DIA_GETTER(bit, name, type)                                              \
  HRESULT STDMETHODCALLTYPE DiaSymbol::get_##name(type* value) {                      \
    return guarded([&] { return get_value(static_cast<Prop>(bit), value); });         \
  }
ZELK_DIA_SYMBOL_PROPERTIES(ZELK_DIA_GETTER)
#undef ZELK_DIA_GETTER

HRESULT STDMETHODCALLTYPE DiaSymbol::get_dataBytes(DWORD, DWORD* pcbData, BYTE*) {
  // No symbol of this engine carries raw bytes (SymTagCustom is never produced).
  if (pcbData) *pcbData = 0;
  return S_FALSE;
}

std::vector<uint32_t> matching_children(Engine& engine, uint32_t parent, uint8_t tag,
                                        const char16_t* name, DWORD options) {
  std::vector<uint32_t> ids = engine.model->children(parent, tag);
  // Without a name no child needs to be decoded.
  if (!name) return ids;
  std::string pattern = to_utf8(name);
  std::vector<uint32_t> out;
  for (uint32_t id : ids) {
    // Decodes into a local, so testing names makes no symbol objects. Children that cannot be read
    // or have no name are left out.
    pdb::Symbol s;
    if (!engine.model->symbol(id, s)) continue;
    const std::string* n = (options & nsfUndecoratedName) ? s.text(Prop::undecoratedName) : nullptr;
    if (!n) n = s.text(Prop::name);
    if (n && name_matches(*n, pattern, options)) out.push_back(id);
  }
  return out;
}

HRESULT STDMETHODCALLTYPE DiaSymbol::findChildren(enum SymTagEnum symtag, LPCOLESTR name,
                                                  DWORD compareFlags, IDiaEnumSymbols** result) {
  return guarded([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (symtag < SymTagNull || symtag >= SymTagMax) return E_INVALIDARG;
    std::vector<uint32_t> ids =
        matching_children(*engine_, symbol_.id, static_cast<uint8_t>(symtag), name, compareFlags);
    // Must be read before the move empties the list. With no match the caller gets S_FALSE and
    // still an enumerator to release.
    bool none = ids.empty();
    HRESULT hr = make_symbol_enum(engine_, std::move(ids), result);
    if (hr != S_OK) return hr;
    return none ? S_FALSE : S_OK;
  });
}

}  // namespace zelk::dia
