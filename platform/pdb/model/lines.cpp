// Source files and line numbers from the C13 line and checksum subsections of the modules.
// A line entry runs to the next entry of its block of code (the last one to the block's end);
// the markers 0xFEEFEE and 0xF00F00 end the entry before them but are not lines themselves.
#include <algorithm>

#include <llvm/DebugInfo/CodeView/DebugChecksumsSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugLinesSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugSubsectionRecord.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/model_impl.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

void PdbModel::Impl::build_files() {
  if (files_built) return;
  files_built = true;
  for (uint32_t mi = 0; mi < modules.size(); ++mi) load_lines(mi);
}

void PdbModel::Impl::load_lines(uint32_t module_index) {
  if (module_index >= modules.size() || modules[module_index].lines_loaded) return;
  ModuleData* m = module_facts(module_index);
  m->lines_loaded = true;
  // A module no longer in use opens its stream for the lines alone, and closes it after.
  struct Closer {
    Impl* impl;
    ModuleData* m;
    ~Closer() {
      if (m) impl->close_module_stream(*m);
    }
  } closer{this, !m->loaded && open_module_stream(*m) ? m : nullptr};
  if (!m->debug || !m->debug->hasDebugSubsections()) return;
  auto found = m->debug->findChecksumsSubsection();
  std::optional<cv::DebugChecksumsSubsectionRef> checksums;
  if (found) checksums = *found;
  else llvm::consumeError(found.takeError());
  uint32_t compiland = ids.compiland_base + module_index;

  auto file_of = [&](uint32_t name_index, bool with_lines) -> uint32_t {
    if (!checksums) return 0;
    auto it = checksums->getArray().at(name_index);
    if (it == checksums->getArray().end()) return 0;
    const cv::FileChecksumEntry& entry = *it;
    std::string name = string_at(entry.FileNameOffset);
    auto [pos, inserted] = file_by_name.emplace(name, static_cast<uint32_t>(files.size() + 1));
    if (inserted) {
      SourceFileInfo f;
      f.unique_id = pos->second;
      f.name = name;
      f.checksum_kind = static_cast<uint8_t>(entry.Kind);
      f.checksum.assign(entry.Checksum.begin(), entry.Checksum.end());
      files.push_back(std::move(f));
    }
    SourceFileInfo& f = files[pos->second - 1];
    if (with_lines && std::find(f.compilands.begin(), f.compilands.end(), compiland) == f.compilands.end())
      f.compilands.push_back(compiland);
    return pos->second;
  };

  bool had_error = false;
  auto subsections = m->debug->getSubsectionsArray();
  for (auto it = subsections.begin(&had_error), e = subsections.end(); it != e; ++it) {
    if (it->kind() != cv::DebugSubsectionKind::Lines) continue;
    cv::DebugLinesSubsectionRef lines;
    if (auto err = lines.initialize(llvm::BinaryStreamReader(it->getRecordData()))) {
      llvm::consumeError(std::move(err));
      continue;
    }
    const cv::LineFragmentHeader* header = lines.header();
    if (!header) continue;
    uint16_t section = header->RelocSegment;
    uint32_t base = header->RelocOffset;
    uint32_t code_size = header->CodeSize;
    std::vector<uint32_t> starts;
    for (const cv::LineColumnEntry& block : lines)
      for (const cv::LineNumberEntry& entry : block.LineNumbers) starts.push_back(entry.Offset);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    bool columns = lines.hasColumnInfo();
    for (const cv::LineColumnEntry& block : lines) {
      uint32_t file = file_of(block.NameIndex, true);
      uint32_t i = 0;
      for (const cv::LineNumberEntry& entry : block.LineNumbers) {
        cv::LineInfo info(entry.Flags);
        uint32_t index = i++;
        if (info.isAlwaysStepInto() || info.isNeverStepInto()) continue;
        LineRecord l;
        l.file = file;
        l.section = section;
        l.offset = base + entry.Offset;
        auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<uint32_t>(entry.Offset));
        uint32_t stop = next != starts.end() ? *next : code_size;
        l.length = stop > entry.Offset ? stop - entry.Offset : 0;
        l.flags = entry.Flags;
        LineColumns c;
        if (columns && index < block.Columns.size()) c = {block.Columns[index].StartColumn, block.Columns[index].EndColumn};
        if ((c.start || c.end) && m->columns.empty()) m->columns.resize(m->lines.size());
        if (!m->columns.empty()) m->columns.push_back(c);
        m->lines.push_back(l);
      }
    }
  }
  m->lines.shrink_to_fit();
  m->columns.shrink_to_fit();
  if (checksums) {
    // Files the module names without lines of its own (headers seen through inlining).
    for (auto it = checksums->getArray().begin(), e = checksums->getArray().end(); it != e; ++it)
      file_of(it.offset(), false);
  }
}

LineInfo PdbModel::Impl::line_info(uint32_t module_index, size_t line) const {
  const ModuleData& m = modules[module_index];
  const LineRecord& r = m.lines[line];
  const cv::LineInfo info(r.flags);
  LineInfo l;
  l.compiland = ids.compiland_base + module_index;
  l.file = r.file;
  l.section = r.section;
  l.offset = r.offset;
  l.rva = rva_of(r.section, r.offset);
  l.length = r.length;
  l.line = info.getStartLine();
  l.line_end = info.getEndLine();
  if (!m.columns.empty()) {
    l.column = m.columns[line].start;
    l.column_end = m.columns[line].end;
  }
  l.statement = info.isStatement();
  return l;
}

const std::vector<SourceFileInfo>& PdbModel::source_files() {
  impl_->build_files();
  return impl_->files;
}

std::vector<LineInfo> PdbModel::lines(uint32_t compiland, uint32_t file) {
  impl_->build_files();
  std::vector<LineInfo> out;
  const IdLayout& ids = impl_->ids;
  uint32_t first = 0, last = static_cast<uint32_t>(impl_->modules.size());
  if (compiland != 0) {
    if (compiland < ids.compiland_base || compiland - ids.compiland_base >= impl_->modules.size())
      return out;
    first = compiland - ids.compiland_base;
    last = first + 1;
  }
  size_t count = 0;
  for (uint32_t mi = first; mi < last; ++mi)
    for (const LineRecord& l : impl_->modules[mi].lines) count += file == 0 || l.file == file;
  out.reserve(count);
  for (uint32_t mi = first; mi < last; ++mi) {
    const std::vector<LineRecord>& lines = impl_->modules[mi].lines;
    for (size_t i = 0; i < lines.size(); ++i)
      if (file == 0 || lines[i].file == file) out.push_back(impl_->line_info(mi, i));
  }
  return out;
}

std::vector<LineInfo> PdbModel::lines_in_range(uint32_t rva, uint32_t length) {
  impl_->build_files();
  std::vector<LineInfo> out;
  uint64_t end = uint64_t{rva} + std::max<uint32_t>(length, 1);
  for (uint32_t mi = 0; mi < impl_->modules.size(); ++mi) {
    const std::vector<LineRecord>& lines = impl_->modules[mi].lines;
    for (size_t i = 0; i < lines.size(); ++i) {
      const LineRecord& r = lines[i];
      auto start = impl_->rva_of(r.section, r.offset);
      if (!start) continue;
      uint64_t s = *start, e = s + std::max<uint32_t>(r.length, 1);
      if (s < end && rva < e) out.push_back(impl_->line_info(mi, i));
    }
  }
  std::sort(out.begin(), out.end(), [](const LineInfo& a, const LineInfo& b) { return *a.rva < *b.rva; });
  return out;
}

}  // namespace zelk::pdb
