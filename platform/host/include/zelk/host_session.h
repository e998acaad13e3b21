// Sessions of the host for commands and tests (C++; not part of the plug-in interface).
//
//   zelk::LoadResult r = zelk::load_pe_file(path);   // a new database from a PE32 file
//   if (!r) std::cerr << r.error;
//   zelk::dump_database(std::cout, zelk::DumpFormat::json);
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

struct LoadResult {
  bool ok = false;
  std::string error;  // "<file>: <fault>" when !ok
  // What of a loaded file could not be made as it says, each "<file>: <what>"
  std::vector<std::string> warnings;
  explicit operator bool() const { return ok; }
};

// Empties the database: a new x86 database without segments, input path or entry points.
ZELK_HOST_API void new_database();

// Makes a new database and loads the PE32 (x86) file into it: sections as segments at the
// image base, a segment of external definitions for the imports, the node "$ PE header",
// the input path in the root node, the entry point. On failure the database is left new
// and empty and the error names the file and the fault.
ZELK_HOST_API LoadResult load_pe_file(const std::string& path);
// The same from bytes in memory; path is what the database records as the input file.
ZELK_HOST_API LoadResult load_pe_image(std::span<const uint8_t> image, const std::string& path);

// Queues the entry points for the auto-analysis and runs it until its queue is empty
// (false: interrupted). What zelk does after loading and after the plug-in's run.
ZELK_HOST_API bool analyze_database();

// The last report a plug-in gave of its run (host_report_run), if any.
struct RunReport {
  bool given = false;
  int32_t status = 0;  // host_run_status_t
  std::string text;
};
ZELK_HOST_API RunReport run_report();
ZELK_HOST_API void clear_run_report();

// The version of the JSON dump's shape, its "format" key; raised when a key changes meaning
// or goes away.
inline constexpr int kJsonDumpFormat = 2;

enum class DumpFormat { text, json };
// Writes the whole database (every area) for a person or as one JSON object.
ZELK_HOST_API void dump_database(std::ostream& out, DumpFormat format);

}  // namespace zelk
