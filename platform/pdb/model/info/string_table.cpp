/*
 * Finds the string table on first use and answers lookups by byte offset. The named stream is
 * preferred, and a scan by signature runs only when the info stream names none. The outcome, null
 * included, is kept for later calls, so expect_names has to be called before the first lookup to
 * affect the damage reported.
 */
#include "model/info/string_table.h"

#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/PDBStringTable.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/base/damage.h"
#include "model/msf/expected_ref.h"
#include "model/msf/msf_file.h"
#include "model/msf/stream_checks.h"

namespace zelk::pdb {

StringTable::StringTable(const MsfFile& msf, Damage& damage) : msf_(msf), damage_(damage) {}
// Defined here because the header only forward-declares the types its unique_ptr members delete.
StringTable::~StringTable() = default;

llvm::pdb::PDBStringTable* StringTable::table() {
  if (!tried_) {
    tried_ = true;
    llvm::pdb::PDBFile& file = msf_.file();
    if (file.hasPDBStringTable()) {
      // A named table that fails to load does not fall back to the signature scan.
      if (named_stream_is_readable(file, "/names")) table_ = take(file.getStringTable());
      if (!table_) damage_.leave_out("the names of source files (the string table is damaged)");
    } else if ((table_ = unnamed_table())) {
      damage_.read_despite("the string table found by its signature (the info stream does not name it)");
    } else if (names_expected_) {
      damage_.leave_out("the names of source files (the info stream names no string table)");
    }
  }
  return table_;
}

// The string table where the info stream's map of named streams has lost it: the stream
// that opens with the table's signature.
llvm::pdb::PDBStringTable* StringTable::unnamed_table() {
  llvm::pdb::PDBFile& file = msf_.file();
  // The scan begins past the IPI stream, leaving out the streams with fixed numbers.
  for (uint32_t index = llvm::pdb::StreamIPI + 1; index < file.getNumStreams(); ++index) {
    // Anything shorter than the table header is passed over before a stream is created for it.
    if (file.getStreamByteSize(index) < sizeof(llvm::pdb::PDBStringTableHeader) || !stream_is_readable(file, index))
      continue;
    auto stream = file.safelyCreateIndexedStream(index);
    if (!stream) {
      llvm::consumeError(stream.takeError());
      continue;
    }
    llvm::BinaryStreamReader reader(**stream);
    uint32_t signature = 0;
    if (auto err = reader.readInteger(signature)) {
      llvm::consumeError(std::move(err));
      continue;
    }
    if (signature != llvm::pdb::PDBStringTableSignature) continue;
    // The signature is part of the header that reload parses, so reading must restart at the
    // beginning.
    reader.setOffset(0);
    auto table = std::make_unique<llvm::pdb::PDBStringTable>();
    if (auto err = table->reload(reader)) {
      llvm::consumeError(std::move(err));
      continue;
    }
    // The table refers to data of this stream, so both are kept as members. The stream is declared
    // first and therefore destroyed last.
    found_stream_ = std::move(*stream);
    found_ = std::move(table);
    return found_.get();
  }
  return nullptr;
}

std::optional<std::string> StringTable::string(uint32_t offset) {
  auto* table = this->table();
  if (!table) return std::nullopt;
  auto s = table->getStringForID(offset);
  if (s) return std::string(*s);
  llvm::consumeError(s.takeError());
  llvm::BinaryStreamReader reader(table->getStringTable().getBuffer());
  // At least one byte must remain: in a 100-byte buffer, offset 100 gives no string, while an
  // unterminated name at 97 gives 3 bytes.
  if (offset >= reader.bytesRemaining()) return std::nullopt;
  reader.setOffset(offset);
  llvm::ArrayRef<uint8_t> rest;
  if (auto err = reader.readBytes(rest, static_cast<uint32_t>(reader.bytesRemaining()))) {
    llvm::consumeError(std::move(err));
    return std::nullopt;
  }
  damage_.read_despite("a name of the string table to the table's end (it has no NUL)");
  return std::string(rest.begin(), rest.end());
}

}  // namespace zelk::pdb
