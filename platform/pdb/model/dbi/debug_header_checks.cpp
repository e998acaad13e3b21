/*
 * Finds the debug header entries that name an unreadable or empty stream, working from the raw
 * bytes of the DBI stream so that it can run before LLVM loads it. The substream sizes in the
 * fixed header add up to the debug header's place, where three entries are checked. An early
 * return gives an empty list, just as sound entries do.
 */
#include "model/dbi/debug_header_checks.h"

#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>

#include "model/base/byte_reader.h"
#include "model/msf/stream_checks.h"

namespace zelk::pdb {

std::vector<UnreadableDbiStream> unreadable_dbi_streams(llvm::pdb::PDBFile& file) {
  std::vector<UnreadableDbiStream> out;
  std::vector<uint8_t> bytes;
  if (!stream_bytes(file, llvm::pdb::StreamDBI, 0, 64, bytes) || bytes.size() < 64) return out;
  ByteReader r(bytes);
  int32_t sizes[9];
  if (!r.skip(24)) return out;
  for (int32_t& size : sizes)
    if (!r.i32(size)) return out;
  // modules, section contributions, section map, file info, type servers (then the MFC type
  // server index), the debug header's size, EC names: the debug header follows EC names
  const int32_t modules = sizes[0], contributions = sizes[1], map = sizes[2], file_info = sizes[3],
                servers = sizes[4], header = sizes[6], ec_names = sizes[7];
  // The sum is 64 bits wide, so six sizes near the int32_t maximum cannot overflow it before the
  // range check below.
  int64_t at = 64;
  for (int32_t size : {modules, contributions, map, file_info, servers, ec_names}) {
    if (size < 0) return out;
    at += size;
  }
  if (header <= 0 || at > 0xFFFFFFFFll) return out;  // LLVM refuses the stream itself
  if (!stream_bytes(file, llvm::pdb::StreamDBI, static_cast<uint32_t>(at), static_cast<uint32_t>(header), bytes))
    return out;
  for (uint16_t kind : {uint16_t(llvm::pdb::DbgHeaderType::FPO), uint16_t(llvm::pdb::DbgHeaderType::SectionHdr),
                        uint16_t(llvm::pdb::DbgHeaderType::NewFPO)}) {
    // Entries are two bytes each, indexed by kind: SectionHdr is 5 and lies in bytes 10 and 11, so
    // a header of 10 bytes ends before it.
    if (2u * kind + 2 > bytes.size()) continue;
    const uint16_t stream = static_cast<uint16_t>(bytes[2 * kind] | bytes[2 * kind + 1] << 8);
    if (stream == llvm::pdb::kInvalidStreamIndex) continue;
    // Adding at makes entry count from the start of the DBI stream, which is where DbiReader::load
    // overwrites it in its copy.
    if (!stream_is_readable(file, stream) || file.getStreamByteSize(stream) == 0)
      out.push_back({kind, stream, static_cast<uint32_t>(at + 2 * kind)});
  }
  return out;
}

}  // namespace zelk::pdb
