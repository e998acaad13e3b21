// The line records of one DbgHelp source-lines pass, grouped by file, then by line number,
// then by address.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "dbghelp/dbghelp.h"

namespace ImageHlp {

struct line_address_hash {
  std::size_t operator()(const SRCCODEINFO& line) const noexcept { return static_cast<uint32_t>(line.Address); }
};
struct line_address_equal {
  bool operator()(const SRCCODEINFO& a, const SRCCODEINFO& b) const noexcept { return a.Address == b.Address; }
};

// The records of one line, unique by their whole address (the first one met stays).
typedef std::unordered_set<SRCCODEINFO, line_address_hash, line_address_equal> line_addresses_t;
// The lines of one file, in ascending line order, so that the file is read in one sweep.
typedef std::map<uint32_t, line_addresses_t> file_lines_t;
// By the file name the PDB records, compared exactly.
typedef std::unordered_map<std::string, file_lines_t> source_lines_t;

} // namespace ImageHlp
