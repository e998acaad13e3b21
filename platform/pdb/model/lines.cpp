// Source files and line numbers from the C13 line and checksum subsections of the modules.
// A line entry runs to the next entry of its block of code (the last one to the block's end);
// the markers 0xFEEFEE and 0xF00F00 end the entry before them but are not lines themselves.
// The files are read once; the lines stay in the stream and are read again when asked for: a
// large PDB has a million of them, and each is asked for once or twice.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <llvm/DebugInfo/CodeView/DebugChecksumsSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugLinesSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugSubsectionRecord.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/model_impl.h"
#include "model/stream_walk.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

namespace {

bool is_marker(const cv::LineInfo& info) { return info.isAlwaysStepInto() || info.isNeverStepInto(); }

// The entries of a block copied out in the stream's contiguous runs: read one at a time, each
// 8-byte entry goes through every layer of the stream. None when the stream cannot be read.
template <typename T>
const std::vector<T>& entries_of(const llvm::FixedStreamArray<T>& array, std::vector<T>& room) {
  const llvm::BinaryStreamRef ref = array.getUnderlyingStream();
  const uint64_t length = static_cast<uint64_t>(array.size()) * sizeof(T);
  room.resize(array.size());
  auto* to = reinterpret_cast<uint8_t*>(room.data());
  for (uint64_t at = 0; at < length;) {
    llvm::ArrayRef<uint8_t> chunk;
    if (auto err = ref.readLongestContiguousChunk(at, chunk)) {
      llvm::consumeError(std::move(err));
      chunk = {};
    }
    if (chunk.empty()) {
      room.clear();
      break;
    }
    const uint64_t n = std::min<uint64_t>(chunk.size(), length - at);
    std::memcpy(to + at, chunk.data(), n);
    at += n;
  }
  return room;
}

// The entries of a fragment end where the next one of the fragment starts.
// Also counts the entries, markers included.
std::vector<uint32_t> entry_starts(const cv::DebugLinesSubsectionRef& lines, size_t& entries) {
  std::vector<uint32_t> starts;
  std::vector<cv::LineNumberEntry> room;
  for (const cv::LineColumnEntry& block : lines)
    for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, room)) starts.push_back(entry.Offset);
  entries = starts.size();
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Room for entries more; a list filled module after module still grows by doubling.
void make_room(std::vector<LineInfo>& out, size_t entries) {
  const size_t wanted = out.size() + entries;
  if (out.capacity() < wanted) out.reserve(std::max(wanted, out.capacity() * 2));
}

// The lines subsection at offset among the module's subsections; false when it cannot be read.
bool open_fragment(const ModuleData& m, uint32_t offset, cv::DebugLinesSubsectionRef& lines) {
  auto subsections = m.debug->getSubsectionsArray();
  auto it = subsections.at(offset);
  if (it == subsections.end()) return false;
  if (auto err = lines.initialize(llvm::BinaryStreamReader(it->getRecordData()))) {
    llvm::consumeError(std::move(err));
    return false;
  }
  return true;
}

// A subsection kind a compiler or linker writes (those with the ignore bit set included).
bool is_known_subsection(cv::DebugSubsectionKind kind) {
  const auto k = static_cast<uint32_t>(kind);
  return (k >= static_cast<uint32_t>(cv::DebugSubsectionKind::Symbols) &&
          k <= static_cast<uint32_t>(cv::DebugSubsectionKind::CoffSymbolRVA)) ||
         (k & 0x80000000u) != 0;
}

// The name offset of a checksum entry LLVM cannot read (its checksum runs past the end of the
// subsection): the name still leads to the file, only the checksum is lost.
bool checksum_name(llvm::BinaryStreamRef entries, uint32_t at, uint32_t& name) {
  llvm::BinaryStreamReader reader(entries);
  uint32_t offset = 0;
  if (at > reader.bytesRemaining()) return false;
  reader.setOffset(at);
  if (auto err = reader.readInteger(offset)) {
    llvm::consumeError(std::move(err));
    return false;
  }
  name = offset;
  return true;
}

