// Source lines: the line number recorded at an address, and which source file a range of
// addresses comes from.
#include <optional>
#include <string>

#include "core/address_chunks.h"
#include "core/guarded.h"
#include "core/string_pool.h"
#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "zelk/host_lines.h"

namespace zelk {
namespace {

// A line entry and the file range starting at the same address share a record of 32 bits:
// an import gives both to each of a million addresses. A range is held as its length (a
// line's code is short), and its file is the one its kilobyte's header names: the ranges of a
// kilobyte of code seldom come from more than one file. A line number past 20 bits, a long
// range, or one of another file than its kilobyte's, is kept in a side table instead.
struct SourceAt {
  static constexpr uint32_t kNoLine = (1u << 20) - 1;  // line: none
  static constexpr uint32_t kFarLine = kNoLine - 1;    // line: in far_lines
  static constexpr uint32_t kFar = (1u << 12) - 1;     // length: the range is in far_ranges
  uint32_t line : 20;
  uint32_t length : 12;  // of the range starting at the record's address; 0: none
  static SourceAt none() { return {kNoLine, 0}; }
  bool has_line() const { return line != kNoLine; }
  bool has_range() const { return length != 0; }
};
constexpr uint32_t kNoFile = UINT32_MAX;
struct ChunkFile {
  uint32_t file = kNoFile;  // in SourceLinesArea::names: the file of the ranges a record holds
};
// A kilobyte of records packed: the next range mostly starts where the one before ends, and
// the next line is a few lines on from the one before. A record takes its range's length
// and whether it starts elsewhere in one byte, then that start, then the difference of lines.
struct SourceAtBytes {
  static constexpr SourceAt kFirst{0, 0};
  static constexpr size_t kMaxBytes = 2 + 2 + 3;
  static uint8_t* put(uint8_t* out, uint32_t step, const SourceAt& before, const SourceAt& r) {
    const bool elsewhere = step != before.length;
    out = chunk_bytes::put(out, uint32_t(r.length) << 1 | elsewhere);
    if (elsewhere) out = chunk_bytes::put(out, step);
    return chunk_bytes::put(out, chunk_bytes::zigzag(uint32_t(r.line) - uint32_t(before.line)));
  }
  static const uint8_t* get(const uint8_t* in, const SourceAt& before, uint32_t& step, SourceAt& r) {
    uint32_t v;
    in = chunk_bytes::get(in, v);
    r.length = v >> 1;
    step = before.length;
    if (v & 1) in = chunk_bytes::get(in, step);
    in = chunk_bytes::get(in, v);
    r.line = uint32_t(before.line) + chunk_bytes::unzigzag(v);
    return in;
  }
};
using SourceTable = AddressChunks<SourceAt, ChunkFile, SourceAtBytes>;

struct FileRange {
  address_t start, end;
  uint32_t file;
};
struct FarRange {
  address_t end;
  uint32_t file;
};

class SourceLinesArea final : public Area {
 public:
  SourceLinesArea() : Area("source_lines", 55) {}
  void reset() override {
    records.clear();
    far_lines.clear();
    far_ranges.clear();
    names.clear();
    last_file_ = kNoFile;
  }
  bool dump_empty() const override { return records.empty(); }
  void dump_text(std::ostream& out) const override {
    for (auto r = records.begin(); r != records.end(); ++r)
      if (r->has_range())
        out << "  " << hex8(r.key()) << "-" << hex8(end_of(r)) << "  file " << names.text(file_of(r)) << "\n";
    for (auto r = records.begin(); r != records.end(); ++r)
      if (r->has_line()) out << "  " << hex8(r.key()) << "  line " << line_of(*r, r.key()) << "\n";
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_object().key("files").begin_array();
    for (auto r = records.begin(); r != records.end(); ++r)
      if (r->has_range())
        j.begin_object().field("start", r.key()).field("end", end_of(r)).field("file", names.text(file_of(r))).end_object();
    j.end_array().key("lines").begin_array();
    for (auto r = records.begin(); r != records.end(); ++r)
      if (r->has_line()) j.begin_object().field("address", r.key()).field("line", line_of(*r, r.key())).end_object();
    j.end_array().end_object();
  }

  void set_line(address_t ea, uint32_t line) {
    if (line != NO_ADDRESS) {
      SourceAt& r = *records.insert(ea, SourceAt::none()).first;
      drop_line(r, ea);
      if (line < SourceAt::kFarLine) {
        r.line = line;
        return;
      }
      far_lines.insert(ea, line);
      r.line = SourceAt::kFarLine;
      return;
    }
    auto it = records.find(ea);
    if (it == records.end()) return;
    drop_line(*it, ea);
    if (!it->has_range()) records.erase(it);
  }
  uint32_t line_at(address_t ea) const {
    const SourceAt* r = records.get(ea);
    return r && r->has_line() ? line_of(*r, ea) : NO_ADDRESS;
  }

