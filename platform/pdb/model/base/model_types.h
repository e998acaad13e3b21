// What the model gives of a PDB besides its symbols: its identity, source files and lines,
// frame records and section tables. Every reader below the model speaks these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/base/symbol.h"

namespace zelk::pdb {

// How the report of a PDB opens the sentence on an executable whose section table differs
// from the PDB's sound copy: no damage of the PDB's (the plug-in looks for these words).
inline constexpr char kSectionTableDiffers[] = "The executable's section table differs";

struct Identity {
  Guid guid;
  uint32_t age = 0;      // PDB info stream age
  uint32_t dbi_age = 0;  // DBI stream age (the one an executable records)
  uint32_t signature = 0;
  uint32_t machine = 0;  // IMAGE_FILE_MACHINE code of the DBI header
  bool has_dbi = false;
  std::string path;
};

struct SourceFileInfo {
  uint32_t unique_id = 0;
  std::string name;
  uint8_t checksum_kind = 0;  // 0 none, 1 MD5, 2 SHA1, 3 SHA-256
  std::vector<uint8_t> checksum;
  std::vector<uint32_t> compilands;  // compiland ids with lines in the file
};

struct LineInfo {
  uint32_t compiland = 0;  // compiland id
  uint32_t file = 0;       // source file unique id
  uint16_t section = 0;
  uint32_t offset = 0;
  std::optional<uint32_t> rva;
  uint32_t length = 0;
  uint32_t line = 0;
  uint32_t line_end = 0;
  uint32_t column = 0;
  uint32_t column_end = 0;
  bool statement = false;
};

// One frame record, made when it is asked for: a large PDB has several per function, and the
// model keeps only where each lies. The fields are as wide as the records' own.
struct FrameInfo {
  std::string_view program;  // kept by the model, once per distinct program
  uint32_t rva = 0;
  uint32_t length_block = 0;
  uint32_t length_locals = 0;
  uint32_t length_params = 0;
  uint32_t max_stack = 0;
  uint16_t length_prolog = 0;
  uint16_t length_saved_registers = 0;
  bool has_max_stack : 1 = false;
  bool has_program : 1 = false;
  bool system_exception_handling : 1 = false;
  bool cplusplus_exception_handling : 1 = false;
  bool function_start : 1 = false;
  bool has_function_start : 1 = false;
  bool allocates_base_pointer : 1 = false;
  bool has_allocates_base_pointer : 1 = false;
  uint8_t type = 0;  // FrameType
};

struct SegmentInfo {
  uint16_t section = 0;
  uint32_t rva = 0;
  uint32_t length = 0;
  uint32_t characteristics = 0;
};

struct SectionContribInfo {
  uint32_t compiland = 0;  // compiland id, 0 when the module index is out of range
  uint16_t section = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t characteristics = 0;
  uint32_t data_crc = 0;
  uint32_t reloc_crc = 0;
  std::optional<uint32_t> rva;
};

struct InjectedSourceInfo {
  uint32_t crc = 0;
  uint64_t length = 0;
  uint32_t compression = 0;
  std::string filename;
  std::string object_filename;
  std::string virtual_filename;
  uint32_t source_stream = 0;  // internal: where the bytes are, 0 when they are missing
};

}  // namespace zelk::pdb
