// The section tables and the frame data of the DBI stream: old FPO records and new frame
// data, segments, section contributions, injected sources.
#include <algorithm>
#include <iterator>

#include <llvm/DebugInfo/CodeView/DebugFrameDataSubsection.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/ISectionContribVisitor.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/InjectedSourceStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/model_impl.h"
#include "model/stream_guard.h"

namespace zelk::pdb {

// Runs once and picks one of two ways to look frames up. If the new records ascend by address, no
// old ones exist and their bytes could be mapped, queries read the records in place. Otherwise a
// sorted list of spans is built. In both, a frame's index counts the new records first, then the
// old ones, each in stream order.
void PdbModel::Impl::build_frames() {
  if (frames_built) return;
  frames_built = true;
  if (!dbi) return;
  namespace cv = llvm::codeview;
  const auto& new_fpo = dbi->getNewFpoRecords();
  const uint32_t old_count = old_frames_readable ? dbi->getOldFpoRecords().size() : 0;
  uint32_t index = 0;
  bool ascending = true;
  if (new_frames_readable) {
    uint32_t previous = 0;
    for (const cv::FrameData& f : new_fpo) {
      // the same few programs serve most frames: each is read once, here
      if (frame_programs.find(f.FrameFunc) == frame_programs.end())
        frame_programs.emplace(f.FrameFunc, string_at(f.FrameFunc));
      // Equal starts still count as ascending; frame_search steps past all records at one address.
      ascending = ascending && f.RvaStart >= previous;
      previous = f.RvaStart;
      ++index;
    }
    // The records are read again one by one when asked for, and their pages let go behind.
    const uint32_t stream = dbi->getDebugStreamIndex(llvm::pdb::DbgHeaderType::NewFPO);
    // An optional relocation pointer precedes the records, so each record's offset has to include
    // it.
    new_frame_header = new_fpo.getRelocPtr() ? sizeof(*new_fpo.getRelocPtr()) : 0;
    const uint64_t length = new_frame_header + uint64_t{index} * sizeof(cv::FrameData);
    if (length <= file->getStreamByteSize(stream)) frame_bytes.map(*file, stream, static_cast<uint32_t>(length));
    // A partial view is dropped, so that a nonzero length later means that the whole range is
    // there.
    if (frame_bytes.length() != length || !frame_bytes.whole()) frame_bytes = BlockView();
    frame_walk = PagesBehind(pages, *file, stream);
  }
  new_frame_count = index;
  frame_total = index + old_count;
  // One old record is enough to need the sorted list, since the two kinds must then be merged by
  // address.
  frames_in_place = ascending && old_count == 0 && (index == 0 || frame_bytes.length() != 0);
  if (frames_in_place) return;

  frame_spans.reserve(frame_total);
  index = 0;
  if (new_frames_readable) {
    for (const cv::FrameData& f : new_fpo) {
      FrameSpan span;
      span.rva = f.RvaStart;
      span.length = f.CodeSize;
      // The index keeps counting into the old records below; the sort's tie-break and the test
      // against new_frame_count depend on this order.
      span.index = index++;
      span.function_start = (f.Flags & cv::FrameData::IsFunctionStart) != 0;
      frame_spans.push_back(span);
    }
  }
  if (old_frames_readable) {
    for (const llvm::object::FpoData& f : dbi->getOldFpoRecords()) {
      FrameSpan span;
      span.rva = f.Offset;
      span.length = f.Size;
      span.index = index++;
      span.function_start = 0;
      frame_spans.push_back(span);
    }
  }
  // by address; at one address new frame data before old FPO records, each in stream order
  std::sort(frame_spans.begin(), frame_spans.end(), [](const FrameSpan& a, const FrameSpan& b) {
    return a.rva != b.rva ? a.rva < b.rva : a.index < b.index;
  });
}

// Reads one new record, from the mapped bytes if possible. The index must be below
// new_frame_count, which the callers see to.
bool PdbModel::Impl::new_frame(uint32_t index, llvm::codeview::FrameData& out) {
  const uint64_t offset = new_frame_header + uint64_t{index} * sizeof(out);
  frame_walk.reached(offset);
  if (frame_bytes.read(static_cast<uint32_t>(offset), &out, sizeof(out))) return true;
  // In-place lookup depends on the mapped bytes, so a failed read is reported; in the other mode
  // the record is taken from LLVM's array.
  if (frames_in_place) return false;
  auto at = dbi->getNewFpoRecords().begin();
  at += index;
  out = *at;
  return true;
}

// Returns how many records start at or before rva, so the nearest candidate is the result minus
// one. Starts 0x10, 0x20, 0x20, 0x40 with rva 0x25 give 3. It needs the ascending order that
// build_frames checked.
uint32_t PdbModel::Impl::frame_search(uint32_t rva) {
  auto start = [&](uint32_t i) {
    uint32_t v = 0;
    frame_bytes.read(new_frame_header + i * uint32_t{sizeof(llvm::codeview::FrameData)}, &v, sizeof v);
    return v;
  };
  // The faces ask in ascending address order: the search gallops on from where the last
  // one ended, and the records it reads lie next to each other.
  const uint32_t n = new_frame_count;
  uint32_t low = 0, high = n;  // the answer is in [low, high]
  const uint32_t hint = std::min(frame_hint, n);
  // The address lies before the last answer: the search falls back to plain bisection of the
  // records below the hint.
  if (hint > 0 && start(hint - 1) > rva) {
    high = hint - 1;
  } else {
    low = hint;
    uint32_t step = 1;
    // The step doubles while the probed record still starts at or before rva. From hint 0 with ten
    // records and the answer 5, records 0 and 2 pass and record 6 does not, which leaves [3, 6] to
    // bisect.
    while (n - low >= step && start(low + step - 1) <= rva) {
      low += step;
      // Doubling stops at 2^30, before the step could overflow 32 bits.
      step = step < (1u << 30) ? step * 2 : step;
    }
    // Either the last probe started after rva and bounds the answer, or the step would have passed
    // the end and the bound is n.
    high = n - low >= step ? low + step - 1 : n;
  }
  // Records below low start at or before rva, and those from high on start after it; the loop ends
  // when the two meet.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (start(middle) <= rva) low = middle + 1;
    else high = middle;
  }
  // The hint only chooses where the next search begins; with ascending records an old value costs
  // extra probes but does not change the answer.
  frame_hint = low;
  return low;
}

