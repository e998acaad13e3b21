// The opened PDB: every symbol with an id and its properties, the children and scopes, the
// lines, the frame data and the section tables, read from the file lazily and decoded once.
// Both faces (DIA's COM objects and the DbgHelp functions) sit on this model, so that a
// DbgHelp type index is a DIA symbol id.
//
// Ids: a TPI type is its type index (a modifier record keeps its own index; forward references
// are resolved to the definition), a simple type its simple index (T_NOTYPE is 0x0FFF), every
// other symbol an id from a range above the TPI's, computed from where the symbol lives in the
// file (module and record offset, record offset in the symbol record stream, owner and
// position of a member or argument), so that one PDB always gives the same ids. Id 0 is none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/model_types.h"
#include "model/base/symbol.h"

namespace zelk::pdb {

enum class OpenError {
  none,
  not_found,    // no such file
  io,           // the file cannot be read
  not_pdb,      // not an MSF 7.0 file
  corrupt,      // the container or a required stream is damaged
  limit,        // larger than the model can number
};

struct OpenResult;

class PdbModel {
 public:
  static OpenResult open(const std::string& path);
  // The same for a PDB held in memory (name stands for its path).
  static OpenResult open_bytes(const uint8_t* data, size_t size, const std::string& name);
  ~PdbModel();
  PdbModel(const PdbModel&) = delete;
  PdbModel& operator=(const PdbModel&) = delete;

  const Identity& identity() const;
  uint32_t global_scope_id() const;

  // Decodes the symbol of the id into out; false when there is none.
  bool symbol(uint32_t id, Symbol& out);
  // The lexical children of a compiland, function or block, the class children of a type,
  // the compilands, publics, globals and types of the global scope; tag 0 for all tags.
  std::vector<uint32_t> children(uint32_t id, uint8_t tag);
  // Every compiland, function, thunk, block, label, static data, public symbol, UDT, enum
  // and typedef, in ascending id order.
  const std::vector<uint32_t>& symbols_table();
  // The symbol of the tag that holds the address (for SymTagBlock: the innermost block, the
  // function itself being its outermost scope); 0 when there is none.
  uint32_t find_symbol_by_rva(uint32_t rva, uint8_t tag);

  std::optional<uint32_t> rva_of(uint16_t section, uint32_t offset) const;
  bool section_offset_of(uint32_t rva, uint16_t& section, uint32_t& offset) const;

  const std::vector<SourceFileInfo>& source_files();
  // The line entries of one compiland (0: all) in one file (0: all), in file order.
  std::vector<LineInfo> lines(uint32_t compiland, uint32_t file);
  // How many entries lines(compiland, 0) gives, without decoding them.
  uint32_t line_count(uint32_t compiland);
  // Every line entry that overlaps [rva, rva + length) (length 0: holds rva).
  std::vector<LineInfo> lines_in_range(uint32_t rva, uint32_t length);

  // The frame records by index: the new frame data first, then the old FPO records.
  uint32_t frame_count();
  // The record of the index into out; false past the last one.
  bool frame(uint32_t index, FrameInfo& out);
  // The index of the frame record whose [rva, rva + length_block) holds the address.
  bool frame_at(uint32_t rva, uint32_t& index);
  // The index of the frame record of the function enclosing the one of the index.
  bool frame_parent(uint32_t index, uint32_t& parent);

  // Checks the PDB's copy of the section table against the executable's own (section numbers
  // from 1, in order): where the two disagree, the executable's places the symbols, lines and
  // segments. The report names the file that disagrees: the PDB's copy is damaged when it is
  // no linker's layout or its own section map gives other sizes; otherwise the executable's
  // table is what changed, said apart from the PDB's damage (kSectionTableDiffers), and called
  // damaged only when it is no linker's layout. Called before anything is read through the model.
  void check_sections(const std::vector<SegmentInfo>& executable, const std::string& executable_path);

  const std::vector<SegmentInfo>& segments();
  const std::vector<SectionContribInfo>& section_contribs();
  const std::vector<InjectedSourceInfo>& injected_sources();
  // The bytes of an injected source; false when they cannot be read.
  bool injected_source_bytes(const InjectedSourceInfo& source, std::vector<uint8_t>& out);

  // What the model has left out of a damaged PDB so far, as "<path>: damaged, left out: ...",
  // each part once; empty while nothing was. Parts are read when first asked for, so the
  // report grows as the PDB is read: ask after the reading is done. A line of its own after
  // it, or alone, says where the executable's section table differs (kSectionTableDiffers).
  std::string left_out_report() const;

  struct Impl;

 private:
  explicit PdbModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct OpenResult {
  std::unique_ptr<PdbModel> model;
  OpenError error = OpenError::none;
  std::string message;
};

}  // namespace zelk::pdb
