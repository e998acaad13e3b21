// The host's database: the internal C++ API every part of the host builds on.
//
// There is one database per process, zelk::db(). It owns the core areas:
//   space()     addresses, byte values, flag words, items        (core/address_space.h)
//   nodes()     storage nodes                                   (core/node_store.h)
//   names()     address names (use set_name() to keep the flags) (core/name_table.h)
//   comments()  comments and extra lines (use the methods below) (core/comments.h)
//   segments()  the segment container                           (core/area_container.h)
//   entries()   entry points of the program
// plus the processor and database-info records (the exported variables host_processor and
// host_database_info). Everything else (functions, frames, structures, enums, local types,
// xrefs, analysis, source lines ...) lives in Areas registered by their own files
// (core/area.h); reset() empties those too.
//
// The C entry points of the headers in include/zelk/ are thin wrappers over this API. The
// API itself may throw std::bad_alloc only. Its classes are exported from libzelk_host.so
// for the host's own unit tests (include "database/database.h" from platform/host/src); plug-ins
// use only the C entry points.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_space.h"
#include "core/area.h"
#include "core/area_container.h"
#include "core/comments.h"
#include "core/name_table.h"
#include "core/node_store.h"
#include "zelk/host_records.h"

namespace zelk {

// Beside each segment record: its name and class ("CODE", "DATA", "XTRN", ...).
struct SegmentExtra {
  std::string name;
  std::string sclass;
};
using SegmentTable = AreaContainer<host_segment_record_t, SegmentExtra>;

struct EntryPoint {
  address_t ea;
  uint32_t ordinal;  // 0 for the program's start
  std::string name;
};

// Processor and database settings of a new database.
constexpr uint32_t kHostInterfaceVersion = 75;
constexpr uint32_t kProcessorX86 = 0;
constexpr uint32_t kTbyteSize = 10;
// Compiler model byte: pointer-size code 3 (near 4, far 6 bytes: flat 32-bit), memory
// model 0 (code and data near), default calling convention cdecl (0x30).
constexpr uint8_t kCompilerModel = 0x33;
constexpr uint8_t kIntSize = 4;
constexpr uint32_t kPointerSize = 4;
// Demangler options: 0 = long form (bit 0 asks for the short form).
constexpr uint32_t kDemanglerOptions = 0;

class ZELK_HOST_API Database {
 public:
  // Empties everything (core and registered areas) and sets the records of a new x86
  // database; the root node is made again (without a value).
  void reset();

  AddressSpace& space() { return space_; }
  NodeStore& nodes() { return nodes_; }
  const NameTable& names() const { return names_; }
  const CommentTable& comments() const { return comments_; }
  SegmentTable& segments() { return segments_; }
  std::vector<EntryPoint>& entries() { return entries_; }

  // Names: set/replace (empty name removes), keeping HOST_FF_NAME in the flags.
  SetName set_name(address_t ea, std::string_view name);
  const std::string* name(address_t ea) const { return names_.name(ea); }
  // Changes whenever a name may have changed: an answer read from names holds while it stays.
  uint64_t name_generation() const { return name_generation_; }

  // Comments and extra lines, keeping HOST_FF_COMMENT / HOST_FF_LINE in the flags.
  void set_comment(address_t ea, std::string text, bool repeatable);
  void add_extra_line(address_t ea, std::string_view line, bool before);

  // Segments: adds one and makes its range exist; nullptr when it overlaps another.
  SegmentTable::Entry* add_segment(address_t start, address_t end, std::string name, std::string sclass,
                                   uint8_t type);
  SegmentTable::Entry* segment_at(address_t ea) { return segments_.entry_at(ea); }

  // Undefines items over [ea, ea + size) and tells every area about each removed item.
  void undefine(address_t ea, uint64_t size);

  // The input file's path (the value of the root node).
  void set_input_path(std::string_view path);
  std::string input_path() const;
  node_id_t root_node() const;

  host_processor_record_t& processor();
  host_database_info_t& info();

 private:
  AddressSpace space_;
  NodeStore nodes_;
  NameTable names_;
  uint64_t name_generation_ = 0;
  CommentTable comments_;
  SegmentTable segments_;
  std::vector<EntryPoint> entries_;
};

namespace detail {
// The database once made; made on first use by make_db.
ZELK_HOST_API extern std::atomic<Database*> made_db;
ZELK_HOST_API Database& make_db();
}  // namespace detail

// The database of this process. Asked for at nearly every step of the analysis: inline,
// a load and a test once it is made.
inline Database& db() {
  Database* d = detail::made_db.load(std::memory_order_acquire);
  return d ? *d : detail::make_db();
}

// Name of the root node, whose value is the input path.
inline constexpr std::string_view kRootNodeName = "Root Node";

}  // namespace zelk