  // A new range replaces the parts of older ones that it covers.
  void add_range(address_t start, address_t end, const char* file) {
    // Ranges do not overlap, so at most one older range reaches past the new one. The range
    // before is looked for without writing: it seldom reaches the new one, and a kilobyte
    // written is unpacked.
    std::optional<FileRange> tail;
    const SourceTable& read = records;
    const auto first = read.lower_bound(start);
    if (auto prev = range_before(first, read.begin(), read.end()); prev != read.end() && end_of(prev) > start) {
      const address_t at = prev.key(), prev_end = end_of(prev);
      const uint32_t prev_file = file_of(prev);
      if (prev_end > end) tail = FileRange{end, prev_end, prev_file};
      put_range(*records.get(at), at, start, prev_file);
    }
    auto it = records.to_write(first);  // writing prev moved nothing
    while (it != records.end() && it.key() < end) {
      if (it->has_range() && end_of(it) > end) tail = FileRange{end, end_of(it), file_of(it)};
      drop_range(*it, it.key());
      if (it->has_line()) ++it;
      else it = records.erase(it);
    }
    set_range(start, end, file_id(file));
    if (tail) set_range(tail->start, tail->end, tail->file);
  }
  const char* file_at(address_t ea) const {
    auto it = range_before(records.upper_bound(ea), records.begin(), records.end());
    return it != records.end() && ea < end_of(it) ? names.c_str(file_of(it)) : nullptr;
  }

  SourceTable records;
  AddressChunks<uint32_t> far_lines;   // the line numbers too large for a record
  AddressChunks<FarRange> far_ranges;  // by start: the ranges too long for a record, or of another file than its kilobyte's
  StringPool names;

 private:
  // The line of ea's record r, which has one.
  uint32_t line_of(const SourceAt& r, address_t ea) const {
    return r.line == SourceAt::kFarLine ? *far_lines.get(ea) : r.line;
  }
  template <class It>
  address_t end_of(const It& r) const {
    return r->length == SourceAt::kFar ? far_ranges.get(r.key())->end : r.key() + r->length;
  }
  template <class It>
  uint32_t file_of(const It& r) const {
    return r->length == SourceAt::kFar ? far_ranges.get(r.key())->file : r.header().file;
  }
  void drop_line(SourceAt& r, address_t ea) {
    if (r.line == SourceAt::kFarLine) far_lines.erase(ea);
    r.line = SourceAt::kNoLine;
  }
  void drop_range(SourceAt& r, address_t ea) {
    if (r.length == SourceAt::kFar) far_ranges.erase(ea);
    r.length = 0;
  }
  // The range [ea, end) of the file, end past ea, in r, the record of ea. The first range
  // held in a kilobyte names its file.
  void put_range(SourceAt& r, address_t ea, address_t end, uint32_t file) {
    drop_range(r, ea);
    const address_t length = end - ea;
    uint32_t& chunk_file = records.header(ea).file;
    if (chunk_file == kNoFile) chunk_file = file;
    if (length < SourceAt::kFar && file == chunk_file) {
      r.length = length;
      return;
    }
    far_ranges.insert(ea, FarRange{end, file});
    r.length = SourceAt::kFar;
  }
  void set_range(address_t start, address_t end, uint32_t file) {
    put_range(*records.insert(start, SourceAt::none()).first, start, end, file);
  }
  // The ranges of an import come file by file: the name given last is the likely one.
  uint32_t file_id(const char* file) {
    const std::string_view name(file);
    if (last_file_ == kNoFile || names.text(last_file_) != name) last_file_ = names.intern(name);
    return last_file_;
  }
  // The last record with a range before it; end() when there is none. Records without
  // one are lines whose range a later one took over: few, next to ranges.
  template <class It>
  static It range_before(It it, It begin, It end) {
    while (it != begin) {
      --it;
      if (it->has_range()) return it;
    }
    return end;
  }

  uint32_t last_file_ = kNoFile;
} g_lines;

}  // namespace
}  // namespace zelk

using zelk::g_lines;

extern "C" {

ZELK_HOST_API bool host_set_source_line(address_t ea, uint32_t line) {
  if (!zelk::db().space().is_enabled(ea)) return false;
  return zelk::guarded(false, [&] {
    g_lines.set_line(ea, line);
    return true;
  });
}

ZELK_HOST_API uint32_t host_get_source_line(address_t ea) {
  return g_lines.line_at(ea);
}

ZELK_HOST_API bool host_add_source_file_range(address_t start, address_t end, const char* file) {
  if (!file || end <= start) return false;
  return zelk::guarded(false, [&] {
    g_lines.add_range(start, end, file);
    return true;
  });
}

ZELK_HOST_API const char* host_source_file_at(address_t ea) {
  return g_lines.file_at(ea);
}

}  // extern "C"