// Whether the blocks of a lines subsection fill it to its end: LLVM's walk over them ends
// without a word at a block whose count of entries (or of columns) runs past it.
bool blocks_are_whole(const cv::DebugLinesSubsectionRef& lines, uint32_t data_length) {
  uint64_t reached = 0;
  for (auto it = lines.begin(), e = lines.end(); it != e; ++it) reached = uint64_t{it.offset()} + it.getRecordLength();
  return reached + sizeof(cv::LineFragmentHeader) >= data_length;
}

// The file of a block of lines: its checksum's file, 0 when the checksum is not known.
uint32_t block_file(const ModuleData& m, uint32_t name_index) {
  auto known = std::lower_bound(m.checksum_files.begin(), m.checksum_files.end(),
                                std::pair<uint32_t, uint32_t>(name_index, 0));
  return known != m.checksum_files.end() && known->first == name_index ? known->second : 0;
}

}  // namespace

void PdbModel::Impl::build_files() {
  if (files_built) return;
  files_built = true;
  for (uint32_t mi = 0; mi < modules.size(); ++mi) load_lines(mi);
}

ModuleData* PdbModel::Impl::line_stream(uint32_t module_index) {
  ModuleData& m = modules[module_index];
  if (lines_module != module_index) {
    uint32_t before = lines_module;
    lines_module = module_index;
    if (before != none && !modules[before].loaded) close_module_stream(modules[before]);
  }
  return open_module_stream(m) ? &m : nullptr;
}

void PdbModel::Impl::load_lines(uint32_t module_index) {
  if (module_index >= modules.size() || modules[module_index].lines_loaded) return;
  module_facts(module_index);
  ModuleData* m = line_stream(module_index);
  modules[module_index].lines_loaded = true;
  if (!m || !m->debug->hasDebugSubsections()) return;
  auto found = m->debug->findChecksumsSubsection();
  std::optional<cv::DebugChecksumsSubsectionRef> checksums;
  // LLVM answers a module without the subsection with an empty one
  if (found && found->valid()) checksums = *found;
  else if (!found) llvm::consumeError(found.takeError());
  uint32_t compiland = ids.compiland_base + module_index;

  // The file of a checksum entry, asked once for each entry (see file_of).
  auto look_up = [&](uint32_t name_index, bool with_lines) -> uint32_t {
    const auto& array = checksums->getArray();
    auto it = array.at(name_index);
    cv::FileChecksumEntry entry{};
    if (it != array.end()) {
      entry = *it;
    } else if (!checksum_name(array.getUnderlyingStream(), name_index, entry.FileNameOffset)) {
      if (with_lines) leave_out("the lines of a source file of module " + m->name + " (its checksum entry is missing)");
      return 0;
    }
    std::optional<std::string> name = table_string(entry.FileNameOffset);
    if (!name && string_table()) {
      leave_out(std::string(with_lines ? "the lines of a source file" : "a source file") + " of module " +
                m->name + " (its name is not in the string table)");
      return 0;
    }
    if (!name) name.emplace();
    if (it == array.end())
      leave_out("the checksum of " + *name + " (its entry in module " + m->name + " is damaged)");
    auto [pos, inserted] = file_by_name.emplace(*name, static_cast<uint32_t>(files.size() + 1));
    if (inserted) {
      SourceFileInfo f;
      f.unique_id = pos->second;
      f.name = *name;
      f.checksum_kind = static_cast<uint8_t>(entry.Kind);
      f.checksum.assign(entry.Checksum.begin(), entry.Checksum.end());
      files.push_back(std::move(f));
    }
    return pos->second;
  };
  // The file of each checksum entry met, looked up once: a module names the same few files in
  // the lines of each of its functions, and a lookup copies the name to find the file by it.
  // The damage a lookup finds is said once for each entry (the walk over the files without
  // lines below meets the entries again).
  std::unordered_map<uint32_t, uint32_t> known;
  auto file_of = [&](uint32_t name_index, bool with_lines) -> uint32_t {
    if (!checksums) return 0;
    auto [seen, fresh] = known.try_emplace(name_index, 0);
    if (fresh) seen->second = look_up(name_index, with_lines);
    // The modules are read in order: a file lists this compiland last if at all.
    if (with_lines && seen->second != 0) {
      std::vector<uint32_t>& compilands = files[seen->second - 1].compilands;
      if (compilands.empty() || compilands.back() != compiland) compilands.push_back(compiland);
    }
    return seen->second;
  };

  std::vector<cv::LineNumberEntry> line_room;
  // A subsection that cannot be read, or of a kind no writer makes, is damage: a length cut
  // to 0 has the walk read the subsection's content as the subsections that follow.
  bool damaged = false;
  const bool whole = walk_to_end(m->debug->getSubsectionsArray(), [&](const auto& it) {
    if (!is_known_subsection(it->kind())) damaged = true;
    if (it->kind() != cv::DebugSubsectionKind::Lines) return true;
    cv::DebugLinesSubsectionRef lines;
    if (auto err = lines.initialize(llvm::BinaryStreamReader(it->getRecordData()))) {
      llvm::consumeError(std::move(err));
      damaged = true;
      return true;
    }
    if (!lines.header()) return true;
    if (!blocks_are_whole(lines, it->getRecordData().getLength()))
      leave_out("the lines of module " + m->name + " after a damaged block of lines");
    auto fragment = static_cast<uint32_t>(m->line_fragments.size());
    bool kept = false;
    for (const cv::LineColumnEntry& block : lines) {
      uint32_t file = file_of(block.NameIndex, true);
      bool any = false;
      for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, line_room)) any = any || !is_marker(cv::LineInfo(entry.Flags));
      if (!any) continue;
      // without the checksums no line can name its file, and the faces ask for lines by file
      if (!checksums) leave_out("the lines of module " + m->name + " (it has no file checksums subsection)");
      kept = true;
      m->checksum_files.emplace_back(block.NameIndex, file);
      m->fragment_files.emplace_back(file, fragment);
    }
    if (kept) m->line_fragments.push_back(it.offset());
    return true;
  });
  // the walk ends at a subsection it cannot read: what follows is lost
  if (!whole || damaged) leave_out("the lines of module " + m->name + " after a damaged subsection");
  for (auto* list : {&m->checksum_files, &m->fragment_files}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
    list->shrink_to_fit();
  }
  m->line_fragments.shrink_to_fit();
  if (checksums) {
    // Files the module names without lines of its own (headers seen through inlining).
    if (!walk_to_end(checksums->getArray(), [&](const auto& it) {
          file_of(it.offset(), false);
          return true;
        }))
      leave_out("the source files without lines that module " + m->name + " names after a damaged checksum entry");
  }
}