// Walks back from the last record that starts at or before rva to the first that covers it, so a
// nested record wins over the one around it. With records at 0x100 of length 0x80 and at 0x110 of
// length 4, 0x112 finds the second and 0x140 the first. The walk stops after 64 records, and index
// is written only on success.
bool PdbModel::Impl::frame_at(uint32_t rva, uint32_t& index) {
  build_frames();
  if (frames_in_place) {
    uint32_t at = frame_search(rva);
    for (int guard = 0; at > 0 && guard < 64; ++guard) {
      --at;
      llvm::codeview::FrameData f;
      if (!new_frame(at, f)) return false;
      // The start is not above rva here, so the unsigned difference cannot wrap; a record of
      // length 0 covers nothing.
      if (rva - f.RvaStart < f.CodeSize) {
        index = at;
        return true;
      }
    }
    return false;
  }
  auto it = std::upper_bound(frame_spans.begin(), frame_spans.end(), rva,
                             [](uint32_t a, const FrameSpan& s) { return a < s.rva; });
  bool old_found = false;
  uint32_t old_match = 0;
  for (int guard = 0; it != frame_spans.begin() && guard < 64; ++guard) {
    --it;
    if (rva - it->rva >= it->length) continue;
    // New frame data wins over an old record even when the old one starts nearer, so an old match
    // is only remembered while the walk goes on.
    if (it->index < new_frame_count) {
      index = it->index;
      return true;
    }
    if (!old_found) {
      old_found = true;
      old_match = it->index;
    }
  }
  if (old_found) index = old_match;
  return old_found;
}

// Finds the function-start record around a frame. Function starts themselves and old FPO records,
// which carry no such flag, have no parent. The walk looks at up to 256 records, skipped ones
// included.
bool PdbModel::Impl::frame_parent(uint32_t index, uint32_t& parent) {
  FrameInfo frame;
  if (!read_frame(index, frame) || frame.function_start || !frame.has_function_start) return false;
  // the nearest function-start record at or before the frame that covers it
  if (frames_in_place) {
    uint32_t at = frame_search(frame.rva);
    for (int guard = 0; at > 0 && guard < 256; ++guard) {
      --at;
      llvm::codeview::FrameData f;
      if (!new_frame(at, f)) return false;
      // The search by the frame's own address also returns the frame itself, which must not become
      // its own parent.
      if (at == index || !(f.Flags & llvm::codeview::FrameData::IsFunctionStart)) continue;
      if (frame.rva - f.RvaStart < f.CodeSize) {
        parent = at;
        return true;
      }
    }
    return false;
  }
  auto it = std::upper_bound(frame_spans.begin(), frame_spans.end(), frame.rva,
                             [](uint32_t a, const FrameSpan& s) { return a < s.rva; });
  for (int guard = 0; it != frame_spans.begin() && guard < 256; ++guard) {
    --it;
    // Indexes from new_frame_count on are old FPO records, which do not serve as parents.
    if (it->index == index || it->index >= new_frame_count || !it->function_start) continue;
    if (frame.rva - it->rva < it->length) {
      parent = it->index;
      return true;
    }
  }
  return false;
}

