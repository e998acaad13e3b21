// Frame records are read where they lie: a large PDB has several per function.
#include "model/frames/frame_records.h"

#include <algorithm>

#include <llvm/DebugInfo/CodeView/DebugFrameDataSubsection.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/Object/COFF.h>

#include "model/dbi/dbi_reader.h"
#include "model/info/string_table.h"
#include "model/msf/msf_file.h"

namespace zelk::pdb {

// Counts the records once and picks one of two lookup modes. Either the new frame data is searched
// where it lies in the stream, or spans_ gets a sorted entry for each record. count(), read() and
// at() call this first, and parent() gets it through read().
void FrameRecords::build() {
  if (built_) return;
  // Set before the early return, so a PDB without a DBI stream keeps zero counts and is not tried
  // again.
  built_ = true;
  llvm::pdb::DbiStream* dbi = dbi_.stream();
  if (!dbi) return;
  llvm::pdb::PDBFile& file = msf_.file();
  namespace cv = llvm::codeview;
  const auto& new_fpo = dbi->getNewFpoRecords();
  const uint32_t old_count = dbi_.old_frames_readable() ? dbi->getOldFpoRecords().size() : 0;
  uint32_t index = 0;
  bool ascending = true;
  if (dbi_.new_frames_readable()) {
    uint32_t previous = 0;
    for (const cv::FrameData& f : new_fpo) {
      // the same few programs serve most frames: each is read once, here
      if (programs_.find(f.FrameFunc) == programs_.end())
        programs_.emplace(f.FrameFunc, strings_.string_at(f.FrameFunc));
      // Equal starts still count as ascending; only a start below the one before it rules out
      // searching in place.
      ascending = ascending && f.RvaStart >= previous;
      previous = f.RvaStart;
      ++index;
    }
    // The records are read again one by one when asked for, and their pages let go behind.
    const uint32_t stream = dbi->getDebugStreamIndex(llvm::pdb::DbgHeaderType::NewFPO);
    // The records may follow a relocation pointer of 4 bytes. With it, record 3 starts at 4 + 3 *
    // 32 = 100; without it, at 96.
    header_ = new_fpo.getRelocPtr() ? sizeof(*new_fpo.getRelocPtr()) : 0;
    const uint64_t length = header_ + uint64_t{index} * sizeof(cv::FrameData);
    // The length is worked out in 64 bits and checked against the stream before it is narrowed, so
    // the cast cannot cut it short.
    if (length <= file.getStreamByteSize(stream)) bytes_.map(file, stream, static_cast<uint32_t>(length));
    // A view that is short or has gaps is dropped. With records present, its zero length then
    // keeps in_place_ false and spans_ is built instead.
    if (bytes_.length() != length || !bytes_.whole()) bytes_ = BlockView();
    walk_ = PagesBehind(msf_.pages(), file, stream);
  }
  new_count_ = index;
  total_ = index + old_count;
  in_place_ = ascending && old_count == 0 && (index == 0 || bytes_.length() != 0);
  if (in_place_) return;

  spans_.reserve(total_);
  // Numbering starts over so that span indexes match read(): new records from 0, old ones from
  // new_count_ on.
  index = 0;
  if (dbi_.new_frames_readable()) {
    for (const cv::FrameData& f : new_fpo) {
      FrameSpan span;
      span.rva = f.RvaStart;
      span.length = f.CodeSize;
      span.index = index++;
      span.function_start = (f.Flags & cv::FrameData::IsFunctionStart) != 0;
      spans_.push_back(span);
    }
  }
  if (dbi_.old_frames_readable()) {
    for (const llvm::object::FpoData& f : dbi->getOldFpoRecords()) {
      FrameSpan span;
      span.rva = f.Offset;
      span.length = f.Size;
      span.index = index++;
      span.function_start = 0;
      spans_.push_back(span);
    }
  }
  // by address; at one address new frame data before old FPO records, each in stream order
  std::sort(spans_.begin(), spans_.end(), [](const FrameSpan& a, const FrameSpan& b) {
    return a.rva != b.rva ? a.rva < b.rva : a.index < b.index;
  });
}

// Needs an index below new_count_; the index is not checked here.
bool FrameRecords::new_frame(uint32_t index, llvm::codeview::FrameData& out) {
  const uint64_t offset = header_ + uint64_t{index} * sizeof(out);
  walk_.reached(offset);
  if (bytes_.read(static_cast<uint32_t>(offset), &out, sizeof(out))) return true;
  // In-place mode was chosen because the view holds all the records, so a failed read is final.
  // Otherwise the record comes through LLVM's own array.
  if (in_place_) return false;
  auto at = dbi_.stream()->getNewFpoRecords().begin();
  at += index;
  out = *at;
  return true;
}

// Returns how many records start at or below the address, so the candidate is the one before the
// result. With starts 10, 20, 30 and address 20 the result is 2, and record 1 is the first to
// test.
uint32_t FrameRecords::search(uint32_t rva) {
  auto start = [&](uint32_t i) {
    uint32_t v = 0;
    bytes_.read(header_ + i * uint32_t{sizeof(llvm::codeview::FrameData)}, &v, sizeof v);
    return v;
  };
  // The faces ask in ascending address order: the search gallops on from where the last
  // one ended, and the records it reads lie next to each other.
  const uint32_t n = new_count_;
  uint32_t low = 0, high = n;  // the answer is in [low, high]
  const uint32_t hint = std::min(hint_, n);
  // The record before the hint already starts above the address, so the answer cannot lie past
  // hint - 1.
  if (hint > 0 && start(hint - 1) > rva) {
    high = hint - 1;
  } else {
    low = hint;
    uint32_t step = 1;
    // With starts 10, 20 up to 100, address 55 and hint 0, the probes hit records 0 and 2, then
    // stop at record 6 (70). That leaves [3, 6], and the halving below ends at 5.
    while (n - low >= step && start(low + step - 1) <= rva) {
      low += step;
      // Doubling stops at 2^30, so step cannot overflow.
      step = step < (1u << 30) ? step * 2 : step;
    }
    high = n - low >= step ? low + step - 1 : n;
  }
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (start(middle) <= rva) low = middle + 1;
    else high = middle;
  }
  hint_ = low;
  return low;
}

