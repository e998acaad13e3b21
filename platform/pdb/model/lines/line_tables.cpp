#include "model/lines/line_tables.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <llvm/DebugInfo/CodeView/DebugChecksumsSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugLinesSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugSubsectionRecord.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/base/damage.h"
#include "model/dbi/section_table.h"
#include "model/info/string_table.h"
#include "model/modules/module_symbols.h"
#include "model/msf/stream_walk.h"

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
bool open_fragment(const llvm::pdb::ModuleDebugStreamRef& debug, uint32_t offset, cv::DebugLinesSubsectionRef& lines) {
  auto subsections = debug.getSubsectionsArray();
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
uint32_t block_file(const std::vector<std::pair<uint32_t, uint32_t>>& checksum_files, uint32_t name_index) {
  auto known = std::lower_bound(checksum_files.begin(), checksum_files.end(),
                                std::pair<uint32_t, uint32_t>(name_index, 0));
  return known != checksum_files.end() && known->first == name_index ? known->second : 0;
}

}  // namespace

void LineTables::build_files() {
  if (files_built_) return;
  files_built_ = true;
  modules_lines_.resize(modules_.size());
  for (uint32_t mi = 0; mi < modules_.size(); ++mi) load_lines(mi);
}

void LineTables::load_lines(uint32_t module_index) {
  if (module_index >= modules_.size() || modules_lines_[module_index].loaded) return;
  modules_.read_once(module_index);
  const llvm::pdb::ModuleDebugStreamRef* debug = modules_.open_stream(module_index);
  ModuleLines* m = &modules_lines_[module_index];
  m->loaded = true;
  if (!debug || !debug->hasDebugSubsections()) return;
  const std::string& module_name = modules_.name(module_index);
  auto found = debug->findChecksumsSubsection();
  std::optional<cv::DebugChecksumsSubsectionRef> checksums;
  // LLVM answers a module without the subsection with an empty one
  if (found && found->valid()) checksums = *found;
  else if (!found) llvm::consumeError(found.takeError());
  uint32_t compiland = ids_.compiland_base + module_index;

  // The file of a checksum entry, asked once for each entry (see file_of).
  auto look_up = [&](uint32_t name_index, bool with_lines) -> uint32_t {
    const auto& array = checksums->getArray();
    auto it = array.at(name_index);
    cv::FileChecksumEntry entry{};
    if (it != array.end()) {
      entry = *it;
    } else if (!checksum_name(array.getUnderlyingStream(), name_index, entry.FileNameOffset)) {
      if (with_lines) damage_.leave_out("the lines of a source file of module " + module_name + " (its checksum entry is missing)");
      return 0;
    }
    std::optional<std::string> name = strings_.string(entry.FileNameOffset);
    if (!name && strings_.table()) {
      damage_.leave_out(std::string(with_lines ? "the lines of a source file" : "a source file") + " of module " +
                module_name + " (its name is not in the string table)");
      return 0;
    }
    if (!name) name.emplace();
    if (it == array.end())
      damage_.leave_out("the checksum of " + *name + " (its entry in module " + module_name + " is damaged)");
    auto [pos, inserted] = file_by_name_.emplace(*name, static_cast<uint32_t>(files_.size() + 1));
    if (inserted) {
      SourceFileInfo f;
      f.unique_id = pos->second;
      f.name = *name;
      f.checksum_kind = static_cast<uint8_t>(entry.Kind);
      f.checksum.assign(entry.Checksum.begin(), entry.Checksum.end());
      files_.push_back(std::move(f));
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
      std::vector<uint32_t>& compilands = files_[seen->second - 1].compilands;
      if (compilands.empty() || compilands.back() != compiland) compilands.push_back(compiland);
    }
    return seen->second;
  };

  std::vector<cv::LineNumberEntry> line_room;
  // A subsection that cannot be read, or of a kind no writer makes, is damage: a length cut
  // to 0 has the walk read the subsection's content as the subsections that follow.
  bool damaged = false;
  const bool whole = walk_to_end(debug->getSubsectionsArray(), [&](const auto& it) {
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
      damage_.leave_out("the lines of module " + module_name + " after a damaged block of lines");
    auto fragment = static_cast<uint32_t>(m->fragments.size());
    bool kept = false;
    for (const cv::LineColumnEntry& block : lines) {
      uint32_t file = file_of(block.NameIndex, true);
      bool any = false;
      for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, line_room)) any = any || !is_marker(cv::LineInfo(entry.Flags));
      if (!any) continue;
      // without the checksums no line can name its file, and the faces ask for lines by file
      if (!checksums) damage_.leave_out("the lines of module " + module_name + " (it has no file checksums subsection)");
      kept = true;
      m->checksum_files.emplace_back(block.NameIndex, file);
      m->fragment_files.emplace_back(file, fragment);
    }
    if (kept) m->fragments.push_back(it.offset());
    return true;
  });
  // the walk ends at a subsection it cannot read: what follows is lost
  if (!whole || damaged) damage_.leave_out("the lines of module " + module_name + " after a damaged subsection");
  for (auto* list : {&m->checksum_files, &m->fragment_files}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
    list->shrink_to_fit();
  }
  m->fragments.shrink_to_fit();
  if (checksums) {
    // Files the module names without lines of its own (headers seen through inlining).
    if (!walk_to_end(checksums->getArray(), [&](const auto& it) {
          file_of(it.offset(), false);
          return true;
        }))
      damage_.leave_out("the source files without lines that module " + module_name + " names after a damaged checksum entry");
  }
}

