// IDiaLineNumber and IDiaEnumLineNumbers.
#include "dia/collection.h"
#include "dia/out_values.h"

namespace zelk::dia {

namespace {

class DiaLineNumber : public ComObject<DiaLineNumber, IDiaLineNumber> {
 public:
  DiaLineNumber(EnginePtr engine, pdb::LineInfo line) : engine_(std::move(engine)), line_(line) {}

  HRESULT STDMETHODCALLTYPE get_compiland(IDiaSymbol** value) override {
    return guarded([&] { return engine_->symbol(line_.compiland, value); });
  }
  HRESULT STDMETHODCALLTYPE get_sourceFile(IDiaSourceFile** value) override {
    return guarded([&] { return make_source_file(engine_, line_.file, value); });
  }
  HRESULT STDMETHODCALLTYPE get_lineNumber(DWORD* v) override { return put(v, line_.line); }
  HRESULT STDMETHODCALLTYPE get_lineNumberEnd(DWORD* v) override { return put(v, line_.line_end); }
  HRESULT STDMETHODCALLTYPE get_columnNumber(DWORD* v) override { return put(v, line_.column); }
  HRESULT STDMETHODCALLTYPE get_columnNumberEnd(DWORD* v) override { return put(v, line_.column_end); }
  HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* v) override { return put(v, line_.section); }
  HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* v) override { return put(v, line_.offset); }
  HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* v) override { return put_rva(v, line_.rva); }
  HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* v) override {
    return put_va(v, engine_->load_address, line_.rva);
  }
  HRESULT STDMETHODCALLTYPE get_length(DWORD* v) override { return put(v, line_.length); }
  HRESULT STDMETHODCALLTYPE get_sourceFileId(DWORD* v) override { return put(v, line_.file); }
  HRESULT STDMETHODCALLTYPE get_statement(BOOL* v) override { return put(v, line_.statement); }
  HRESULT STDMETHODCALLTYPE get_compilandId(DWORD* v) override { return put(v, line_.compiland); }

 private:
  EnginePtr engine_;
  pdb::LineInfo line_;
};

struct LineTraits {
  static HRESULT make(const EnginePtr& engine, const pdb::LineInfo& line, IDiaLineNumber** out) {
    return DiaLineNumber::create(out, engine, line);
  }
};

using LineCollection = Collection<IDiaEnumLineNumbers, IDiaLineNumber, pdb::LineInfo, LineTraits>;

}  // namespace

HRESULT make_line_enum(const EnginePtr& engine, std::vector<pdb::LineInfo> lines, IDiaEnumLineNumbers** out) {
  auto items = std::make_shared<const std::vector<pdb::LineInfo>>(std::move(lines));
  return LineCollection::create<IDiaEnumLineNumbers>(out, engine, std::move(items), nullptr);
}

HRESULT make_lines_table(const EnginePtr& engine, IDiaTable** out) {
  auto items = std::make_shared<const std::vector<pdb::LineInfo>>(engine->model->lines(0, 0));
  return LineCollection::create<IDiaTable>(out, engine, std::move(items), DiaTable_LineNums);
}

}  // namespace zelk::dia
