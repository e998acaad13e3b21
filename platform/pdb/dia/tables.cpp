// IDiaEnumTables: the session's tables, in a fixed order, found by position or by name.
#include <cstring>

#include "dia/collection.h"

namespace zelk::dia {

// The makers share one signature so that table_kinds can hold them as plain function pointers.
HRESULT make_symbols_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_files_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_lines_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_contribs_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_segments_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_injected_table(const EnginePtr& engine, IDiaTable** out);
HRESULT make_frames_table(const EnginePtr& engine, IDiaTable** out);

namespace {

struct TableKind {
  const char16_t* name;
  HRESULT (*make)(const EnginePtr&, IDiaTable**);
};

// The order of the rows is visible to callers: a number given to Item and the cursor of Next both
// index this array, so moving a row changes what they get (position 2 is LineNumbers).
// DiaTable_Dbg has no row, so asking for it by name ends in E_INVALIDARG.
constexpr TableKind table_kinds[] = {
    {DiaTable_Symbols, make_symbols_table},  {DiaTable_SrcFiles, make_files_table},
    {DiaTable_LineNums, make_lines_table},   {DiaTable_Sections, make_contribs_table},
    {DiaTable_SegMap, make_segments_table},  {DiaTable_InjSrc, make_injected_table},
    {DiaTable_FrameData, make_frames_table},
};
constexpr ULONG table_count = sizeof(table_kinds) / sizeof(table_kinds[0]);

// Exact and case-sensitive. The loop stops at the first difference or at the end of a, so neither
// terminator is passed.
bool same_text(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  // Equal only when both texts ended together: "Sec" against "Sections" stops at 0 against 't' and
  // fails.
  return *a == *b;
}

// Tables are made on demand from the engine held here. Next, Skip and Reset share one cursor,
// which Item neither reads nor moves.
class DiaEnumTables : public ComObject<DiaEnumTables, IDiaEnumTables> {
 public:
  explicit DiaEnumTables(EnginePtr engine) : engine_(std::move(engine)) {}

  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) override { return no_new_enum(value); }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) override { return put_count(value, table_count); }
  HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDiaTable** table) override {
    return guarded([&]() -> HRESULT {
      if (!table) return E_POINTER;
      *table = nullptr;
      uint64_t position;
      switch (index.vt) {
        case VT_BSTR:
          // COM lets a null BSTR stand for an empty string, but same_text would dereference it.
          if (!index.bstrVal) return E_INVALIDARG;
          for (const TableKind& k : table_kinds)
            if (same_text(k.name, index.bstrVal)) return k.make(engine_, table);
          return E_INVALIDARG;
        // Signed indexes are widened with their sign first, so -1 becomes 2^64 - 1 and the single
        // upper bound check below rejects negatives too.
        case VT_I1: position = static_cast<uint64_t>(static_cast<int64_t>(index.cVal)); break;
        case VT_UI1: position = index.bVal; break;
        case VT_I2: position = static_cast<uint64_t>(static_cast<int64_t>(index.iVal)); break;
        case VT_UI2: position = index.uiVal; break;
        case VT_I4: case VT_INT: position = static_cast<uint64_t>(static_cast<int64_t>(index.lVal)); break;
        case VT_UI4: case VT_UINT: position = index.ulVal; break;
        case VT_I8: position = static_cast<uint64_t>(index.llVal); break;
        case VT_UI8: position = index.ullVal; break;
        default: return E_INVALIDARG;
      }
      if (position >= table_count) return E_INVALIDARG;
      return table_kinds[position].make(engine_, table);
    });
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IDiaTable** rgelt, ULONG* fetched) override {
    return guarded([&]() -> HRESULT {
      // The count may be omitted only when one element is asked for, since S_OK or S_FALSE then
      // tells whether it was delivered.
      if (!rgelt || (!fetched && celt != 1)) return E_POINTER;
      ULONG n = 0;
      while (n < celt && position_.get() < table_count) {
        HRESULT hr = table_kinds[position_.get()].make(engine_, &rgelt[n]);
        if (FAILED(hr)) {
          // A failed call delivers nothing, so the references already obtained in this call are
          // given back.
          for (ULONG i = 0; i < n; ++i) rgelt[i]->Release();
          if (fetched) *fetched = 0;
          return hr;
        }
        ++n;
        // The cursor moves only after a table was made, so a failing one is tried again by the
        // next call.
        position_.advance();
      }
      if (fetched) *fetched = n;
      // A short answer is S_FALSE: from position 5, asking for 3 yields the last 2 of the 7.
      return n == celt ? S_OK : S_FALSE;
    });
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override { return position_.skip(celt, table_count); }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IDiaEnumTables** clone) override {
    return guarded([&] {
      HRESULT hr = create(clone, engine_);
      // The copy goes on from the same position, and is touched only once create has delivered an
      // object.
      if (hr == S_OK) static_cast<DiaEnumTables*>(*clone)->position_ = position_;
      return hr;
    });
  }

 private:
  EnginePtr engine_;
  EnumPosition position_;
};

}  // namespace

HRESULT make_enum_tables(const EnginePtr& engine, IDiaEnumTables** out) {
  return DiaEnumTables::create(out, engine);
}

}  // namespace zelk::dia