void LineTables::read_fragment(const llvm::pdb::ModuleDebugStreamRef& debug, const ModuleLines& m,
                               uint32_t module_index, uint32_t offset, uint32_t file, std::vector<LineInfo>& out) {
  cv::DebugLinesSubsectionRef lines;
  if (!open_fragment(debug, offset, lines)) return;
  const cv::LineFragmentHeader* header = lines.header();
  if (!header) return;
  uint16_t section = header->RelocSegment;
  uint32_t base = header->RelocOffset;
  uint32_t code_size = header->CodeSize;
  std::optional<uint32_t> section_rva = sections_.rva_of(section, 0);
  size_t entries = 0;
  std::vector<uint32_t> starts = entry_starts(lines, entries);
  make_room(out, entries);
  bool columns = lines.hasColumnInfo();
  uint32_t compiland = ids_.compiland_base + module_index;
  std::vector<cv::LineNumberEntry> line_room;
  std::vector<cv::ColumnNumberEntry> column_room;
  for (const cv::LineColumnEntry& block : lines) {
    const uint32_t in_file = block_file(m.checksum_files, block.NameIndex);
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

uint32_t LineTables::count_lines(uint32_t module_index) {
  const ModuleLines* m = &modules_lines_[module_index];
  if (m->fragments.empty()) return 0;
  const llvm::pdb::ModuleDebugStreamRef* debug = modules_.open_stream(module_index);
  if (!debug) return 0;
  uint32_t count = 0;
  std::vector<cv::LineNumberEntry> room;
  for (uint32_t offset : m->fragments) {
    // the same fragments read_fragment reads, the same entries it keeps
    cv::DebugLinesSubsectionRef lines;
    if (!open_fragment(*debug, offset, lines) || !lines.header()) continue;
    for (const cv::LineColumnEntry& block : lines)
      for (const cv::LineNumberEntry& entry : entries_of(block.LineNumbers, room)) count += !is_marker(cv::LineInfo(entry.Flags));
  }
  return count;
}

size_t LineTables::fragment_entries(const llvm::pdb::ModuleDebugStreamRef& debug, const ModuleLines& m,
                                    uint32_t offset, uint32_t file) const {
  cv::DebugLinesSubsectionRef lines;
  if (!open_fragment(debug, offset, lines)) return 0;
  size_t entries = 0;
  for (const cv::LineColumnEntry& block : lines)
    if (file == 0 || block_file(m.checksum_files, block.NameIndex) == file) entries += block.LineNumbers.size();
  return entries;
}

void LineTables::read_lines(uint32_t module_index, uint32_t file, std::vector<LineInfo>& out) {
  const ModuleLines* m = &modules_lines_[module_index];
  if (m->fragments.empty()) return;
  const llvm::pdb::ModuleDebugStreamRef* debug = modules_.open_stream(module_index);
  if (!debug) return;
  // Room for all the entries at once (the markers too): a list grown fragment by fragment
  // would move the 48-byte records again on every growth.
  if (file == 0) {
    size_t entries = 0;
    for (uint32_t offset : m->fragments) entries += fragment_entries(*debug, *m, offset, 0);
    make_room(out, entries);
    for (uint32_t offset : m->fragments) read_fragment(*debug, *m, module_index, offset, 0, out);
    return;
  }
  auto first = std::lower_bound(m->fragment_files.begin(), m->fragment_files.end(),
                                std::pair<uint32_t, uint32_t>(file, 0));
  size_t entries = 0;
  for (auto it = first; it != m->fragment_files.end() && it->first == file; ++it)
    entries += fragment_entries(*debug, *m, m->fragments[it->second], file);
  make_room(out, entries);
  for (auto it = first; it != m->fragment_files.end() && it->first == file; ++it)
    read_fragment(*debug, *m, module_index, m->fragments[it->second], file, out);
}

const std::vector<SourceFileInfo>& LineTables::files() {
  build_files();
  return files_;
}

std::vector<LineInfo> LineTables::lines(uint32_t compiland, uint32_t file) {
  build_files();
  std::vector<LineInfo> out;
  const IdLayout& ids = ids_;
  uint32_t first = 0, last = static_cast<uint32_t>(modules_.size());
  if (compiland != 0) {
    if (compiland < ids.compiland_base || compiland - ids.compiland_base >= modules_.size())
      return out;
    first = compiland - ids.compiland_base;
    last = first + 1;
  }
  for (uint32_t mi = first; mi < last; ++mi) read_lines(mi, file, out);
  return out;
}

uint32_t LineTables::line_count(uint32_t compiland) {
  build_files();
  const IdLayout& ids = ids_;
  if (compiland < ids.compiland_base || compiland - ids.compiland_base >= modules_.size()) return 0;
  return count_lines(compiland - ids.compiland_base);
}

std::vector<LineInfo> LineTables::lines_in_range(uint32_t rva, uint32_t length) {
  build_files();
  std::vector<LineInfo> out, module_lines;
  uint64_t end = uint64_t{rva} + std::max<uint32_t>(length, 1);
  for (uint32_t mi = 0; mi < modules_.size(); ++mi) {
    module_lines.clear();
    read_lines(mi, 0, module_lines);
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
