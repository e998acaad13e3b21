/*
 * Reads one type stream of a PDB into an array of records. The load opens the stream, checks its
 * header, then walks the records up to a cap, so that lookups need only an offset from the first
 * type index. The records are views of the file's bytes rather than copies, so the PDBFile must
 * outlive the table.
 */
#include "model/types/type_table.h"

#include <algorithm>

#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/msf/stream_walk.h"

namespace zelk::pdb {

// Defaulted here, not in the header, because unique_ptr needs the complete MappedBlockStream to
// destroy it.
TypeTable::TypeTable() = default;
TypeTable::~TypeTable() = default;
TypeTable::TypeTable(TypeTable&&) noexcept = default;
TypeTable& TypeTable::operator=(TypeTable&&) noexcept = default;

bool TypeTable::load(llvm::pdb::PDBFile& file, uint32_t stream_index) {
  // Cleared up front, so a load that fails leaves an empty, incomplete table rather than the
  // previous stream's records.
  records_.clear();
  stream_.reset();
  complete_ = false;
  auto stream = file.safelyCreateIndexedStream(stream_index);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return false;
  }
  llvm::BinaryStreamReader reader(**stream);
  const llvm::pdb::TpiStreamHeader* header = nullptr;
  if (auto err = reader.readObject(header)) {
    llvm::consumeError(std::move(err));
    return false;
  }
  // the header checks the LLVM reader makes, so that the same streams are refused
  if (header->Version != llvm::pdb::PdbTpiV80 || header->HeaderSize != sizeof(llvm::pdb::TpiStreamHeader) ||
      header->HashKeySize != sizeof(uint32_t) || header->NumHashBuckets < llvm::pdb::MinTpiHashBuckets ||
      header->NumHashBuckets > llvm::pdb::MaxTpiHashBuckets || header->TypeIndexBegin != first_type_index)
    return false;
  if (header->HashStreamIndex != llvm::pdb::kInvalidStreamIndex && header->HashStreamIndex >= file.getNumStreams())
    return false;
  llvm::codeview::CVTypeArray array;
  if (auto err = reader.readArray(array, header->TypeRecordBytes)) {
    llvm::consumeError(std::move(err));
    return false;
  }
  // Each record takes at least 4 bytes; a count above that is not believed. The records the
  // stream holds count, whatever the header's index range says (see declared()).
  declared_ = header->TypeIndexEnd < first_type_index ? 0 : header->TypeIndexEnd - first_type_index;
  // Bounds both the reservation and the walk: 400 record bytes allow 101 records, even if the
  // header declares five million.
  const uint64_t limit = std::min<uint64_t>(header->TypeRecordBytes / 4 + 1, 0x00F00000u);
  records_.reserve(std::min<uint64_t>(declared_, limit));
  const bool whole = walk_to_end(array, [&](const auto& it) {
    if (records_.size() >= limit) return false;
    records_.push_back(*it);
    return true;
  });
  stream_ = std::move(*stream);
  // With 10 declared, a clean walk of 8 records is incomplete, while one of 12 is complete.
  complete_ = whole && records_.size() >= declared_;
  return true;
}

}  // namespace zelk::pdb
