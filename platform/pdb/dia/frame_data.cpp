// IDiaFrameData and IDiaEnumFrameData: the old FPO records and the new frame data.
#include "dia/collection.h"
#include "dia/out_values.h"

namespace zelk::dia {

namespace {

// One frame record, copied in at creation, so most getters answer without going back to the model.
// The engine is held for address translation and the parent lookup, and index_ is what the model
// finds the parent by. Values that not every record has are passed to put with a flag telling
// whether they are known.
class DiaFrameData : public ComObject<DiaFrameData, IDiaFrameData> {
 public:
  DiaFrameData(EnginePtr engine, uint32_t index, const pdb::FrameInfo& frame)
      : engine_(std::move(engine)), index_(index), frame_(frame) {}

  HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* v) override {
    uint16_t section = 0;
    uint32_t offset = 0;
    // Section and offset are worked out from the RVA on each call. Both start at zero, so put gets
    // a defined value even when the lookup fails.
    bool known = engine_->model->section_offset_of(frame_.rva, section, offset);
    return put(v, section, known);
  }
  HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* v) override {
    uint16_t section = 0;
    uint32_t offset = 0;
    bool known = engine_->model->section_offset_of(frame_.rva, section, offset);
    return put(v, offset, known);
  }
  HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* v) override { return put(v, frame_.rva); }
  HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* v) override {
    return put_va(v, engine_->load_address, frame_.rva);
  }
  HRESULT STDMETHODCALLTYPE get_lengthBlock(DWORD* v) override { return put(v, frame_.length_block); }
  HRESULT STDMETHODCALLTYPE get_lengthLocals(DWORD* v) override { return put(v, frame_.length_locals); }
  HRESULT STDMETHODCALLTYPE get_lengthParams(DWORD* v) override { return put(v, frame_.length_params); }
  HRESULT STDMETHODCALLTYPE get_maxStack(DWORD* v) override { return put(v, frame_.max_stack, frame_.has_max_stack); }
  HRESULT STDMETHODCALLTYPE get_lengthProlog(DWORD* v) override { return put(v, frame_.length_prolog); }
  HRESULT STDMETHODCALLTYPE get_lengthSavedRegisters(DWORD* v) override {
    return put(v, frame_.length_saved_registers);
  }
  HRESULT STDMETHODCALLTYPE get_program(BSTR* v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (!frame_.has_program) return S_FALSE;
    return put_text(v, frame_.program);
  }
  HRESULT STDMETHODCALLTYPE get_systemExceptionHandling(BOOL* v) override {
    return put(v, frame_.system_exception_handling);
  }
  HRESULT STDMETHODCALLTYPE get_cplusplusExceptionHandling(BOOL* v) override {
    // Known only for records of type frame_frame_data; for other types the flag passed is false,
    // whatever the field holds.
    return put(v, frame_.cplusplus_exception_handling, frame_.type == pdb::frame_frame_data);
  }
  HRESULT STDMETHODCALLTYPE get_functionStart(BOOL* v) override {
    return put(v, frame_.function_start, frame_.has_function_start);
  }
  HRESULT STDMETHODCALLTYPE get_allocatesBasePointer(BOOL* v) override {
    return put(v, frame_.allocates_base_pointer, frame_.has_allocates_base_pointer);
  }
  HRESULT STDMETHODCALLTYPE get_type(DWORD* v) override { return put(v, frame_.type); }
  HRESULT STDMETHODCALLTYPE get_functionParent(IDiaFrameData** v) override {
    return guarded([&]() -> HRESULT {
      if (!v) return E_POINTER;
      *v = nullptr;
      uint32_t parent;
      // parent is read only after frame_parent has returned true, as it has no value before that.
      return engine_->model->frame_parent(index_, parent) ? make_frame_data(engine_, parent, v) : S_FALSE;
    });
  }

 private:
  EnginePtr engine_;
  uint32_t index_;
  pdb::FrameInfo frame_;
};

// Lets Collection make the elements. A record the model does not give comes back as S_FALSE, which
// Next passes over without counting it.
struct FrameTraits {
  static HRESULT make(const EnginePtr& engine, uint32_t index, IDiaFrameData** out) {
    return make_frame_data(engine, index, out);
  }
};

}  // namespace

// On S_FALSE this returns without writing to out, so callers set their pointer to null beforehand,
// as get_functionParent, frameByRVA and Collection's Item do.
HRESULT make_frame_data(const EnginePtr& engine, uint32_t index, IDiaFrameData** out) {
  pdb::FrameInfo frame;
  if (!engine->model->frame(index, frame)) return S_FALSE;
  return DiaFrameData::create(out, engine, index, frame);
}

HRESULT make_frames_table(const EnginePtr& engine, IDiaTable** out) {
  // The items are just the indexes from 0 to frame_count() - 1; each record is read when its
  // element is asked for.
  auto items = std::make_shared<const NumberedItems>(NumberedItems{0, engine->model->frame_count()});
  using Table = Collection<IDiaEnumFrameData, IDiaFrameData, uint32_t, FrameTraits, NumberedItems>;
  return Table::create<IDiaTable>(out, engine, std::move(items), DiaTable_FrameData);
}

HRESULT STDMETHODCALLTYPE EnumBase<IDiaEnumFrameData>::frameByRVA(DWORD rva, IDiaFrameData** frame) {
  return guarded([&]() -> HRESULT {
    if (!frame) return E_POINTER;
    *frame = nullptr;
    uint32_t index;
    return engine_->model->frame_at(rva, index) ? make_frame_data(engine_, index, frame) : S_FALSE;
  });
}

HRESULT STDMETHODCALLTYPE EnumBase<IDiaEnumFrameData>::frameByVA(ULONGLONG va, IDiaFrameData** frame) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  // A load address of 0 counts as not set. The test for a va below the base must precede the
  // subtraction, which is unsigned and would wrap; the last test keeps the cast to DWORD from
  // cutting bits off. With a base of 0x10000000, va 0x10001234 becomes RVA 0x1234, and 0x0FFFFFFF
  // gives S_FALSE.
  if (engine_->load_address == 0 || va < engine_->load_address || va - engine_->load_address > 0xFFFFFFFFu)
    return S_FALSE;
  // The model is reached only through frameByRVA, whose guarded body turns exceptions into error
  // codes, so none is needed here.
  return frameByRVA(static_cast<DWORD>(va - engine_->load_address), frame);
}

}  // namespace zelk::dia
