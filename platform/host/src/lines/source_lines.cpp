// Source lines: the line number recorded at an address, and which source file a range of
// addresses comes from.
#include <optional>
#include <string>

#include "core/database.h"
#include "core/guarded.h"
#include "core/sorted_pages.h"
#include "core/string_pool.h"
#include "dump/json_writer.h"
#include "dump/text_format.h"
#include "zelk/host_lines.h"

namespace zelk {
namespace {

// A line entry and the file range starting at the same address share a record: an import
// gives both to each of a million addresses. The file names are interned, a record holds
// the id.
struct SourceAt {
  address_t ea;
  uint32_t line;  // NO_ADDRESS: none
  address_t end;  // of the range starting at ea; ea: none
  uint32_t file;  // in SourceLinesArea::names
  static SourceAt none_at(address_t ea) { return {ea, NO_ADDRESS, ea, 0}; }
  bool has_line() const { return line != NO_ADDRESS; }
  bool has_range() const { return end != ea; }
};
struct ByAddress {
  static address_t key(const SourceAt& s) { return s.ea; }
};
using SourceTable = SortedPages<SourceAt, ByAddress>;

class SourceLinesArea final : public Area {
 public:
  SourceLinesArea() : Area("source_lines", 60) {}
  void reset() override {
    records.clear();
    names.clear();
  }
  bool dump_empty() const override { return records.empty(); }
  void dump_text(std::ostream& out) const override {
    for (const SourceAt& r : records)
      if (r.has_range()) out << "  " << hex8(r.ea) << "-" << hex8(r.end) << "  file " << names.text(r.file) << "\n";
    for (const SourceAt& r : records)
      if (r.has_line()) out << "  " << hex8(r.ea) << "  line " << r.line << "\n";
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_object().key("files").begin_array();
    for (const SourceAt& r : records)
      if (r.has_range())
        j.begin_object().field("start", r.ea).field("end", r.end).field("file", names.text(r.file)).end_object();
    j.end_array().key("lines").begin_array();
    for (const SourceAt& r : records)
      if (r.has_line()) j.begin_object().field("address", r.ea).field("line", r.line).end_object();
    j.end_array().end_object();
  }

  void set_line(address_t ea, uint32_t line) {
    if (line != NO_ADDRESS) {
      records.insert(SourceAt::none_at(ea)).first->line = line;
      return;
    }
    auto it = records.find(ea);
    if (it == records.end()) return;
    if (it->has_range()) it->line = NO_ADDRESS;
    else records.erase(it);
  }
  uint32_t line_at(address_t ea) const {
    const SourceAt* r = records.get(ea);
    return r ? r->line : NO_ADDRESS;
  }

  // A new range replaces the parts of older ones that it covers.
  void add_range(address_t start, address_t end, const char* file) {
    // Ranges do not overlap, so at most one older range reaches past the new one.
    std::optional<SourceAt> tail;
    auto it = records.lower_bound(start);
    if (auto prev = range_before(it, records.begin(), records.end()); prev != records.end() && prev->end > start) {
      if (prev->end > end) tail = SourceAt{end, NO_ADDRESS, prev->end, prev->file};
      prev->end = start;
    }
    while (it != records.end() && it->ea < end) {
      if (it->has_range() && it->end > end) tail = SourceAt{end, NO_ADDRESS, it->end, it->file};
      if (it->has_line()) {
        it->end = it->ea;
        ++it;
      } else {
        it = records.erase(it);
      }
    }
    set_range(start, end, names.intern(file));
    if (tail) set_range(tail->ea, tail->end, tail->file);
  }
  const char* file_at(address_t ea) const {
    auto it = range_before(records.upper_bound(ea), records.begin(), records.end());
    return it != records.end() && ea < it->end ? names.c_str(it->file) : nullptr;
  }

  SourceTable records;
  StringPool names;

 private:
  void set_range(address_t start, address_t end, uint32_t file) {
    SourceAt* r = records.insert(SourceAt::none_at(start)).first;
    r->end = end;
    r->file = file;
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
