// The section tables: segments (one per section header), section contributions of the
// compilands, injected sources.
#include "dia/collection.h"
#include "dia/out_values.h"

namespace zelk::dia {

namespace {

// Bits of the characteristics field of a PE section header, which segments and section
// contributions both carry. Each is tested on its own, so one value can answer several getters:
// 0x60000020 is code that can be executed and read. The type is unsigned because scn_mem_write is
// the top bit.
constexpr uint32_t scn_cnt_code = 0x00000020;
constexpr uint32_t scn_cnt_initialized_data = 0x00000040;
constexpr uint32_t scn_cnt_uninitialized_data = 0x00000080;
constexpr uint32_t scn_lnk_remove = 0x00000800;
constexpr uint32_t scn_lnk_comdat = 0x00001000;
constexpr uint32_t scn_mem_discardable = 0x02000000;
constexpr uint32_t scn_mem_not_cached = 0x04000000;
constexpr uint32_t scn_mem_not_paged = 0x08000000;
constexpr uint32_t scn_mem_shared = 0x10000000;
constexpr uint32_t scn_mem_execute = 0x20000000;
constexpr uint32_t scn_mem_read = 0x40000000;
constexpr uint32_t scn_mem_write = 0x80000000;

// Describes one whole section from its header. The section number answers both get_frame and
// get_addressSection, and the offset is fixed at 0 because the segment starts where its section
// does.
class DiaSegment : public ComObject<DiaSegment, IDiaSegment> {
 public:
  DiaSegment(EnginePtr engine, pdb::SegmentInfo s) : engine_(std::move(engine)), s_(s) {}
  HRESULT STDMETHODCALLTYPE get_frame(DWORD* v) override { return put(v, s_.section); }
  HRESULT STDMETHODCALLTYPE get_offset(DWORD* v) override { return put(v, 0); }
  HRESULT STDMETHODCALLTYPE get_length(DWORD* v) override { return put(v, s_.length); }
  // The comparison turns the masked bit into 1 or 0 before put casts it to BOOL. Passing the
  // masked value itself would give callers 0x40000000 here and a negative number for
  // scn_mem_write.
  HRESULT STDMETHODCALLTYPE get_read(BOOL* v) override { return put(v, (s_.characteristics & scn_mem_read) != 0); }
  HRESULT STDMETHODCALLTYPE get_write(BOOL* v) override { return put(v, (s_.characteristics & scn_mem_write) != 0); }
  HRESULT STDMETHODCALLTYPE get_execute(BOOL* v) override {
    return put(v, (s_.characteristics & scn_mem_execute) != 0);
  }
  HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* v) override { return put(v, s_.section); }
  HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* v) override { return put(v, s_.rva); }
  // The RVA of a segment is a plain number, so only a load address of 0 leads to S_FALSE. With a
  // load address of 0x140000000 and an RVA of 0x1000 the answer is 0x140001000.
  HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* v) override {
    return put_va(v, engine_->load_address, s_.rva);
  }

 private:
  EnginePtr engine_;
  pdb::SegmentInfo s_;
};

// Holds a copy of the contribution; the engine is needed for the compiland's symbol and for the
// load address.
class DiaSectionContrib : public ComObject<DiaSectionContrib, IDiaSectionContrib> {
 public:
  DiaSectionContrib(EnginePtr engine, pdb::SectionContribInfo c) : engine_(std::move(engine)), c_(c) {}
  // A compiland id of 0 gives S_FALSE and a null symbol, since the engine has no symbol for id 0.
  // This agrees with get_compilandId, which answers S_FALSE for the same contributions.
  HRESULT STDMETHODCALLTYPE get_compiland(IDiaSymbol** v) override {
    return guarded([&] { return engine_->symbol(c_.compiland, v); });
  }
  HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* v) override { return put(v, c_.section); }
  HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* v) override { return put(v, c_.offset); }
  HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* v) override { return put_rva(v, c_.rva); }
  HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* v) override {
    return put_va(v, engine_->load_address, c_.rva);
  }
  HRESULT STDMETHODCALLTYPE get_length(DWORD* v) override { return put(v, c_.size); }
  HRESULT STDMETHODCALLTYPE get_notPaged(BOOL* v) override { return flag(v, scn_mem_not_paged); }
  HRESULT STDMETHODCALLTYPE get_code(BOOL* v) override { return flag(v, scn_cnt_code); }
  HRESULT STDMETHODCALLTYPE get_initializedData(BOOL* v) override { return flag(v, scn_cnt_initialized_data); }
  HRESULT STDMETHODCALLTYPE get_uninitializedData(BOOL* v) override {
    return flag(v, scn_cnt_uninitialized_data);
  }
  HRESULT STDMETHODCALLTYPE get_remove(BOOL* v) override { return flag(v, scn_lnk_remove); }
  HRESULT STDMETHODCALLTYPE get_comdat(BOOL* v) override { return flag(v, scn_lnk_comdat); }
  HRESULT STDMETHODCALLTYPE get_discardable(BOOL* v) override { return flag(v, scn_mem_discardable); }
  HRESULT STDMETHODCALLTYPE get_notCached(BOOL* v) override { return flag(v, scn_mem_not_cached); }
  HRESULT STDMETHODCALLTYPE get_share(BOOL* v) override { return flag(v, scn_mem_shared); }
  HRESULT STDMETHODCALLTYPE get_execute(BOOL* v) override { return flag(v, scn_mem_execute); }
  HRESULT STDMETHODCALLTYPE get_read(BOOL* v) override { return flag(v, scn_mem_read); }
  HRESULT STDMETHODCALLTYPE get_write(BOOL* v) override { return flag(v, scn_mem_write); }
  HRESULT STDMETHODCALLTYPE get_dataCrc(DWORD* v) override { return put(v, c_.data_crc); }
  HRESULT STDMETHODCALLTYPE get_relocationsCrc(DWORD* v) override { return put(v, c_.reloc_crc); }
  HRESULT STDMETHODCALLTYPE get_compilandId(DWORD* v) override { return put(v, c_.compiland, c_.compiland != 0); }

 private:
  // A clear bit is a real answer, FALSE with S_OK; these getters do not use S_FALSE for it.
  HRESULT flag(BOOL* v, uint32_t bit) const { return put(v, (c_.characteristics & bit) != 0); }
  EnginePtr engine_;
  pdb::SectionContribInfo c_;
};