void PdbModel::Impl::read_fragment(const ModuleData& m, uint32_t module_index, uint32_t offset, uint32_t file,
                                   std::vector<LineInfo>& out) {
  cv::DebugLinesSubsectionRef lines;
  if (!open_fragment(m, offset, lines)) return;
  const cv::LineFragmentHeader* header = lines.header();
  if (!header) return;
  uint16_t section = header->RelocSegment;
  uint32_t base = header->RelocOffset;
  uint32_t code_size = header->CodeSize;
  std::optional<uint32_t> section_rva = rva_of(section, 0);
  size_t entries = 0;
  std::vector<uint32_t> starts = entry_starts(lines, entries);
  make_room(out, entries);
  bool columns = lines.hasColumnInfo();
  uint32_t compiland = ids.compiland_base + module_index;
  std::vector<cv::LineNumberEntry> line_room;
  std::vector<cv::ColumnNumberEntry> column_room;
  for (const cv::LineColumnEntry& block : lines) {
    const uint32_t in_file = block_file(m, block.NameIndex);
    if (file != 0 && in_file != file) continue;
    const std::vector<cv::ColumnNumberEntry>& block_columns =
        columns ? entries_of(block.Columns, column_room) : column_room;
    uint32_t i = 0;
    for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, line_room)) {
      const cv::LineInfo info(entry.Flags);
      uint32_t index = i++;
      if (is_marker(info)) continue;
      LineInfo l;
      l.compiland = compiland;
      l.file = in_file;
      l.section = section;
      l.offset = base + entry.Offset;
      if (section_rva) l.rva = *section_rva + l.offset;
      auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<uint32_t>(entry.Offset));
      uint32_t stop = next != starts.end() ? *next : code_size;
      l.length = stop > entry.Offset ? stop - entry.Offset : 0;
      l.line = info.getStartLine();
      l.line_end = info.getEndLine();
      if (columns && index < block_columns.size()) {
        l.column = block_columns[index].StartColumn;
        l.column_end = block_columns[index].EndColumn;
      }
      l.statement = info.isStatement();
      out.push_back(l);
    }
  }
}

