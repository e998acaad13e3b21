// IDiaLineNumber and IDiaEnumLineNumbers.
#include <algorithm>

#include "dia/collection.h"
#include "dia/out_values.h"

namespace zelk::dia {

namespace {

// Holds its own copy of the line, so it outlives the list the line came from. The shared engine
// supplies what the copy lacks: symbol and source file objects and the load address.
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
  // The load address is read at the time of the call, so a line handed out earlier follows a later
  // put_loadAddress. The answer is S_FALSE while that address is 0 or the line has no RVA.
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

// Serves collections that already hold whole lines, so making an object needs no lookup in the
// model.
struct LineTraits {
  static HRESULT make(const EnginePtr& engine, const pdb::LineInfo& line, IDiaLineNumber** out) {
    return DiaLineNumber::create(out, engine, line);
  }
};

using LineCollection = Collection<IDiaEnumLineNumbers, IDiaLineNumber, pdb::LineInfo, LineTraits>;

// An entry of the lines table: the compiland and the position among its lines.
struct LineRef {
  uint32_t compiland = 0;
  uint32_t index = 0;
};

struct LineRefTraits {
  // Reads through the engine's cache of one compiland's lines, so neighbouring entries of the same
  // compiland share one read. The reference into that cache is used at once, and the new object
  // takes a copy of the line.
  static HRESULT make(const EnginePtr& engine, const LineRef& ref, IDiaLineNumber** out) {
    const std::vector<pdb::LineInfo>& lines = engine->compiland_lines(ref.compiland);
    // The count came from line_count and the list from lines, two separate reads of the model, so
    // the index is checked against the list itself.
    if (ref.index >= lines.size()) return S_FALSE;
    return DiaLineNumber::create(out, engine, lines[ref.index]);
  }
};

// The entries of the lines table, counted when first asked for: the table is often made and
// never read, and counting the lines of every compiland costs a walk over each of them.
class LineRefs {
 public:
  LineRefs(std::shared_ptr<pdb::PdbModel> model, std::vector<uint32_t> compilands)
      : model_(std::move(model)), compilands_(std::move(compilands)) {}

  size_t size() const {
    count();
    // The ends are running sums, so the last one is the total.
    return runs_.empty() ? 0 : runs_.back().end;
  }
  LineRef operator[](size_t position) const {
    count();
    // Finds the first run whose end is greater than position. With 3, 0 and 2 lines in three
    // compilands the runs end at 3 and 5, so position 3 passes over the first run, starts from 3
    // and gives index 0 in the third compiland.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), position,
                                [](size_t p, const Run& r) { return p < r.end; });
    if (run == runs_.end()) return {};
    size_t start = run == runs_.begin() ? 0 : (run - 1)->end;
    return {run->compiland, static_cast<uint32_t>(position - start)};
  }

 private:
  // One compiland's lines, which end at position end of the table.
  struct Run {
    uint32_t compiland = 0;
    size_t end = 0;
  };

  void count() const {
    if (counted_) return;
    counted_ = true;
    size_t total = 0;
    for (uint32_t compiland : compilands_) {
      uint32_t lines = model_->line_count(compiland);
      // Leaving out empty compilands keeps the ends strictly increasing, so each run covers at
      // least one position.
      if (lines == 0) continue;
      total += lines;
      runs_.push_back({compiland, total});
    }
  }

  std::shared_ptr<pdb::PdbModel> model_;
  std::vector<uint32_t> compilands_;
  mutable bool counted_ = false;
  mutable std::vector<Run> runs_;
};

}  // namespace

// Keeps the lines of the last compiland asked for. The result refers to lines_ itself, which a
// later call for another compiland overwrites, so callers must not hold on to it. Id 0 is read
// again on each call.
const std::vector<pdb::LineInfo>& Engine::compiland_lines(uint32_t compiland) {
  if (compiland != lines_compiland_ || compiland == 0) {
    lines_ = model->lines(compiland, 0);
    // Set after the read: if the read throws, the old id still goes with the old lines.
    lines_compiland_ = compiland;
  }
  return lines_;
}

HRESULT make_line_enum(const EnginePtr& engine, std::vector<pdb::LineInfo> lines, IDiaEnumLineNumbers** out) {
  auto items = std::make_shared<const std::vector<pdb::LineInfo>>(std::move(lines));
  return LineCollection::create<IDiaEnumLineNumbers>(out, engine, std::move(items), nullptr);
}

HRESULT make_lines_table(const EnginePtr& engine, IDiaTable** out) {
  // The compilands and their files are read now, as the table is made: a damaged module is
  // reported then, whether the table is read or not.
  pdb::PdbModel& model = *engine->model;
  model.source_files();
  auto items =
      std::make_shared<const LineRefs>(engine->model, model.children(model.global_scope_id(), pdb::tag_compiland));
  using C = Collection<IDiaEnumLineNumbers, IDiaLineNumber, LineRef, LineRefTraits, LineRefs>;
  return C::create<IDiaTable>(out, engine, std::move(items), DiaTable_LineNums);
}

}  // namespace zelk::dia
