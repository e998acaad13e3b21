// Snapshots of the DIA table objects the own-PDB loader reads (line numbers, source files,
// frame data), and the table of line records by source file and line number.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "dia/bstr_holder.h"
#include "dia/com_holders.h"
#include "dia/dia_symbol.h"

namespace DIA {

// One IDiaLineNumber. Bit n of presence is the value 1 << n.
struct line_number_t {
  explicit line_number_t(const com_ptr_holder_t<IDiaLineNumber>& line);
  line_number_t(const line_number_t& other) = default;
  line_number_t& operator=(const line_number_t& other) = default;

  uint32_t presence = 0;
  com_ptr_holder_t<IDiaSymbol> compiland;     // 0
  com_ptr_holder_t<IDiaSourceFile> sourceFile; // 1
  DWORD lineNumber = 0;                        // 2
  DWORD lineNumberEnd = 0;                     // 3, never below lineNumber after the load
  DWORD columnNumber = 0;                      // 4
  DWORD columnNumberEnd = 0;                   // 5
  DWORD addressSection = 0;                    // 6
  DWORD addressOffset = 0;                     // 7
  DWORD relativeVirtualAddress = 0;            // 8
  ULONGLONG virtualAddress = 0;                // 9
  DWORD length = 0;                            // 10
  DWORD sourceFileId = 0;                      // 11
  BOOL statement = 0;                          // 12
  DWORD compilandId = 0;                       // 13
};

// One IDiaFrameData. Not copied.
struct frame_data_t {
  explicit frame_data_t(const com_ptr_holder_t<IDiaFrameData>& frame);
  frame_data_t(const frame_data_t&) = delete;
  frame_data_t& operator=(const frame_data_t&) = delete;

  uint32_t presence = 0;
  DWORD addressSection = 0;                        // 0
  DWORD addressOffset = 0;                         // 1
  DWORD relativeVirtualAddress = 0;                // 2
  ULONGLONG virtualAddress = 0;                    // 3
  DWORD lengthBlock = 0;                           // 4
  DWORD lengthLocals = 0;                          // 5
  DWORD lengthParams = 0;                          // 6
  DWORD maxStack = 0;                              // 7
  DWORD lengthProlog = 0;                          // 8
  DWORD lengthSavedRegisters = 0;                  // 9
  bstr_holder_t program;                           // 10
  BOOL systemExceptionHandling = 0;                // 11
  BOOL cplusplusExceptionHandling = 0;             // 12
  BOOL functionStart = 0;                          // 13
  BOOL allocatesBasePointer = 0;                   // 14
  DWORD type = 0;                                  // 15
  com_ptr_holder_t<IDiaFrameData> functionParent;  // 16
};

typedef std::unordered_set<DiaSymbol, DiaSymbol::hash> compiland_set_t;

// One IDiaSourceFile.
struct source_file_t {
  static constexpr uint32_t md5_size = 16;

  explicit source_file_t(const com_ptr_holder_t<IDiaSourceFile>& file);
  // The name duplicated (null becomes empty), the compilands copied, the checksum shared.
  source_file_t(const source_file_t& other) = default;
  source_file_t& operator=(const source_file_t& other) = default;

  // Bit 1 set and the name not empty.
  bool has_name() const;
  // Back to the empty state (the file then contributes no lines).
  void reset();
  // An MD5 checksum is held: type 1 and at least 16 bytes of it.
  bool has_md5_checksum() const;
  // The first 16 bytes of an MD5 checksum equal the digest; false without one.
  bool md5_checksum_equals(const uint8_t (&digest)[md5_size]) const;

  std::bitset<5> presence;
  DWORD uniqueId = 0;             // 0
  bstr_holder_t fileName;         // 1
  DWORD checksumType = 0;         // 2, 1 = MD5
  compiland_set_t compilands;     // 3
  std::shared_ptr<BYTE> checksum; // 4, LocalAlloc'ed, shared with the copies
  // The bytes in checksum (0 without a buffer), so that no reader goes past them.
  DWORD checksumSize = 0;
};

struct line_number_hash {
  std::size_t operator()(const line_number_t& line) const noexcept { return line.relativeVirtualAddress; }
};
struct line_number_equal {
  bool operator()(const line_number_t& a, const line_number_t& b) const noexcept {
    return a.relativeVirtualAddress == b.relativeVirtualAddress;
  }
};
struct source_file_hash {
  std::size_t operator()(const source_file_t& file) const noexcept { return file.uniqueId; }
};
struct source_file_equal {
  bool operator()(const source_file_t& a, const source_file_t& b) const noexcept {
    return a.uniqueId == b.uniqueId;
  }
};

// The line records filed under one line number, unique by address (the first one stays).
typedef std::unordered_set<line_number_t, line_number_hash, line_number_equal> line_set_t;
// Line number (ascending) to its records.
typedef std::map<uint32_t, line_set_t> line_map_t;
// Source file (by uniqueId; the first key stays) to its lines: the loader's source_lines.
typedef std::unordered_map<source_file_t, line_map_t, source_file_hash, source_file_equal> source_lines_t;

} // namespace DIA