// Fills one FrameInfo from either kind of record; the has_ flags tell the caller which fields the
// kind provides.
bool PdbModel::Impl::read_frame(uint32_t index, FrameInfo& i) {
  build_frames();
  if (index >= frame_total) return false;
  i = FrameInfo();
  if (index < new_frame_count) {
    llvm::codeview::FrameData f;
    if (!new_frame(index, f)) return false;
    i.rva = f.RvaStart;
    i.length_block = f.CodeSize;
    i.length_locals = f.LocalSize;
    i.length_params = f.ParamsSize;
    i.max_stack = f.MaxStackSize;
    i.has_max_stack = true;
    i.length_prolog = f.PrologSize;
    i.length_saved_registers = f.SavedRegsSize;
    // The lookup relies on build_frames having entered the program of each new record, so it must
    // run first.
    i.program = frame_programs.find(f.FrameFunc)->second;
    i.has_program = true;
    i.system_exception_handling = f.Flags & llvm::codeview::FrameData::HasSEH;
    i.cplusplus_exception_handling = f.Flags & llvm::codeview::FrameData::HasEH;
    i.function_start = f.Flags & llvm::codeview::FrameData::IsFunctionStart;
    i.has_function_start = true;
    i.type = frame_frame_data;
    return true;
  }
  const auto old_fpo = dbi->getOldFpoRecords();
  // With 100 new frames, index 103 is old record 3.
  const llvm::object::FpoData f = old_fpo[index - new_frame_count];
  // FPO_DATA: cbProlog 8 bits, cbRegs 3, fHasSEH 1, fUseBP 1, reserved 1, cbFrame 2.
  uint16_t a = f.Attributes;
  i.rva = f.Offset;
  i.length_block = f.Size;
  // Old records count locals and parameters in 4-byte units; the results are in bytes.
  i.length_locals = static_cast<uint32_t>(f.NumLocals) * 4;
  i.length_params = static_cast<uint32_t>(f.NumParams) * 4;
  // Attributes 0x4305, for example, give a prolog of 5 bytes, three saved registers (12 bytes),
  // neither flag set, and type 1.
  i.length_prolog = a & 0xFF;
  i.length_saved_registers = ((a >> 8) & 7) * 4;
  i.system_exception_handling = (a >> 11) & 1;
  i.allocates_base_pointer = (a >> 12) & 1;
  i.has_allocates_base_pointer = true;
  i.type = static_cast<uint8_t>((a >> 14) & 3);
  return true;
}

uint32_t PdbModel::frame_count() {
  impl_->build_frames();
  return impl_->frame_total;
}

bool PdbModel::frame(uint32_t index, FrameInfo& out) { return impl_->read_frame(index, out); }

bool PdbModel::frame_at(uint32_t rva, uint32_t& index) { return impl_->frame_at(rva, index); }

bool PdbModel::frame_parent(uint32_t index, uint32_t& parent) { return impl_->frame_parent(index, parent); }

namespace {

// Where a linker's layout of (address, size) sections breaks: a section that starts before
// the one ahead of it ends, or at an address no section alignment allows (at least 0x200);
// 0 when there is none, else the section number.
size_t layout_break(const std::vector<std::pair<uint32_t, uint32_t>>& sections) {
  constexpr uint32_t kLeastAlignment = 0x200;
  for (size_t i = 0; i < sections.size(); ++i) {
    // Address 0 is a multiple of any alignment, so it needs its own test.
    if (sections[i].first == 0 || sections[i].first % kLeastAlignment != 0) return i + 1;
    // The end is summed in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 and hide an
    // overlap. A section at 0x1000 of size 0x2345 ends at 0x3345, so a next one at 0x3000 is the
    // break.
    if (i > 0 && sections[i].first < uint64_t{sections[i - 1].first} + sections[i - 1].second) return i + 1;
  }
  return 0;
}

}  // namespace