uint32_t PdbModel::Impl::count_lines(uint32_t module_index) {
  const ModuleData& known = modules[module_index];
  if (known.line_fragments.empty()) return 0;
  const ModuleData* m = line_stream(module_index);
  if (!m) return 0;
  uint32_t count = 0;
  std::vector<cv::LineNumberEntry> room;
  for (uint32_t offset : m->line_fragments) {
    // the same fragments read_fragment reads, the same entries it keeps
    cv::DebugLinesSubsectionRef lines;
    if (!open_fragment(*m, offset, lines) || !lines.header()) continue;
    for (const cv::LineColumnEntry& block : lines)
      for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, room)) count += !is_marker(cv::LineInfo(entry.Flags));
  }
  return count;
}

size_t PdbModel::Impl::fragment_entries(const ModuleData& m, uint32_t offset, uint32_t file) const {
  cv::DebugLinesSubsectionRef lines;
  if (!open_fragment(m, offset, lines)) return 0;
  size_t entries = 0;
  for (const cv::LineColumnEntry& block : lines)
    if (file == 0 || block_file(m, block.NameIndex) == file) entries += block.LineNumbers.size();
  return entries;
}

void PdbModel::Impl::read_lines(uint32_t module_index, uint32_t file, std::vector<LineInfo>& out) {
  const ModuleData& known = modules[module_index];
  if (known.line_fragments.empty()) return;
  const ModuleData* m = line_stream(module_index);
  if (!m) return;
  // Room for all the entries at once (the markers too): a list grown fragment by fragment
  // would move the 48-byte records again on every growth.
  if (file == 0) {
    size_t entries = 0;
    for (uint32_t offset : m->line_fragments) entries += fragment_entries(*m, offset, 0);
    make_room(out, entries);
    for (uint32_t offset : m->line_fragments) read_fragment(*m, module_index, offset, 0, out);
    return;
  }
  auto first = std::lower_bound(m->fragment_files.begin(), m->fragment_files.end(),
                                std::pair<uint32_t, uint32_t>(file, 0));
  size_t entries = 0;
  for (auto it = first; it != m->fragment_files.end() && it->first == file; ++it)
    entries += fragment_entries(*m, m->line_fragments[it->second], file);
  make_room(out, entries);
  for (auto it = first; it != m->fragment_files.end() && it->first == file; ++it)
    read_fragment(*m, module_index, m->line_fragments[it->second], file, out);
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
  for (uint32_t mi = first; mi < last; ++mi) impl_->read_lines(mi, file, out);
  return out;
}

uint32_t PdbModel::line_count(uint32_t compiland) {
  impl_->build_files();
  const IdLayout& ids = impl_->ids;
  if (compiland < ids.compiland_base || compiland - ids.compiland_base >= impl_->modules.size()) return 0;
  return impl_->count_lines(compiland - ids.compiland_base);
}

std::vector<LineInfo> PdbModel::lines_in_range(uint32_t rva, uint32_t length) {
  impl_->build_files();
  std::vector<LineInfo> out, module_lines;
  uint64_t end = uint64_t{rva} + std::max<uint32_t>(length, 1);
  for (uint32_t mi = 0; mi < impl_->modules.size(); ++mi) {
    module_lines.clear();
    impl_->read_lines(mi, 0, module_lines);
    for (const LineInfo& l : module_lines) {
      if (!l.rva) continue;
      uint64_t s = *l.rva, e = s + std::max<uint32_t>(l.length, 1);
      if (s < end && rva < e) out.push_back(l);
    }
  }
  std::sort(out.begin(), out.end(), [](const LineInfo& a, const LineInfo& b) { return *a.rva < *b.rva; });
  return out;
}

}  // namespace zelk::pdb
