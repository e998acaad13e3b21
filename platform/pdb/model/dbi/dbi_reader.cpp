#include "model/dbi/dbi_reader.h"

#include <algorithm>
#include <cstring>

#include <llvm/DebugInfo/PDB/Native/DbiModuleList.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/BinaryStreamArray.h>
#include <llvm/Support/BinaryStreamReader.h>
#include <llvm/Support/MemoryBuffer.h>

#include "model/base/damage.h"
#include "model/msf/expected_ref.h"
#include "model/msf/msf_file.h"
#include "model/msf/stream_checks.h"
#include "model/msf/stream_walk.h"

namespace zelk::pdb {

DbiReader::DbiReader(const MsfFile& msf, Damage& damage) : msf_(msf), damage_(damage) {}
DbiReader::~DbiReader() = default;

bool DbiReader::read(Identity& identity, std::string& why) {
  llvm::pdb::PDBFile& file = msf_.file();
  // an empty DBI stream is one that was there: every PDB a linker writes has one
  if (file.getNumStreams() > llvm::pdb::StreamDBI && file.getStreamByteSize(llvm::pdb::StreamDBI) == 0) {
    why = "the DBI stream is empty";
    return false;
  }
  if (file.hasPDBDbiStream()) {
    if (!stream_is_readable(file, llvm::pdb::StreamDBI)) {
      why = "the DBI stream is damaged";
      return false;
    }
    dbi_ = load();
    if (!dbi_) {
      why = "the DBI stream cannot be read";
      return false;
    }
    identity.has_dbi = true;
    identity.dbi_age = dbi_->getAge();
    identity.machine = static_cast<uint32_t>(dbi_->getMachineType());
    read_modules();
    check_debug_streams();
  } else {
    // a directory that ends before it: the PDB still gives its types, and nothing else
    damage_.leave_out("the symbols, lines and frames (the stream directory holds no DBI stream)");
  }
  return true;
}

// The DBI stream for LLVM's reader, which reads the section headers and frame data its debug
// header names while it loads, through their block lists: a damaged one is named as none in a
// copy of the stream, and left out (see check_debug_streams).
llvm::pdb::DbiStream* DbiReader::load() {
  llvm::pdb::PDBFile& file = msf_.file();
  dropped_ = unreadable_dbi_streams(file);
  if (dropped_.empty()) return take(file.getPDBDbiStream());
  auto stream = file.safelyCreateIndexedStream(llvm::pdb::StreamDBI);
  if (!stream) {
    llvm::consumeError(stream.takeError());
    return nullptr;
  }
  llvm::BinaryStreamReader reader(**stream);
  llvm::ArrayRef<uint8_t> bytes;
  if (auto err = reader.readBytes(bytes, static_cast<uint32_t>(reader.bytesRemaining()))) {
    llvm::consumeError(std::move(err));
    return nullptr;
  }
  auto copy = llvm::WritableMemoryBuffer::getNewUninitMemBuffer(bytes.size());
  if (!copy) return nullptr;
  std::memcpy(copy->getBufferStart(), bytes.data(), bytes.size());
  for (const UnreadableDbiStream& d : dropped_)
    if (size_t{d.entry} + 2 <= copy->getBufferSize()) std::memset(copy->getBufferStart() + d.entry, 0xFF, 2);
  own_dbi_ = std::make_unique<llvm::pdb::DbiStream>(
      std::make_unique<llvm::MemoryBufferByteStream>(std::move(copy), llvm::support::little));
  if (auto err = own_dbi_->reload(&file)) {
    llvm::consumeError(std::move(err));
    own_dbi_.reset();
    return nullptr;
  }
  return own_dbi_.get();
}

// The module records of the DBI stream, walked as they lie: LLVM's module list counts them by
// the file-info substream's NumModules, which may say fewer than there are.
void DbiReader::read_modules() {
  llvm::pdb::PDBFile& file = msf_.file();
  std::vector<llvm::pdb::DbiModuleDescriptor> descriptors;
  llvm::VarStreamArray<llvm::pdb::DbiModuleDescriptor> array;
  llvm::BinaryStreamReader reader(dbi_->getModiSubstreamData().StreamData);
  bool had_error = false;
  if (auto err = reader.readArray(array, static_cast<uint32_t>(reader.bytesRemaining()))) {
    llvm::consumeError(std::move(err));
    had_error = true;
  }
  if (!walk_to_end(array, [&](const auto& it) {
        descriptors.push_back(*it);
        return true;
      }))
    had_error = true;
  if (had_error) damage_.leave_out("the modules after a damaged module record");
  const uint32_t counted = dbi_->modules().getModuleCount();
  if (counted != descriptors.size())
    damage_.read_despite("the " + std::to_string(descriptors.size()) + " module records the DBI stream holds (its file info counts " +
                 std::to_string(counted) + ")");
  modules_.resize(descriptors.size());
  for (uint32_t i = 0; i < descriptors.size(); ++i) {
    ModuleInfo& m = modules_[i];
    m.descriptor = descriptors[i];
    m.name = std::string(m.descriptor.getModuleName());
    m.obj_name = std::string(m.descriptor.getObjFileName());
    m.stream = m.descriptor.getModuleStreamIndex();
    m.source_file_ni = m.descriptor.getSourceFileNameIndex();
    if (m.stream != 0xFFFF && m.stream < file.getNumStreams()) {
      uint32_t size = file.getStreamByteSize(m.stream);
      m.stream_size = size == 0xFFFFFFFFu ? 0 : size;
    } else {
      if (m.stream != 0xFFFF) damage_.leave_out("module " + m.name + " (its symbol stream is damaged)");
      m.stream = 0xFFFF;
    }
  }
}

// The streams the DBI's debug header names: LLVM has laid arrays over them without reading a
// byte, and a read through a damaged one cannot fail, it reads through a null pointer.
void DbiReader::check_debug_streams() {
  llvm::pdb::PDBFile& file = msf_.file();
  using llvm::pdb::DbgHeaderType;
  auto readable = [&](DbgHeaderType type, const char* part) {
    for (const UnreadableDbiStream& d : dropped_)
      if (d.kind == static_cast<uint16_t>(type)) {
        damage_.leave_out(std::string(part) + " (stream " + std::to_string(d.stream) + " is damaged)");
        return false;
      }
    uint32_t index = dbi_->getDebugStreamIndex(type);
    if (index == llvm::pdb::kInvalidStreamIndex) return false;
    if (stream_is_readable(file, index)) return true;
    damage_.leave_out(std::string(part) + " (stream " + std::to_string(index) + " is damaged)");
    return false;
  };
  sections_readable_ = readable(DbgHeaderType::SectionHdr, "the addresses of symbols and lines");
  const bool section_headers_dropped =
      std::any_of(dropped_.begin(), dropped_.end(),
                  [](const UnreadableDbiStream& d) { return d.kind == static_cast<uint16_t>(DbgHeaderType::SectionHdr); });
  if (!sections_readable_ && !modules_.empty() && !section_headers_dropped &&
      dbi_->getDebugStreamIndex(DbgHeaderType::SectionHdr) == llvm::pdb::kInvalidStreamIndex)
    damage_.leave_out("the addresses of symbols and lines (the DBI stream names no section header stream)");
  new_frames_readable_ = readable(DbgHeaderType::NewFPO, "the frame data") && dbi_->hasNewFpoRecords();
  old_frames_readable_ = readable(DbgHeaderType::FPO, "the FPO records") && dbi_->hasOldFpoRecords();
}

}  // namespace zelk::pdb
