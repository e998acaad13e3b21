// IDiaSourceFile and IDiaEnumSourceFiles: the source files of the line tables.
#include "dia/collection.h"
#include "dia/out_values.h"

namespace zelk::dia {

namespace {

// Points at the model's own entry for the file, which the engine reference keeps alive.
class DiaSourceFile : public ComObject<DiaSourceFile, IDiaSourceFile> {
 public:
  DiaSourceFile(EnginePtr engine, const pdb::SourceFileInfo* file) : engine_(std::move(engine)), file_(file) {}

  HRESULT STDMETHODCALLTYPE get_uniqueId(DWORD* value) override { return put(value, file_->unique_id); }
  HRESULT STDMETHODCALLTYPE get_fileName(BSTR* value) override { return put_text(value, file_->name); }
  HRESULT STDMETHODCALLTYPE get_checksumType(DWORD* value) override { return put(value, file_->checksum_kind); }
  HRESULT STDMETHODCALLTYPE get_compilands(IDiaEnumSymbols** value) override {
    // The list is const here and is handed over as it stands, so the file keeps its compilands for
    // the next call.
    return guarded([&] { return make_symbol_enum(engine_, file_->compilands, value); });
  }
  // Null data asks for the size only. A file with an empty checksum gives size 0 and S_OK, not
  // S_FALSE.
  HRESULT STDMETHODCALLTYPE get_checksum(DWORD cbData, DWORD* pcbData, BYTE* data) override {
    return put_bytes(cbData, pcbData, data, file_->checksum);
  }

 private:
  EnginePtr engine_;
  const pdb::SourceFileInfo* file_;
};

struct FileTraits {
  static HRESULT make(const EnginePtr& engine, uint32_t unique_id, IDiaSourceFile** out) {
    return make_source_file(engine, unique_id, out);
  }
};

using FileCollection = Collection<IDiaEnumSourceFiles, IDiaSourceFile, uint32_t, FileTraits>;

}  // namespace

HRESULT make_source_file(const EnginePtr& engine, uint32_t unique_id, IDiaSourceFile** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const auto& files = engine->model->source_files();
  // Ids count from 1, so with three files id 3 is files[2] and id 4 is refused. Id 0 must be
  // refused first, as the subtraction below would wrap.
  if (unique_id == 0 || unique_id > files.size()) return S_FALSE;
  return DiaSourceFile::create(out, engine, &files[unique_id - 1]);
}

// The ids are not checked here; one without a file gives S_FALSE when its object is made.
HRESULT make_file_enum(const EnginePtr& engine, std::vector<uint32_t> unique_ids, IDiaEnumSourceFiles** out) {
  auto items = std::make_shared<const std::vector<uint32_t>>(std::move(unique_ids));
  return FileCollection::create<IDiaEnumSourceFiles>(out, engine, std::move(items), nullptr);
}

HRESULT make_files_table(const EnginePtr& engine, IDiaTable** out) {
  // The files' unique ids are their positions from 1.
  auto items = std::make_shared<const NumberedItems>(NumberedItems{1, engine->model->source_files().size()});
  using Table = Collection<IDiaEnumSourceFiles, IDiaSourceFile, uint32_t, FileTraits, NumberedItems>;
  // No list of ids is built: the items are just the first id and the count.
  return Table::create<IDiaTable>(out, engine, std::move(items), DiaTable_SrcFiles);
}

}  // namespace zelk::dia
