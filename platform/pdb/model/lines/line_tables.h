// Source files and line numbers from the C13 line and checksum subsections of the modules.
// A line entry runs to the next entry of its block of code (the last one to the block's end);
// the markers 0xFEEFEE and 0xF00F00 end the entry before them but are not lines themselves.
// The files are read once; the lines stay in the stream and are read again when asked for: a
// large PDB has a million of them, and each is asked for once or twice.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/base/id_layout.h"
#include "model/base/model_types.h"

namespace llvm::pdb {
class ModuleDebugStreamRef;
}

namespace zelk::pdb {

class Damage;
class ModuleSymbols;
class SectionTable;
class StringTable;

class LineTables {
 public:
  LineTables(ModuleSymbols& modules, StringTable& strings, const SectionTable& sections, const IdLayout& ids,
             Damage& damage)
      : modules_(modules), strings_(strings), sections_(sections), ids_(ids), damage_(damage) {}

  const std::vector<SourceFileInfo>& files();
  // The line entries of one compiland (0: all) in one file (0: all), in file order.
  std::vector<LineInfo> lines(uint32_t compiland, uint32_t file);
  // How many entries lines(compiland, 0) gives, without decoding them.
  uint32_t line_count(uint32_t compiland);
  // Every line entry that overlaps [rva, rva + length) (length 0: holds rva).
  std::vector<LineInfo> lines_in_range(uint32_t rva, uint32_t length);

 private:
  // Where the lines of a module are in its stream, which they are read from when asked for.
  struct ModuleLines {
    bool loaded = false;
    std::vector<uint32_t> fragments;  // offsets of the line subsections with lines, in order
    std::vector<std::pair<uint32_t, uint32_t>> fragment_files;  // (file, fragment), ascending
    std::vector<std::pair<uint32_t, uint32_t>> checksum_files;  // (checksum offset, file), ascending
  };
  void build_files();
  void load_lines(uint32_t module);
  // Appends the module's lines in the file (0: all), in stream order.
  void read_lines(uint32_t module, uint32_t file, std::vector<LineInfo>& out);
  void read_fragment(const llvm::pdb::ModuleDebugStreamRef& debug, const ModuleLines& known, uint32_t module,
                     uint32_t offset, uint32_t file, std::vector<LineInfo>& out);
  uint32_t count_lines(uint32_t module);
  // How many entries the fragment holds in the file (0: all), markers included.
  size_t fragment_entries(const llvm::pdb::ModuleDebugStreamRef& debug, const ModuleLines& known, uint32_t offset,
                          uint32_t file) const;

  ModuleSymbols& modules_;
  StringTable& strings_;
  const SectionTable& sections_;
  const IdLayout& ids_;
  Damage& damage_;
  bool files_built_ = false;
  std::vector<ModuleLines> modules_lines_;
  std::vector<SourceFileInfo> files_;
  std::unordered_map<std::string, uint32_t> file_by_name_;
};

}  // namespace zelk::pdb