bool FrameRecords::at(uint32_t rva, uint32_t& index) {
  build();
  if (in_place_) {
    uint32_t at = search(rva);
    // The nearest start may belong to a short record that ends before the address while an
    // earlier, longer one still covers it. The walk back is limited to 64 records.
    for (int guard = 0; at > 0 && guard < 64; ++guard) {
      --at;
      llvm::codeview::FrameData f;
      if (!new_frame(at, f)) return false;
      // search() ensures RvaStart is not above rva, so the unsigned difference does not wrap. A
      // record at 0x1000 of size 0x10 holds 0x100F but not 0x1010.
      if (rva - f.RvaStart < f.CodeSize) {
        index = at;
        return true;
      }
    }
    return false;
  }
  auto it = std::upper_bound(spans_.begin(), spans_.end(), rva,
                             [](uint32_t a, const FrameSpan& s) { return a < s.rva; });
  bool old_found = false;
  uint32_t old_match = 0;
  for (int guard = 0; it != spans_.begin() && guard < 64; ++guard) {
    --it;
    if (rva - it->rva >= it->length) continue;
    if (it->index < new_count_) {
      index = it->index;
      return true;
    }
    // An old FPO match is only remembered, nearest first, while the walk goes on: a new record
    // that covers the address wins even if it starts lower.
    if (!old_found) {
      old_found = true;
      old_match = it->index;
    }
  }
  if (old_found) index = old_match;
  return old_found;
}

bool FrameRecords::parent(uint32_t index, uint32_t& parent) {
  FrameInfo frame;
  // Old FPO records never set has_function_start, so they have no parent, and neither does a
  // record that is itself a function start.
  if (!read(index, frame) || frame.function_start || !frame.has_function_start) return false;
  // the nearest function-start record at or before the frame that covers it
  if (in_place_) {
    uint32_t at = search(frame.rva);
    for (int guard = 0; at > 0 && guard < 256; ++guard) {
      --at;
      llvm::codeview::FrameData f;
      if (!new_frame(at, f)) return false;
      if (at == index || !(f.Flags & llvm::codeview::FrameData::IsFunctionStart)) continue;
      if (frame.rva - f.RvaStart < f.CodeSize) {
        parent = at;
        return true;
      }
    }
    return false;
  }
  auto it = std::upper_bound(spans_.begin(), spans_.end(), frame.rva,
                             [](uint32_t a, const FrameSpan& s) { return a < s.rva; });
  for (int guard = 0; it != spans_.begin() && guard < 256; ++guard) {
    --it;
    // Old records are passed over as well, since their function_start is always 0 and says
    // nothing.
    if (it->index == index || it->index >= new_count_ || !it->function_start) continue;
    if (frame.rva - it->rva < it->length) {
      parent = it->index;
      return true;
    }
  }
  return false;
}

bool FrameRecords::read(uint32_t index, FrameInfo& i) {
  build();
  if (index >= total_) return false;
  i = FrameInfo();
  if (index < new_count_) {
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
    // The lookup cannot miss: new_count_ is above zero only when build() went through the new
    // records and stored each one's program.
    i.program = programs_.find(f.FrameFunc)->second;
    i.has_program = true;
    i.system_exception_handling = f.Flags & llvm::codeview::FrameData::HasSEH;
    i.cplusplus_exception_handling = f.Flags & llvm::codeview::FrameData::HasEH;
    i.function_start = f.Flags & llvm::codeview::FrameData::IsFunctionStart;
    i.has_function_start = true;
    i.type = frame_frame_data;
    return true;
  }
  const auto old_fpo = dbi_.stream()->getOldFpoRecords();
  const llvm::object::FpoData f = old_fpo[index - new_count_];
  // FPO_DATA: cbProlog 8 bits, cbRegs 3, fHasSEH 1, fUseBP 1, reserved 1, cbFrame 2.
  uint16_t a = f.Attributes;
  i.rva = f.Offset;
  i.length_block = f.Size;
  // FPO counts locals and parameters in 4-byte units: 3 locals give 12 bytes.
  i.length_locals = static_cast<uint32_t>(f.NumLocals) * 4;
  i.length_params = static_cast<uint32_t>(f.NumParams) * 4;
  i.length_prolog = a & 0xFF;
  // For attributes 0x1306 the prolog is 6 bytes, the saved registers take 3 * 4 = 12 bytes, the
  // base pointer bit is set and the frame type is 0.
  i.length_saved_registers = ((a >> 8) & 7) * 4;
  i.system_exception_handling = (a >> 11) & 1;
  i.allocates_base_pointer = (a >> 12) & 1;
  i.has_allocates_base_pointer = true;
  i.type = static_cast<uint8_t>((a >> 14) & 3);
  return true;
}

uint32_t FrameRecords::count() {
  build();
  return total_;
}

}  // namespace zelk::pdb
