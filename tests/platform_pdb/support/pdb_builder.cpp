/*
 * Gathers a PDB's contents in memory and hands them to LLVM's writers in one go. The `add_*`
 * methods only append to vectors and a deque, so nothing is checked until `write`, which feeds the
 * info, DBI, TPI, IPI and symbol builders in turn and then commits the file. Type and id indexes
 * and symbol offsets follow from the order of the calls, which lets a test use them in later
 * records before anything is written.
 */
#include "pdb_builder.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <llvm/DebugInfo/CodeView/DebugChecksumsSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugLinesSubsection.h>
#include <llvm/DebugInfo/CodeView/DebugStringTableSubsection.h>
#include <llvm/DebugInfo/MSF/MSFBuilder.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleDescriptorBuilder.h>
#include <llvm/DebugInfo/PDB/Native/DbiStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/GSIStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/InfoStreamBuilder.h>
#include <llvm/DebugInfo/PDB/Native/PDBFileBuilder.h>
#include <llvm/DebugInfo/PDB/Native/PDBStringTableBuilder.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/TpiStreamBuilder.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/Parallel.h>
#include <llvm/Support/Threading.h>

namespace zelk::test {

namespace cv = llvm::codeview;
namespace pdb = llvm::pdb;

// Values from 0 to 0x7FFF stand for themselves; anything else gets a marker from 0x8000 up that
// tells the width. So -300 is written as 0x8001, 0xFED4, and 40000, too large for a signed 16-bit
// leaf, as 0x8003 and four bytes.
Rec& Rec::number(int64_t v) {
  if (v >= 0 && v < 0x8000) return u16(static_cast<uint16_t>(v));
  if (v >= -128 && v < 128) return u16(0x8000).u8(static_cast<uint8_t>(v));
  if (v >= -32768 && v < 32768) return u16(0x8001).u16(static_cast<uint16_t>(v));
  if (v >= INT32_MIN && v <= INT32_MAX) return u16(0x8003).u32(static_cast<uint32_t>(v));
  u16(0x8009);
  return raw(&v, 8);
}

Rec& Rec::unsigned_number(uint64_t v) {
  // 0x8000 itself can't be written bare, since it would read as a marker; it becomes 0x8002,
  // 0x8000.
  if (v < 0x8000) return u16(static_cast<uint16_t>(v));
  if (v <= 0xFFFF) return u16(0x8002).u16(static_cast<uint16_t>(v));
  if (v <= 0xFFFFFFFFu) return u16(0x8004).u32(static_cast<uint32_t>(v));
  u16(0x800a);
  return raw(&v, 8);
}

// The first four bytes are held free for length and kind, filled in once the padded size is known.
// A payload of 5 bytes makes 9, padded to 12 with F3 F2 F1 for a type or zeros for a symbol.
std::vector<uint8_t> record(uint16_t kind, const Rec& payload, bool type_padding) {
  std::vector<uint8_t> out(4);
  out.insert(out.end(), payload.data().begin(), payload.data().end());
  while (out.size() % 4) out.push_back(type_padding ? static_cast<uint8_t>(0xF0 | (4 - out.size() % 4)) : 0);
  // The length leaves out its own two bytes but counts the kind: 10 for a record of 12 bytes. It
  // has 16 bits, so a record can't exceed 65537 bytes in all.
  uint16_t len = static_cast<uint16_t>(out.size() - 2);
  std::memcpy(out.data(), &len, 2);
  std::memcpy(out.data() + 2, &kind, 2);
  return out;
}

PdbBuilder::PdbBuilder() = default;
PdbBuilder::~PdbBuilder() = default;

// Indexes start at 0x1000, below which CodeView keeps its built-in simple types. The payload isn't
// examined, so it may name an index not yet added, or its own.
uint32_t PdbBuilder::add_type(uint16_t leaf, const Rec& payload) {
  types_.push_back(record(leaf, payload, true));
  return 0x1000 + static_cast<uint32_t>(types_.size() - 1);
}

// Ids are numbered apart from types: the first of each is 0x1000, and the record that refers to it
// decides which stream is meant.
uint32_t PdbBuilder::add_id(uint16_t leaf, const Rec& payload) {
  ids_.push_back(record(leaf, payload, true));
  return 0x1000 + static_cast<uint32_t>(ids_.size() - 1);
}

// The returned reference stays valid while more modules are added, because a deque doesn't move
// its elements when it grows at the end.
PdbBuilder::Module& PdbBuilder::add_module(const std::string& name, const std::string& obj) {
  modules_.push_back(Module{name, obj.empty() ? name : obj, {}, {}});
  return modules_.back();
}

uint32_t PdbBuilder::add_symbol(Module& m, uint16_t kind, const Rec& payload) {
  // The offset is taken before the append. The 4 is the signature that opens a module's stream, so
  // the first symbol is at 4, and after a record of 12 bytes the next is at 16.
  uint32_t offset = 4 + static_cast<uint32_t>(m.symbols.size());
  std::vector<uint8_t> r = record(kind, payload, false);
  m.symbols.insert(m.symbols.end(), r.begin(), r.end());
  return offset;
}

void PdbBuilder::add_section(const std::string& name, uint32_t va, uint32_t size, uint32_t characteristics) {
  sections_.push_back({name, va, size, characteristics});
}

void PdbBuilder::add_old_fpo(uint32_t rva, uint32_t size, uint32_t locals, uint16_t params, uint16_t attributes) {
  fpo_.push_back({rva, size, locals, params, attributes});
}

void PdbBuilder::add_new_frame(uint32_t rva, uint32_t size, uint32_t locals, uint32_t flags,
                               const std::string& program) {
  new_frames_.push_back({rva, size, locals, flags, program});
}

void PdbBuilder::add_public(const std::string& name, uint16_t section, uint32_t offset, uint16_t flags) {
  publics_.push_back({name, section, offset, flags});
}

void PdbBuilder::add_global(uint16_t kind, const Rec& payload) { globals_.push_back(record(kind, payload, false)); }

bool PdbBuilder::write(const std::string& path, std::string& error) {
  llvm::BumpPtrAllocator alloc;
  pdb::PDBFileBuilder builder(alloc);
  // `toString` consumes the error, and the constant false lets every failing step return in one
  // expression.
  auto fail = [&](llvm::Error e) {
    error = llvm::toString(std::move(e));
    return false;
  };
  if (auto e = builder.initialize(4096)) return fail(std::move(e));
  // The fixed streams take the lowest numbers, so they are reserved before any builder can ask for
  // a stream of its own.
  for (uint32_t i = 0; i < pdb::kSpecialStreamCount; ++i)
    if (auto e = builder.getMsfBuilder().addStream(0).takeError()) return fail(std::move(e));

  auto& info = builder.getInfoBuilder();
  info.setVersion(pdb::PdbImplVC70);
  info.setAge(age);
  info.setSignature(signature);
  cv::GUID g;
  std::memcpy(g.Guid, guid, 16);
  info.setGuid(g);
  info.addFeature(pdb::PdbRaw_FeatureSig::VC140);

  auto& dbi = builder.getDbiBuilder();
  dbi.setVersionHeader(pdb::PdbDbiV70);
  dbi.setAge(age);
  dbi.setMachineType(pdb::PDB_Machine::x86);

  // One string table serves the whole PDB: source file names and frame programs both go into it,
  // and it is handed to the builder only after the last insertion.
  auto strings = std::make_shared<cv::DebugStringTableSubsection>();
  for (Module& m : modules_) {
    auto mod = dbi.addModuleInfo(m.name);
    if (!mod) return fail(mod.takeError());
    mod->setObjFileName(m.obj);
    std::vector<uint8_t>& syms = m.symbols;
    if (!syms.empty()) mod->addSymbolsInBulk(syms);
    if (!m.lines.empty()) {
      // The checksums of all the module's files come first, because `createBlock` looks up each
      // line block's file among them.
      auto checksums = std::make_shared<cv::DebugChecksumsSubsection>(*strings);
      for (const auto& l : m.lines) {
        checksums->addChecksum(l.file, static_cast<cv::FileChecksumKind>(l.checksum_kind), l.checksum);
        if (auto e = dbi.addModuleSourceFile(*mod, l.file)) return fail(std::move(e));
      }
      mod->addDebugSubsection(checksums);
      for (const auto& l : m.lines) {
        auto lines = std::make_shared<cv::DebugLinesSubsection>(*checksums, *strings);
        lines->setRelocationAddress(l.section, l.offset);
        lines->setCodeSize(l.code_size);
        lines->createBlock(l.file);
        for (const LineEntry& e : l.entries) lines->addLineInfo(e.offset, cv::LineInfo(e.line, e.line, true));
        mod->addDebugSubsection(lines);
      }
    }
  }
  for (const NewFrame& f : new_frames_) {
    // The braces zero the fields that aren't set below. `FrameFunc` holds the program's offset in
    // the string table, not its text.
    cv::FrameData d{};
    d.RvaStart = f.rva;
    d.CodeSize = f.size;
    d.LocalSize = f.locals;
    d.FrameFunc = strings->insert(f.program);
    d.Flags = f.flags;
    dbi.addNewFpoData(d);
  }
  builder.getStringTableBuilder().setStrings(*strings);

  std::vector<llvm::object::coff_section> headers(sections_.size());
  for (size_t i = 0; i < sections_.size(); ++i) {
    llvm::object::coff_section& h = headers[i];
    std::memset(&h, 0, sizeof h);
    // A COFF section name has 8 bytes and needs no terminator when it fills them; a longer name is
    // cut.
    std::strncpy(h.Name, sections_[i].name.c_str(), sizeof h.Name);
    h.VirtualSize = sections_[i].size;
    h.VirtualAddress = sections_[i].va;
    h.SizeOfRawData = sections_[i].size;
    h.Characteristics = sections_[i].characteristics;
  }
  if (!headers.empty()) {
    dbi.createSectionMap(headers);
    auto* bytes = reinterpret_cast<const uint8_t*>(headers.data());
    if (auto e = dbi.addDbgStream(pdb::DbgHeaderType::SectionHdr,
                                  llvm::ArrayRef<uint8_t>(bytes, headers.size() * sizeof(headers[0]))))
      return fail(std::move(e));
  }
  for (const Fpo& f : fpo_) {
    llvm::object::FpoData d;
    d.Offset = f.rva;
    d.Size = f.size;
    d.NumLocals = f.locals;
    d.NumParams = f.params;
    d.Attributes = f.attributes;
    dbi.addOldFpoData(d);
  }

  auto& tpi = builder.getTpiBuilder();
  tpi.setVersionHeader(pdb::PdbTpiV80);
  // LLVM wants hashes for all records of a type stream or for none; here none are given.
  for (const auto& t : types_) tpi.addTypeRecord(t, llvm::None);
  auto& ipi = builder.getIpiBuilder();
  ipi.setVersionHeader(pdb::PdbTpiV80);
  for (const auto& t : ids_) ipi.addTypeRecord(t, llvm::None);

  auto& gsi = builder.getGsiBuilder();
  for (const auto& g : globals_) gsi.addGlobalSymbol(cv::CVSymbol(g));
  std::vector<pdb::BulkPublic> publics;
  for (const Public& p : publics_) {
    pdb::BulkPublic b;
    // The name is a pointer into `publics_`, which therefore has to stay unchanged until the
    // commit.
    b.Name = p.name.c_str();
    b.NameLen = static_cast<uint32_t>(p.name.size());
    b.Segment = p.section;
    b.Offset = p.offset;
    b.setFlags(static_cast<cv::PublicSymFlags>(p.flags));
    publics.push_back(b);
  }
  gsi.addPublicSymbols(std::move(publics));

  // On this thread: a test's PDB is small, and LLVM's thread pool, once made, is freed at exit
  // before the shutdown of LLVM's statics that the model's library runs would stop it.
  llvm::parallel::strategy = llvm::hardware_concurrency(1);
  cv::GUID out;
  if (auto e = builder.commit(path, &out)) return fail(std::move(e));
  return true;
}

TempFile::TempFile(const std::string& name) {
  // The process id keeps tests running in parallel apart, but two objects with the same name in
  // one process share a path. No file is created here.
  path = "/tmp/zelk-pdb-test-" + std::to_string(getpid()) + "-" + name;
}

TempFile::~TempFile() { std::remove(path.c_str()); }

}  // namespace zelk::test
