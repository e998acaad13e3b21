// The frame data of the DBI's debug header: the new frame data (FRAMEDATA) and the old FPO
// records. Only where each record lies is kept; a record is read when asked for.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/base/model_types.h"
#include "model/msf/block_view.h"
#include "model/msf/mapped_pages.h"

namespace llvm::codeview {
struct FrameData;
}

namespace zelk::pdb {

class DbiReader;
class MsfFile;
class StringTable;

class FrameRecords {
 public:
  FrameRecords(const MsfFile& msf, const DbiReader& dbi, StringTable& strings)
      : msf_(msf), dbi_(dbi), strings_(strings) {}

  // The new frame data first, then the old FPO records.
  uint32_t count();
  // The record of the index into out; false past the last one.
  bool read(uint32_t index, FrameInfo& out);
  // The index of the record whose [rva, rva + length_block) holds the address.
  bool at(uint32_t rva, uint32_t& index);
  // The index of the record of the function enclosing the one of the index.
  bool parent(uint32_t index, uint32_t& parent);

 private:
  void build();
  // The new frame record of the index; false when it cannot be read.
  bool new_frame(uint32_t index, llvm::codeview::FrameData& out);
  // In place: the first new frame record that starts above the address.
  uint32_t search(uint32_t rva);

  const MsfFile& msf_;
  const DbiReader& dbi_;
  StringTable& strings_;
  bool built_ = false;
  // Where each frame record lies, by (rva, index): the records are read again when asked for.
  struct FrameSpan {
    uint32_t rva = 0;
    uint32_t length = 0;
    uint32_t index : 31;
    uint32_t function_start : 1;
  };
  std::vector<FrameSpan> spans_;
  uint32_t total_ = 0;
  uint32_t new_count_ = 0;
  // New frame data in address order and no old FPO records, as a linker writes them: the
  // records are searched where they lie, and spans_ stays empty.
  bool in_place_ = false;
  BlockView bytes_;  // the new frame data
  uint32_t header_ = 0;  // the bytes before the first record
  uint32_t hint_ = 0;  // the search found the one before this last (see search)
  // The frames pass reads the new frame data a function after another: mostly in stream order.
  PagesBehind walk_;
  // Frame programs by their string table offset: the same few programs serve most frames.
  std::unordered_map<uint32_t, std::string> programs_;
};

}  // namespace zelk::pdb