// Compares the two tables by position. When they match, nothing changes; when they differ, the
// executable's replaces the PDB's, and the reason goes either to leave_out or to
// section_difference.
void PdbModel::Impl::check_sections(const std::vector<SegmentInfo>& executable, const std::string& executable_path) {
  if (executable.empty() || !sections_readable) return;
  const size_t n = std::max(section_rvas.size(), executable.size());
  size_t differing = 0;
  for (size_t i = 0; i < n; ++i) {
    // A section that only one table has counts as differing, so tables of five and six sections
    // disagree in at least one of 6.
    const bool both = i < section_rvas.size() && i < executable.size();
    if (!both || section_rvas[i].first != executable[i].rva || section_rvas[i].second != executable[i].length)
      ++differing;
  }
  if (differing == 0) return;
  // The linker writes the PDB's table as a copy of the executable's, and the sizes once more
  // in the section map: a copy that is no layout, or that the map contradicts, is damaged.
  // Otherwise it is the executable's table that changed since the link.
  bool map_covers = false, map_agrees = false;
  if (dbi && !section_rvas.empty()) {
    const auto map = dbi->getSectionMap();
    // The map may hold more entries than there are sections; a shorter one is no evidence either
    // way.
    map_covers = map_agrees = map.size() >= section_rvas.size();
    for (size_t i = 0; map_covers && i < section_rvas.size(); ++i)
      if (map[i].SecByteLength != section_rvas[i].second) map_agrees = false;
  }
  // The PDB's copy has to be judged before section_rvas is overwritten below.
  const bool copy_damaged = layout_break(section_rvas) != 0 || (map_covers && !map_agrees);
  std::vector<std::pair<uint32_t, uint32_t>> own;
  for (const SegmentInfo& s : executable) own.emplace_back(s.rva, s.length);
  const size_t own_break = layout_break(own);
  const std::string counted = std::to_string(differing) + " of " + std::to_string(n);

  // The executable's is the one the image is loaded by: it places everything.
  executable_sections = executable;
  section_rvas = std::move(own);
  // Segments built earlier came from the replaced table; clearing them makes the next request
  // build from the executable's.
  segments_built = false;
  segment_list.clear();
  if (copy_damaged) {
    leave_out("the PDB's section table (" + counted +
              " disagree with the executable's, whose table places the symbols and lines)");
    return;
  }
  section_difference = std::string(kSectionTableDiffers) + " from the copy in its PDB: " + executable_path + " (" +
                       counted + " sections disagree with " + identity.path +
                       (map_agrees ? ", whose section map agrees with its copy)" : ")");
  if (own_break)
    section_difference += "; the executable is damaged: section " + std::to_string(own_break) +
                          " starts where no linker puts a section";
  section_difference += ". The executable's table places the symbols and lines.";
}

// Builds the list once, from the executable's sections if check_sections adopted them, else from
// the DBI's headers.
void PdbModel::Impl::build_segments() {
  if (segments_built) return;
  segments_built = true;
  if (!executable_sections.empty()) {
    segment_list = executable_sections;
    return;
  }
  if (!dbi || !sections_readable) return;
  uint16_t n = 0;
  for (const auto& h : dbi->getSectionHeaders()) {
    SegmentInfo s;
    // Numbers follow the header order and start at 1, as section numbers in the debug records do.
    s.section = ++n;
    s.rva = h.VirtualAddress;
    s.length = h.VirtualSize;
    s.characteristics = h.Characteristics;
    segment_list.push_back(s);
  }
}

void PdbModel::check_sections(const std::vector<SegmentInfo>& executable, const std::string& executable_path) {
  impl_->check_sections(executable, executable_path);
}

// The reference is to the model's own list, which a later check_sections may clear.
const std::vector<SegmentInfo>& PdbModel::segments() {
  impl_->build_segments();
  return impl_->segment_list;
}

namespace {

// LLVM calls one overload or the other depending on the substream's version; both end in add,
// which keeps only the fields the two formats share.
class ContribCollector : public llvm::pdb::ISectionContribVisitor {
 public:
  explicit ContribCollector(PdbModel::Impl& impl) : impl_(impl) {}
  void visit(const llvm::pdb::SectionContrib& c) override { add(c); }
  void visit(const llvm::pdb::SectionContrib2& c) override { add(c.Base); }

