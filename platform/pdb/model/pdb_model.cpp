// Opening a PDB: its readers in the order each needs the one before.
#include "model/pdb_model.h"

#include <llvm/Support/ManagedStatic.h>
#include <llvm/Support/MemoryBuffer.h>

#include "model/info/info_stream.h"
#include "model/model_impl.h"
#include "win32/files.h"

namespace {
// Each engine library carries its own copy of LLVM, and is unloaded while the process goes on:
// the statics LLVM makes on first use (the error categories of a refused file, among others)
// go with the library instead of being left behind unreachable.
struct LlvmStaticsFreedAtUnload {
  ~LlvmStaticsFreedAtUnload() { llvm::llvm_shutdown(); }
} llvm_statics_freed_at_unload;
}  // namespace

namespace zelk::pdb {

bool PdbModel::Impl::open(const std::string& path, OpenResult& result) {
  // Mapped no further than the size the file has now; a fifo or a device is refused.
  win32::regular_file_t opened(path.c_str());
  if (!opened.is_open()) {
    // A missing file has an error of its own; any other refusal, such as a fifo, counts as io.
    result.error = opened.refusal() == win32::regular_file_t::not_found ? OpenError::not_found : OpenError::io;
    result.message = opened.why();
    return false;
  }
  // No terminator is asked for because LLVM would otherwise copy a file that ends exactly on a
  // page boundary instead of mapping it: one of 40960 bytes on 4096-byte pages has no spare zero
  // byte behind it.
  auto buffer = llvm::MemoryBuffer::getOpenFile(opened.fd(), path, opened.size(), /*RequiresNullTerminator=*/false);
  if (!buffer) {
    result.error = OpenError::io;
    result.message = buffer.getError().message();
    return false;
  }
  return open_buffer(std::move(*buffer), path, result);
}

// Both ways of opening meet here, with a mapped file or a copy in memory. The container, the info
// stream and the DBI stream are required, and a failure in one of them ends the opening with its
// reason in result.
bool PdbModel::Impl::open_buffer(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path,
                                 OpenResult& result) {
  auto fail = [&](OpenError kind, std::string why) {
    result.error = kind;
    result.message = std::move(why);
    return false;
  };
  bool not_msf = false;
  std::string why;
  // A wrong signature gives not_pdb, any later failure corrupt: a text file is not_pdb, while a
  // file with the right signature whose superblock counts 100 blocks where 90 are held is corrupt.
  if (!msf.open(std::move(buffer), path, not_msf, why)) return fail(not_msf ? OpenError::not_pdb : OpenError::corrupt, why);
  if (!read_info_stream(msf.file(), path, identity, why)) return fail(OpenError::corrupt, why);
  if (!dbi.read(identity, why)) return fail(OpenError::corrupt, why);
  // From here to the types no step hands a failure back, so damage found in them does not refuse
  // the PDB at this point.
  sections.read();
  modules.read();
  // Needs the modules read first, since their number decides whether names are expected.
  strings.expect_names(modules.size() != 0);
  types.read(msf.file(), damage);
  // Comes last, and its answer is the answer of the whole opening; it gets result itself instead
  // of going through fail.
  return layout_ids(result);
}

// ---------------------------------------------------------------------------------------------

PdbModel::PdbModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs to destroy it.
PdbModel::~PdbModel() = default;

// The Impl is filled before a PdbModel exists around it, so a failed opening returns a null model
// with the error set, and what was read so far is freed with the Impl.
OpenResult PdbModel::open(const std::string& path) {
  OpenResult result;
  auto impl = std::make_unique<Impl>();
  if (!impl->open(path, result)) return result;
  // The constructor is private, so make_unique cannot reach it.
  result.model.reset(new PdbModel(std::move(impl)));
  return result;
}

// Goes the way of open() from open_buffer on, without the file checks. The bytes are copied, so
// the caller may free data once this returns.
OpenResult PdbModel::open_bytes(const uint8_t* data, size_t size, const std::string& name) {
  OpenResult result;
  auto impl = std::make_unique<Impl>();
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(data), size), name);
  if (!impl->open_buffer(std::move(buffer), name, result)) return result;
  result.model.reset(new PdbModel(std::move(impl)));
  return result;
}

const Identity& PdbModel::identity() const { return impl_->identity; }
std::string PdbModel::left_out_report() const { return impl_->left_out_report(); }
uint32_t PdbModel::global_scope_id() const { return impl_->ids.exe; }
bool PdbModel::symbol(uint32_t id, Symbol& out) { return impl_->decode(id, out); }
std::vector<uint32_t> PdbModel::children(uint32_t id, uint8_t tag) { return impl_->children(id, tag); }
// Builds the table on request, not at opening; the reference points into the model and must not
// outlive it.
const std::vector<uint32_t>& PdbModel::symbols_table() {
  impl_->build_table();
  return impl_->lists.table;
}
uint32_t PdbModel::find_symbol_by_rva(uint32_t rva, uint8_t tag) { return impl_->find_by_rva(rva, tag); }
std::optional<uint32_t> PdbModel::rva_of(uint16_t section, uint32_t offset) const {
  return impl_->sections.rva_of(section, offset);
}
bool PdbModel::section_offset_of(uint32_t rva, uint16_t& section, uint32_t& offset) const {
  return impl_->sections.section_offset_of(rva, section, offset);
}

const std::vector<SourceFileInfo>& PdbModel::source_files() { return impl_->lines.files(); }
std::vector<LineInfo> PdbModel::lines(uint32_t compiland, uint32_t file) { return impl_->lines.lines(compiland, file); }
uint32_t PdbModel::line_count(uint32_t compiland) { return impl_->lines.line_count(compiland); }
std::vector<LineInfo> PdbModel::lines_in_range(uint32_t rva, uint32_t length) {
  return impl_->lines.lines_in_range(rva, length);
}

uint32_t PdbModel::frame_count() { return impl_->frames.count(); }
bool PdbModel::frame(uint32_t index, FrameInfo& out) { return impl_->frames.read(index, out); }
// Turns an address into the index that frame() and frame_parent() take; use index only when the
// answer is true.
bool PdbModel::frame_at(uint32_t rva, uint32_t& index) { return impl_->frames.at(rva, index); }
bool PdbModel::frame_parent(uint32_t index, uint32_t& parent) { return impl_->frames.parent(index, parent); }

// Works on the same sections object that answers rva_of() and section_offset_of(), so it has to
// run before addresses are asked for. The PDB's own path goes along so that the report can name
// either file.
void PdbModel::check_sections(const std::vector<SegmentInfo>& executable, const std::string& executable_path) {
  impl_->sections.check(executable, executable_path, impl_->identity.path);
}
const std::vector<SegmentInfo>& PdbModel::segments() { return impl_->sections.segments(); }
const std::vector<SectionContribInfo>& PdbModel::section_contribs() { return impl_->contribs.list(); }
const std::vector<InjectedSourceInfo>& PdbModel::injected_sources() { return impl_->injected.list(); }
bool PdbModel::injected_source_bytes(const InjectedSourceInfo& source, std::vector<uint8_t>& out) {
  return impl_->injected.bytes(source, out);
}

}  // namespace zelk::pdb
