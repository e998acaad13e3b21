/*
 * Lists the injected sources once and reads their contents on demand. The list comes from the
 * header block, with names resolved through the shared string table, while the bytes are found by
 * a stream name built from an entry's virtual filename. Both paths check a stream before LLVM
 * opens it.
 */
#include "model/info/injected_sources.h"

#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/InjectedSourceStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/Support/BinaryStreamReader.h>

#include "model/base/damage.h"
#include "model/info/info_checks.h"
#include "model/info/string_table.h"
#include "model/msf/msf_file.h"
#include "model/msf/stream_checks.h"

namespace zelk::pdb {

const std::vector<InjectedSourceInfo>& InjectedSources::list() {
  if (built_) return list_;
  // Set before the work, so a failed attempt is remembered as an empty list and its damage is not
  // reported again.
  built_ = true;
  llvm::pdb::PDBFile& file = msf_.file();
  if (!file.hasPDBInjectedSourceStream()) return list_;
  auto index = file.getPDBInfoStream();
  if (!index) {
    // An LLVM error must be consumed before it is destroyed, or builds with its checks enabled
    // abort.
    llvm::consumeError(index.takeError());
    return list_;
  }
  auto header = index->getNamedStreamIndex("/src/headerblock");
  if (!header) {
    llvm::consumeError(header.takeError());
    return list_;
  }
  // The linker writes an empty header block when it injected nothing.
  if (*header < file.getNumStreams() && file.getStreamByteSize(*header) == 0) return list_;
  if (!injected_sources_are_sane(file, *header)) {
    damage_.leave_out("the injected sources (their table is damaged)");
    return list_;
  }
  auto stream = file.getInjectedSourceStream();
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return list_;
  }
  for (const auto& entry : *stream) {
    const llvm::pdb::SrcHeaderBlockEntry& e = entry.second;
    InjectedSourceInfo i;
    i.crc = e.CRC;
    i.length = e.FileSize;
    i.compression = e.Compression;
    // An offset outside the string table yields an empty name, and the entry is still listed.
    i.filename = strings_.string_at(e.FileNI);
    i.object_filename = strings_.string_at(e.ObjNI);
    i.virtual_filename = strings_.string_at(e.VFileNI);
    i.source_stream = 1;
    list_.push_back(std::move(i));
  }
  return list_;
}

bool InjectedSources::bytes(const InjectedSourceInfo& source, std::vector<uint8_t>& out) const {
  llvm::pdb::PDBFile& file = msf_.file();
  out.clear();
  std::string name = "/src/files/" + source.virtual_filename;
  // Only ASCII capitals change: "C:\Src\A.natvis" is looked up as "/src/files/c:\src\a.natvis".
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!named_stream_is_readable(file, name.c_str())) return false;
  auto stream = file.safelyCreateNamedStream(name);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return false;
  }
  llvm::BinaryStreamReader reader(**stream);
  llvm::ArrayRef<uint8_t> bytes;
  if (auto err = reader.readBytes(bytes, reader.bytesRemaining())) {
    llvm::consumeError(std::move(err));
    return false;
  }
  // The array refers to memory tied to the local stream, so the bytes are copied out before it is
  // destroyed.
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace zelk::pdb