 private:
  void add(const llvm::pdb::SectionContrib& c) {
    SectionContribInfo i;
    uint16_t imod = c.Imod;
    // A module index outside the module list gives compiland 0, meaning none.
    i.compiland = imod < impl_.modules.size() ? impl_.ids.compiland_base + imod : 0;
    i.section = c.ISect;
    // The inner cast reads the signed field and the outer one keeps its bits, so -1 becomes
    // 0xFFFFFFFF.
    i.offset = static_cast<uint32_t>(static_cast<int32_t>(c.Off));
    i.size = static_cast<uint32_t>(static_cast<int32_t>(c.Size));
    i.characteristics = c.Characteristics;
    i.data_crc = c.DataCrc;
    i.reloc_crc = c.RelocCrc;
    i.rva = impl_.rva_of(i.section, i.offset);
    impl_.contrib_list.push_back(i);
  }
  PdbModel::Impl& impl_;
};

}  // namespace

// Collects the contributions once, in stream order, and sorts a separate list of positions rather
// than the records. Contributions at (2, 0), (1, 0x10), (1, 0) give the order 2, 1, 0. Equal keys
// keep their stream order.
void PdbModel::Impl::build_contribs() {
  if (contribs_built) return;
  contribs_built = true;
  if (!dbi) return;
  ContribCollector collector(*this);
  dbi->visitSectionContributions(collector);
  contrib_list.shrink_to_fit();  // kept to the end, as filled it holds up to twice its room
  contrib_order.resize(contrib_list.size());
  for (size_t i = 0; i < contrib_order.size(); ++i) contrib_order[i] = i;
  std::stable_sort(contrib_order.begin(), contrib_order.end(), [&](size_t a, size_t b) {
    return std::pair(contrib_list[a].section, contrib_list[a].offset) <
           std::pair(contrib_list[b].section, contrib_list[b].offset);
  });
}

const std::vector<SectionContribInfo>& PdbModel::section_contribs() {
  impl_->build_contribs();
  return impl_->contrib_list;
}

// Runs once. Whatever stops it leaves the list empty, and only a damaged table is also reported
// through leave_out.
void PdbModel::Impl::build_injected() {
  if (injected_built) return;
  injected_built = true;
  if (!file->hasPDBInjectedSourceStream()) return;
  auto index = file->getPDBInfoStream();
  if (!index) {
    // LLVM requires a failed result's error to be taken and consumed; builds with its checks
    // enabled abort otherwise.
    llvm::consumeError(index.takeError());
    return;
  }
  auto header = index->getNamedStreamIndex("/src/headerblock");
  if (!header) {
    llvm::consumeError(header.takeError());
    return;
  }
  // The linker writes an empty header block when it injected nothing.
  if (*header < file->getNumStreams() && file->getStreamByteSize(*header) == 0) return;
  // The table is checked before LLVM is asked to parse it.
  if (!injected_sources_are_sane(*file, *header)) {
    leave_out("the injected sources (their table is damaged)");
    return;
  }
  auto stream = file->getInjectedSourceStream();
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return;
  }
  for (const auto& entry : *stream) {
    const llvm::pdb::SrcHeaderBlockEntry& e = entry.second;
    InjectedSourceInfo i;
    i.crc = e.CRC;
    i.length = e.FileSize;
    i.compression = e.Compression;
    // The entry holds string table offsets; the names are resolved here, so the list stands
    // without the stream.
    i.filename = string_at(e.FileNI);
    i.object_filename = string_at(e.ObjNI);
    i.virtual_filename = string_at(e.VFileNI);
    i.source_stream = 1;
    injected_list.push_back(std::move(i));
  }
}

const std::vector<InjectedSourceInfo>& PdbModel::injected_sources() {
  impl_->build_injected();
  return impl_->injected_list;
}

// Returns the stream's bytes as stored, without undoing any compression the source records. out is
// cleared first, so it is empty on failure.
bool PdbModel::injected_source_bytes(const InjectedSourceInfo& source, std::vector<uint8_t>& out) {
  out.clear();
  std::string name = "/src/files/" + source.virtual_filename;
  // The stream is looked up under a lower-case name; only ASCII letters change, so
  // "C:\Src\A.natvis" becomes "c:\src\a.natvis".
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!named_stream_is_readable(*impl_->file, name.c_str())) return false;
  auto stream = impl_->file->safelyCreateNamedStream(name);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return false;
  }
  llvm::BinaryStreamReader reader(**stream);
  llvm::ArrayRef<uint8_t> bytes;
  if (auto err = reader.readBytes(bytes, reader.bytesRemaining())) {
    llvm::consumeError(std::move(err));
    return false;
  }
  // The bytes read belong to the stream, which ends with this function, so they are copied out.
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace zelk::pdb
