// Source lines: the line number recorded at an address, and which source file a range of
// addresses comes from.
#include <map>
#include <string>

#include "core/database.h"
#include "core/guarded.h"
#include "dump/json_writer.h"
#include "dump/text_format.h"
#include "zelk/host_lines.h"

namespace zelk {
namespace {

struct FileRange {
  address_t end;
  std::string file;
};

class SourceLinesArea final : public Area {
 public:
  SourceLinesArea() : Area("source_lines", 60) {}
  void reset() override {
    lines.clear();
    files.clear();
  }
  bool dump_empty() const override { return lines.empty() && files.empty(); }
  void dump_text(std::ostream& out) const override {
    for (const auto& [start, r] : files)
      out << "  " << hex8(start) << "-" << hex8(r.end) << "  file " << r.file << "\n";
    for (const auto& [ea, line] : lines) out << "  " << hex8(ea) << "  line " << line << "\n";
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_object().key("files").begin_array();
    for (const auto& [start, r] : files)
      j.begin_object().field("start", start).field("end", r.end).field("file", r.file).end_object();
    j.end_array().key("lines").begin_array();
    for (const auto& [ea, line] : lines) j.begin_object().field("address", ea).field("line", line).end_object();
    j.end_array().end_object();
  }

  // A new range replaces the parts of older ones that it covers.
  void add_range(address_t start, address_t end, std::string file) {
    auto it = files.lower_bound(start);
    if (it != files.begin()) {
      auto prev = std::prev(it);
      if (prev->second.end > start) {
        FileRange tail = prev->second;
        prev->second.end = start;
        if (tail.end > end) files[end] = tail;
      }
    }
    while (it != files.end() && it->first < end) {
      if (it->second.end > end) files[end] = it->second;
      it = files.erase(it);
    }
    files[start] = FileRange{end, std::move(file)};
  }
  const std::string* file_at(address_t ea) const {
    auto it = files.upper_bound(ea);
    if (it == files.begin()) return nullptr;
    --it;
    return ea < it->second.end ? &it->second.file : nullptr;
  }

  std::map<address_t, uint32_t> lines;
  std::map<address_t, FileRange> files;  // by start
} g_lines;

}  // namespace
}  // namespace zelk

using zelk::g_lines;

extern "C" {

ZELK_HOST_API bool host_set_source_line(address_t ea, uint32_t line) {
  if (!zelk::db().space().is_enabled(ea)) return false;
  return zelk::guarded(false, [&] {
    if (line == NO_ADDRESS) g_lines.lines.erase(ea);
    else g_lines.lines[ea] = line;
    return true;
  });
}

ZELK_HOST_API uint32_t host_get_source_line(address_t ea) {
  auto it = g_lines.lines.find(ea);
  return it == g_lines.lines.end() ? NO_ADDRESS : it->second;
}

ZELK_HOST_API bool host_add_source_file_range(address_t start, address_t end, const char* file) {
  if (!file || end <= start) return false;
  return zelk::guarded(false, [&] {
    g_lines.add_range(start, end, file);
    return true;
  });
}

ZELK_HOST_API const char* host_source_file_at(address_t ea) {
  const std::string* f = g_lines.file_at(ea);
  return f ? f->c_str() : nullptr;
}

}  // extern "C"