// Points at an entry of the model's own list instead of copying it. The engine reference keeps the
// model, and with it that entry, alive as long as this object, so engine_ must stay even for
// getters that read only s_.
class DiaInjectedSource : public ComObject<DiaInjectedSource, IDiaInjectedSource> {
 public:
  DiaInjectedSource(EnginePtr engine, const pdb::InjectedSourceInfo* s) : engine_(std::move(engine)), s_(s) {}
  HRESULT STDMETHODCALLTYPE get_crc(DWORD* v) override { return put(v, s_->crc); }
  HRESULT STDMETHODCALLTYPE get_length(ULONGLONG* v) override { return put(v, s_->length); }
  HRESULT STDMETHODCALLTYPE get_filename(BSTR* v) override { return put_text(v, s_->filename); }
  HRESULT STDMETHODCALLTYPE get_objectFilename(BSTR* v) override { return put_text(v, s_->object_filename); }
  HRESULT STDMETHODCALLTYPE get_virtualFilename(BSTR* v) override { return put_text(v, s_->virtual_filename); }
  HRESULT STDMETHODCALLTYPE get_sourceCompression(DWORD* v) override { return put(v, s_->compression); }
  // The bytes are fetched from the model on each call, also when the caller passes null data just
  // to learn the size. A caller that asks for the size first and the content second therefore
  // fetches them twice.
  HRESULT STDMETHODCALLTYPE get_source(DWORD cbData, DWORD* pcbData, BYTE* data) override {
    return guarded([&]() -> HRESULT {
      if (!pcbData) return E_POINTER;
      std::vector<uint8_t> bytes;
      // When the model cannot deliver the bytes, neither the size nor the buffer is written.
      if (!engine_->model->injected_source_bytes(*s_, bytes)) return S_FALSE;
      // The size is written before the buffer is checked. For 300 bytes and a cbData of 100 the
      // caller gets E_INVALIDARG with 300 in *pcbData and nothing copied, and can retry with a
      // larger buffer.
      return put_bytes(cbData, pcbData, data, bytes);
    });
  }

 private:
  EnginePtr engine_;
  const pdb::InjectedSourceInfo* s_;
};

struct SegmentTraits {
  static HRESULT make(const EnginePtr& engine, const pdb::SegmentInfo& s, IDiaSegment** out) {
    return DiaSegment::create(out, engine, s);
  }
};
struct ContribTraits {
  static HRESULT make(const EnginePtr& engine, const pdb::SectionContribInfo& c, IDiaSectionContrib** out) {
    return DiaSectionContrib::create(out, engine, c);
  }
};
// The collection's items are indexes here, not the entries themselves, because the object needs
// the address of the entry in the model's list.
struct InjectedTraits {
  static HRESULT make(const EnginePtr& engine, uint32_t index, IDiaInjectedSource** out) {
    const auto& list = engine->model->injected_sources();
    if (index >= list.size()) return S_FALSE;
    return DiaInjectedSource::create(out, engine, &list[index]);
  }
};

}  // namespace

HRESULT make_segments_table(const EnginePtr& engine, IDiaTable** out) {
  using C = Collection<IDiaEnumSegments, IDiaSegment, pdb::SegmentInfo, SegmentTraits>;
  // Shares ownership of the model but points at the vector inside it. The list is not copied, and
  // a table that outlives the session still keeps the model alive.
  std::shared_ptr<const std::vector<pdb::SegmentInfo>> items(engine->model, &engine->model->segments());
  return C::create<IDiaTable>(out, engine, std::move(items), DiaTable_SegMap);
}

HRESULT make_contribs_table(const EnginePtr& engine, IDiaTable** out) {
  using C = Collection<IDiaEnumSectionContribs, IDiaSectionContrib, pdb::SectionContribInfo, ContribTraits>;
  // Points into the model in the same way as the segments table, so the contributions are not
  // copied either.
  std::shared_ptr<const std::vector<pdb::SectionContribInfo>> items(engine->model,
                                                                    &engine->model->section_contribs());
  return C::create<IDiaTable>(out, engine, std::move(items), DiaTable_Sections);
}

HRESULT make_injected_table(const EnginePtr& engine, IDiaTable** out) {
  using C = Collection<IDiaEnumInjectedSources, IDiaInjectedSource, uint32_t, InjectedTraits>;
  // The items are the positions in the model's list in their existing order; three injected
  // sources give 0, 1, 2. An empty list gives an empty table.
  std::vector<uint32_t> order(engine->model->injected_sources().size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto items = std::make_shared<const std::vector<uint32_t>>(std::move(order));
  return C::create<IDiaTable>(out, engine, std::move(items), DiaTable_InjSrc);
}

}  // namespace zelk::dia
