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

// One record per line entry and per file range (a large import has millions): the file
// names are interned, a range holds the id.
struct LineAt {
  address_t ea;
  uint32_t line;
};
struct FileRange {
  address_t start, end;
  uint32_t file;  // in SourceLinesArea::names
};
struct ByAddress {
  static address_t key(const LineAt& l) { return l.ea; }
  static address_t key(const FileRange& r) { return r.start; }
};

class SourceLinesArea final : public Area {
 public:
  SourceLinesArea() : Area("source_lines", 60) {}
  void reset() override {
    lines.clear();
    files.clear();
    names.clear();
  }
  bool dump_empty() const override { return lines.empty() && files.empty(); }
  void dump_text(std::ostream& out) const override {
    for (const FileRange& r : files)
      out << "  " << hex8(r.start) << "-" << hex8(r.end) << "  file " << names.text(r.file) << "\n";
    for (const LineAt& l : lines) out << "  " << hex8(l.ea) << "  line " << l.line << "\n";
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_object().key("files").begin_array();
    for (const FileRange& r : files)
      j.begin_object().field("start", r.start).field("end", r.end).field("file", names.text(r.file)).end_object();
    j.end_array().key("lines").begin_array();
    for (const LineAt& l : lines) j.begin_object().field("address", l.ea).field("line", l.line).end_object();
    j.end_array().end_object();
  }

  // A new range replaces the parts of older ones that it covers.
  void add_range(address_t start, address_t end, const char* file) {
    // Ranges do not overlap, so at most one older range reaches past the new one.
    std::optional<FileRange> tail;
    auto it = files.lower_bound(start);
    if (it != files.begin()) {
      auto prev = std::prev(it);
      if (prev->end > start) {
        if (prev->end > end) tail = FileRange{end, prev->end, prev->file};
        prev->end = start;
      }
    }
    while (it != files.end() && it->start < end) {
      if (it->end > end) tail = FileRange{end, it->end, it->file};
      it = files.erase(it);
    }
    files.put(FileRange{start, end, names.intern(file)});
    if (tail) files.put(*tail);
  }
  const char* file_at(address_t ea) const {
    auto it = files.upper_bound(ea);
    if (it == files.begin()) return nullptr;
    --it;
    return ea < it->end ? names.c_str(it->file) : nullptr;
  }

  SortedPages<LineAt, ByAddress> lines;
  SortedPages<FileRange, ByAddress> files;
  StringPool names;
} g_lines;

}  // namespace
}  // namespace zelk

using zelk::g_lines;

extern "C" {

ZELK_HOST_API bool host_set_source_line(address_t ea, uint32_t line) {
  if (!zelk::db().space().is_enabled(ea)) return false;
  return zelk::guarded(false, [&] {
    if (line == NO_ADDRESS) g_lines.lines.erase(ea);
    else g_lines.lines.put(zelk::LineAt{ea, line});
    return true;
  });
}

ZELK_HOST_API uint32_t host_get_source_line(address_t ea) {
  const zelk::LineAt* l = g_lines.lines.get(ea);
  return l ? l->line : NO_ADDRESS;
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
