// Opening a PDB, numbering its symbols and dispatching by id.
#include "model/pdb_model.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleList.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/PDBStringTable.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/SymbolStream.h>
#include <llvm/DebugInfo/PDB/Native/TpiStream.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/BinaryStreamArray.h>
#include <llvm/Support/BinaryStreamReader.h>
#include <llvm/Support/ManagedStatic.h>
#include <llvm/Support/MemoryBuffer.h>

#include "model/model_impl.h"
#include "model/read_sym.h"
#include "model/stream_guard.h"
#include "model/stream_walk.h"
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

namespace cv = llvm::codeview;
using SK = cv::SymbolKind;

namespace {

constexpr char msf_magic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0";

template <typename T>
T* take(llvm::Expected<T&> e) {
  if (!e) {
    llvm::consumeError(e.takeError());
    return nullptr;
  }
  return &*e;
}

std::string file_stem(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool PdbModel::Impl::open(const std::string& path, OpenResult& result) {
  // Mapped no further than the size the file has now; a fifo or a device is refused.
  win32::regular_file_t opened(path.c_str());
  if (!opened.is_open()) {
    result.error = opened.refusal() == win32::regular_file_t::not_found ? OpenError::not_found : OpenError::io;
    result.message = opened.why();
    return false;
  }
  auto buffer = llvm::MemoryBuffer::getOpenFile(opened.fd(), path, opened.size(), /*RequiresNullTerminator=*/false);
  if (!buffer) {
    result.error = OpenError::io;
    result.message = buffer.getError().message();
    return false;
  }
  return open_buffer(std::move(*buffer), path, result);
}

void PdbModel::Impl::leave_out(std::string part) {
  if (std::find(left_out.begin(), left_out.end(), part) == left_out.end()) left_out.push_back(std::move(part));
}

void PdbModel::Impl::read_despite(std::string part) {
  if (std::find(read_as_held.begin(), read_as_held.end(), part) == read_as_held.end())
    read_as_held.push_back(std::move(part));
}

bool PdbModel::Impl::open_buffer(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path,
                                 OpenResult& result) {
  if (buffer->getBufferSize() < sizeof(msf_magic) - 1 ||
      std::memcmp(buffer->getBufferStart(), msf_magic, sizeof(msf_magic) - 1) != 0) {
    result.error = OpenError::not_pdb;
    result.message = "not an MSF 7.00 file";
    return false;
  }
  std::string fault = superblock_fault(reinterpret_cast<const uint8_t*>(buffer->getBufferStart()), buffer->getBufferSize());
  if (!fault.empty()) {
    result.error = OpenError::corrupt;
    result.message = std::move(fault);
    return false;
  }
  pages.watch(*buffer);
  allocator = std::make_unique<llvm::BumpPtrAllocator>();
  auto stream = std::make_unique<llvm::MemoryBufferByteStream>(std::move(buffer), llvm::support::little);
  file = std::make_unique<llvm::pdb::PDBFile>(path, std::move(stream), *allocator);
  auto fail = [&](llvm::Error err, OpenError kind) {
    result.error = kind;
    result.message = llvm::toString(std::move(err));
    return false;
  };
  if (auto err = file->parseFileHeaders()) return fail(std::move(err), OpenError::corrupt);
  if (auto err = file->parseStreamData()) return fail(std::move(err), OpenError::corrupt);
  if (!info_stream_is_sane(*file)) {
    result.error = OpenError::corrupt;
    result.message = "the PDB info stream is damaged";
    return false;
  }
  auto info = file->getPDBInfoStream();
  if (!info) return fail(info.takeError(), OpenError::corrupt);
  identity.path = path;
  cv::GUID g = info->getGuid();
  std::memcpy(identity.guid.bytes, g.Guid, 16);
  identity.age = info->getAge();
  identity.signature = info->getSignature();

  // an empty DBI stream is one that was there: every PDB a linker writes has one
  if (file->getNumStreams() > llvm::pdb::StreamDBI && file->getStreamByteSize(llvm::pdb::StreamDBI) == 0) {
    result.error = OpenError::corrupt;
    result.message = "the DBI stream is empty";
    return false;
  }
  if (file->hasPDBDbiStream()) {
    if (!stream_is_readable(*file, llvm::pdb::StreamDBI)) {
      result.error = OpenError::corrupt;
      result.message = "the DBI stream is damaged";
      return false;
    }
    dbi = load_dbi();
    if (!dbi) {
      result.error = OpenError::corrupt;
      result.message = "the DBI stream cannot be read";
      return false;
    }
    identity.has_dbi = true;
    identity.dbi_age = dbi->getAge();
    identity.machine = static_cast<uint32_t>(dbi->getMachineType());
    read_modules();
    check_dbi_streams();
    if (sections_readable)
      for (const auto& h : dbi->getSectionHeaders())
        section_rvas.emplace_back(static_cast<uint32_t>(h.VirtualAddress), static_cast<uint32_t>(h.VirtualSize));
  } else {
    // a directory that ends before it: the PDB still gives its types, and nothing else
    leave_out("the symbols, lines and frames (the stream directory holds no DBI stream)");
  }
  // a type stream that fails the checks is left out: the PDB still opens, without its types
  if (file->hasPDBTpiStream()) {
    if (!type_stream_is_sane(*file, llvm::pdb::StreamTPI) || !tpi.load(*file, llvm::pdb::StreamTPI))
      leave_out("the types (the TPI stream is damaged)");
    else if (!tpi.complete())
      leave_out("the types after a damaged record");
    else if (tpi.size() > tpi.declared())
      read_despite("the " + std::to_string(tpi.size()) + " type records the TPI stream holds (its header counts " +
                   std::to_string(tpi.declared()) + ")");
  }
  if (file->hasPDBIpiStream()) {
    if (!type_stream_is_sane(*file, llvm::pdb::StreamIPI) || !ipi.load(*file, llvm::pdb::StreamIPI))
      leave_out("the build details of the compilands (the IPI stream is damaged)");
    else if (!ipi.complete())
      leave_out("the build details of the compilands after a damaged record of the IPI stream");
    else if (ipi.size() > ipi.declared())
      read_despite("the " + std::to_string(ipi.size()) + " id records the IPI stream holds (its header counts " +
                   std::to_string(ipi.declared()) + ")");
  }
  index_types();
  return layout_ids(result);
}

// The DBI stream for LLVM's reader, which reads the section headers and frame data its debug
// header names while it loads, through their block lists: a damaged one is named as none in a
// copy of the stream, and left out (see check_dbi_streams).
llvm::pdb::DbiStream* PdbModel::Impl::load_dbi() {
  dropped_dbi_streams = unreadable_dbi_streams(*file);
  if (dropped_dbi_streams.empty()) return take(file->getPDBDbiStream());
  auto stream = file->safelyCreateIndexedStream(llvm::pdb::StreamDBI);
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
  for (const UnreadableDbiStream& d : dropped_dbi_streams)
    if (size_t{d.entry} + 2 <= copy->getBufferSize()) std::memset(copy->getBufferStart() + d.entry, 0xFF, 2);
  own_dbi = std::make_unique<llvm::pdb::DbiStream>(
      std::make_unique<llvm::MemoryBufferByteStream>(std::move(copy), llvm::support::little));
  if (auto err = own_dbi->reload(file.get())) {
    llvm::consumeError(std::move(err));
    own_dbi.reset();
    return nullptr;
  }
  return own_dbi.get();
}

// The module records of the DBI stream, walked as they lie: LLVM's module list counts them by
// the file-info substream's NumModules, which may say fewer than there are.
void PdbModel::Impl::read_modules() {
  std::vector<llvm::pdb::DbiModuleDescriptor> descriptors;
  llvm::VarStreamArray<llvm::pdb::DbiModuleDescriptor> array;
  llvm::BinaryStreamReader reader(dbi->getModiSubstreamData().StreamData);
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
  if (had_error) leave_out("the modules after a damaged module record");
  const uint32_t counted = dbi->modules().getModuleCount();
  if (counted != descriptors.size())
    read_despite("the " + std::to_string(descriptors.size()) + " module records the DBI stream holds (its file info counts " +
                 std::to_string(counted) + ")");
  modules.resize(descriptors.size());
  for (uint32_t i = 0; i < descriptors.size(); ++i) {
    ModuleData& m = modules[i];
    m.descriptor = descriptors[i];
    m.name = std::string(m.descriptor.getModuleName());
    m.obj_name = std::string(m.descriptor.getObjFileName());
    m.stream = m.descriptor.getModuleStreamIndex();
    m.source_file_ni = m.descriptor.getSourceFileNameIndex();
    if (m.stream != 0xFFFF && m.stream < file->getNumStreams()) {
      uint32_t size = file->getStreamByteSize(m.stream);
      m.stream_size = size == 0xFFFFFFFFu ? 0 : size;
    } else {
      if (m.stream != 0xFFFF) leave_out("module " + m.name + " (its symbol stream is damaged)");
      m.stream = 0xFFFF;
    }
  }
}

// The streams the DBI's debug header names: LLVM has laid arrays over them without reading a
// byte, and a read through a damaged one cannot fail, it reads through a null pointer.
void PdbModel::Impl::check_dbi_streams() {
  using llvm::pdb::DbgHeaderType;
  auto readable = [&](DbgHeaderType type, const char* part) {
    for (const UnreadableDbiStream& d : dropped_dbi_streams)
      if (d.kind == static_cast<uint16_t>(type)) {
        leave_out(std::string(part) + " (stream " + std::to_string(d.stream) + " is damaged)");
        return false;
      }
    uint32_t index = dbi->getDebugStreamIndex(type);
    if (index == llvm::pdb::kInvalidStreamIndex) return false;
    if (stream_is_readable(*file, index)) return true;
    leave_out(std::string(part) + " (stream " + std::to_string(index) + " is damaged)");
    return false;
  };
  sections_readable = readable(DbgHeaderType::SectionHdr, "the addresses of symbols and lines");
  const bool section_headers_dropped =
      std::any_of(dropped_dbi_streams.begin(), dropped_dbi_streams.end(),
                  [](const UnreadableDbiStream& d) { return d.kind == static_cast<uint16_t>(DbgHeaderType::SectionHdr); });
  if (!sections_readable && !modules.empty() && !section_headers_dropped &&
      dbi->getDebugStreamIndex(DbgHeaderType::SectionHdr) == llvm::pdb::kInvalidStreamIndex)
    leave_out("the addresses of symbols and lines (the DBI stream names no section header stream)");
  new_frames_readable = readable(DbgHeaderType::NewFPO, "the frame data") && dbi->hasNewFpoRecords();
  old_frames_readable = readable(DbgHeaderType::FPO, "the FPO records") && dbi->hasOldFpoRecords();
}

bool PdbModel::Impl::layout_ids(OpenResult& result) {
  uint64_t base = std::max<uint64_t>(0x01000000u, (uint64_t{tpi.end()} + 0xFFF) & ~uint64_t{0xFFF});
  uint64_t next = base;
  ids.exe = static_cast<uint32_t>(next++);
  ids.module_count = static_cast<uint32_t>(modules.size());
  ids.compiland_base = static_cast<uint32_t>(next);
  next += modules.size();
  ids.details_base = static_cast<uint32_t>(next);
  next += modules.size();
  ids.module_base.clear();
  for (const ModuleData& m : modules) {
    ids.module_base.push_back(static_cast<uint32_t>(next));
    next += m.stream_size / 4 + 4;
    if (next > 0xF0000000u) break;
  }
  ids.module_base.push_back(static_cast<uint32_t>(next));
  uint32_t symrec_size = 0;
  if (dbi) {
    uint32_t s = dbi->getSymRecordStreamIndex();
    if (s < file->getNumStreams() && file->getStreamByteSize(s) != 0xFFFFFFFFu)
      symrec_size = file->getStreamByteSize(s);
  }
  ids.symrec_base = static_cast<uint32_t>(next);
  next += symrec_size / 4 + 4;
  ids.symrec_end = static_cast<uint32_t>(next);
  ids.member_base = static_cast<uint32_t>(next);
  if (!member_owners.empty()) next += uint64_t{member_owners.back().start} + member_owners.back().count;
  ids.member_end = static_cast<uint32_t>(next);
  ids.arg_base = static_cast<uint32_t>(next);
  if (!arg_owners.empty()) next += uint64_t{arg_owners.back().start} + arg_owners.back().count;
  ids.arg_end = static_cast<uint32_t>(next);
  if (next >= 0xFFFF0000u || ids.module_base.size() != modules.size() + 1) {
    result.error = OpenError::limit;
    result.message = "too many symbols to number";
    return false;
  }
  return true;
}

std::optional<uint32_t> PdbModel::Impl::rva_of(uint16_t section, uint32_t offset) const {
  if (section == 0 || section > section_rvas.size()) return std::nullopt;
  return section_rvas[section - 1].first + offset;
}

llvm::pdb::PDBStringTable* PdbModel::Impl::string_table() {
  if (!strings_tried) {
    strings_tried = true;
    if (file->hasPDBStringTable()) {
      if (named_stream_is_readable(*file, "/names")) strings = take(file->getStringTable());
      if (!strings) leave_out("the names of source files (the string table is damaged)");
    } else if ((strings = unnamed_string_table())) {
      read_despite("the string table found by its signature (the info stream does not name it)");
    } else if (!modules.empty()) {
      leave_out("the names of source files (the info stream names no string table)");
    }
  }
  return strings;
}

// The string table where the info stream's map of named streams has lost it: the stream
// that opens with the table's signature.
llvm::pdb::PDBStringTable* PdbModel::Impl::unnamed_string_table() {
  for (uint32_t index = llvm::pdb::StreamIPI + 1; index < file->getNumStreams(); ++index) {
    if (file->getStreamByteSize(index) < sizeof(llvm::pdb::PDBStringTableHeader) || !stream_is_readable(*file, index))
      continue;
    auto stream = file->safelyCreateIndexedStream(index);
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
    reader.setOffset(0);
    auto table = std::make_unique<llvm::pdb::PDBStringTable>();
    if (auto err = table->reload(reader)) {
      llvm::consumeError(std::move(err));
      continue;
    }
    found_strings_stream = std::move(*stream);
    found_strings = std::move(table);
    return found_strings.get();
  }
  return nullptr;
}

std::optional<std::string> PdbModel::Impl::table_string(uint32_t offset) {
  auto* table = string_table();
  if (!table) return std::nullopt;
  auto s = table->getStringForID(offset);
  if (s) return std::string(*s);
  llvm::consumeError(s.takeError());
  llvm::BinaryStreamReader reader(table->getStringTable().getBuffer());
  if (offset >= reader.bytesRemaining()) return std::nullopt;
  reader.setOffset(offset);
  llvm::ArrayRef<uint8_t> rest;
  if (auto err = reader.readBytes(rest, static_cast<uint32_t>(reader.bytesRemaining()))) {
    llvm::consumeError(std::move(err));
    return std::nullopt;
  }
  read_despite("a name of the string table to the table's end (it has no NUL)");
  return std::string(rest.begin(), rest.end());
}

bool PdbModel::Impl::decode(uint32_t id, Symbol& s) {
  s.reset();
  if (id == 0) return false;
  if (id < first_type_index || id == no_type_id) return decode_simple(id, s);
  if (id < ids.exe) return tpi.contains(id) && decode_type(id, s, 0);
  if (id == ids.exe) {
    s.id = id;
    s.tag = tag_exe;
    s.name = file_stem(identity.path);
    s.set(Prop::name);
    s.symbols_file_name = identity.path;
    s.set(Prop::symbolsFileName);
    s.guid = identity.guid;
    s.set(Prop::guid);
    // The age an executable records: the DBI stream's, as the engines match it.
    s.age = identity.has_dbi ? identity.dbi_age : identity.age;
    s.set(Prop::age);
    s.signature = identity.signature;
    s.set(Prop::signature);
    if (identity.has_dbi) {
      s.machine_type = identity.machine;
      s.set(Prop::machineType);
    }
    return true;
  }
  if (id < ids.details_base) return decode_compiland(id - ids.compiland_base, s);
  if (id < ids.module_base[0]) return decode_details(id - ids.details_base, s);
  if (id < ids.symrec_base) {
    uint32_t module_index, record;
    int point;
    if (!find_module_record(id, module_index, record, point)) return false;
    return point ? decode_debug_point(module_index, record, point, s)
                 : decode_module_record(module_index, record, s);
  }
  if (id < ids.symrec_end) {
    uint32_t index;
    return find_symrec(id, index) && decode_symrec(index, s);
  }
  auto find_owner = [](const std::vector<OwnerRange>& owners, uint32_t rel) -> const OwnerRange* {
    auto it = std::upper_bound(owners.begin(), owners.end(), rel,
                               [](uint32_t r, const OwnerRange& o) { return r < o.start; });
    if (it == owners.begin()) return nullptr;
    --it;
    return rel - it->start < it->count ? &*it : nullptr;
  };
  if (id < ids.member_end) {
    const OwnerRange* o = find_owner(member_owners, id - ids.member_base);
    return o && decode_member(*o, id - ids.member_base - o->start, s);
  }
  if (id < ids.arg_end) {
    const OwnerRange* o = find_owner(arg_owners, id - ids.arg_base);
    return o && decode_arg(*o, id - ids.arg_base - o->start, s);
  }
  return false;
}

std::vector<uint32_t> PdbModel::Impl::children(uint32_t id, uint8_t tag) {
  std::vector<uint32_t> out;
  if (id == 0) return out;
  if (id < ids.exe) {
    if (id >= first_type_index && id != no_type_id) return type_children(id, tag);
    return out;
  }
  if (id == ids.exe) {
    build_table();
    auto add = [&](uint8_t t, const std::vector<uint32_t>& list) {
      if (tag == tag_null || tag == t) out.insert(out.end(), list.begin(), list.end());
    };
    if (tag == tag_null || tag == tag_compiland)
      for (uint32_t i = 0; i < modules.size(); ++i) out.push_back(ids.compiland_base + i);
    add(tag_function, global_functions);
    add(tag_thunk, global_thunks);
    add(tag_data, global_data);
    add(tag_public_symbol, global_publics);
    add(tag_udt, global_udts);
    add(tag_enum, global_enums);
    add(tag_typedef, global_typedefs);
    // The other types the TPI holds, by tag.
    auto listed = [&](uint16_t kind) -> uint8_t {
      switch (kind) {
        case 0x1002: return tag_pointer_type;
        case 0x1503: return tag_array_type;
        case 0x1008: case 0x1009: return tag_function_type;
        case 0x000a: return tag_vtable_shape;
        default: return 0;
      }
    };
    if (tag == tag_null || tag == tag_pointer_type || tag == tag_array_type ||
        tag == tag_function_type || tag == tag_vtable_shape) {
      for (uint32_t index = first_type_index; index < tpi.end(); ++index) {
        uint8_t t = listed(tpi.kind(index));
        if (t && (tag == tag_null || tag == t)) out.push_back(index);
      }
    }
    return out;
  }
  if (id < ids.details_base) return scope_children(id - ids.compiland_base, -1, tag);
  if (id < ids.module_base[0]) return out;
  if (id < ids.symrec_base) {
    uint32_t module_index, record;
    int point;
    if (!find_module_record(id, module_index, record, point) || point) return out;
    uint8_t t = module_record_tag(modules[module_index], record);
    if (t == tag_function || t == tag_block || t == tag_thunk)
      return scope_children(module_index, static_cast<int32_t>(record), tag);
    return out;
  }
  return out;
}

void PdbModel::Impl::note_unplaced(uint32_t module, uint32_t offset, uint16_t section, bool code) {
  // Section 0 is none, and the number after the last one is the section map's entry for
  // absolute symbols (a linker's __guard_flags), where code never lies. Without a table every
  // symbol lacks an address, which is said apart.
  const size_t last = section_rvas.size() + (code ? 0 : 1);
  if (!section_rvas.empty() && section > last) unplaced_symbols.insert(uint64_t{module} << 32 | offset);
}

void PdbModel::Impl::build_table() {
  if (table_built) return;
  table_built = true;
  std::vector<uint32_t> types;
  for (uint32_t index = first_type_index; index < tpi.end(); ++index) {
    UdtRecord u;
    if (!read_udt(index, u) || u.is_forward() || resolve(index) != index) continue;
    (u.is_enum ? global_enums : global_udts).push_back(index);
    types.push_back(index);
  }
  table = types;
  for (uint32_t i = 0; i < modules.size(); ++i) table.push_back(ids.compiland_base + i);
  std::set<std::tuple<uint16_t, uint32_t, std::string>> module_data;
  for (uint32_t mi = 0; mi < modules.size(); ++mi) {
    ModuleData* m = module(mi);
    for (uint32_t j = 0; j < m->records.size(); ++j) {
      uint8_t t = module_record_tag(*m, j);
      auto k = static_cast<SK>(m->records[j].kind);
      bool static_data = k == SK::S_LDATA32 || k == SK::S_GDATA32 || k == SK::S_LTHREAD32 ||
                         k == SK::S_GTHREAD32;
      if (!(t == tag_function || t == tag_thunk || t == tag_block || t == tag_label || static_data))
        continue;
      uint32_t id = module_record_id(mi, j);
      table.push_back(id);
      // Blocks and labels are listed whatever they hold; of a procedure only its place is
      // needed, and a whole decode would also read its type and class.
      if (t == tag_block || t == tag_label) continue;
      bool top = m->records[j].parent < 0;
      if (t == tag_function) {
        cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
        if (!read_sym(module_sym(*m, j), p)) {
          undecodable_symbols[mi].insert(m->records[j].offset);
          continue;
        }
        if (top) global_functions.push_back(id);
        if (auto rva = rva_of(p.Segment, p.CodeOffset))
          function_index.push_back({*rva, code_size(mi, j, p.Segment, p.CodeOffset, p.CodeSize), id});
        else
          note_unplaced(mi, m->records[j].offset, p.Segment, true);
        continue;
      }
      Symbol s;
      if (!decode_module_record(mi, j, s)) continue;
      if (t == tag_thunk && top) global_thunks.push_back(id);
      if (static_data) {
        module_data.emplace(s.address_section, s.address_offset, s.name);
        if (top) global_data.push_back(id);
      }
      bool has_rva = s.has[static_cast<unsigned>(Prop::relativeVirtualAddress)];
      if (!has_rva) {
        note_unplaced(mi, m->records[j].offset, s.address_section, t == tag_thunk);
        continue;
      }
      if (t == tag_function) function_index.push_back({s.rva, static_cast<uint32_t>(s.length), id});
      else if (t == tag_thunk) thunk_index.push_back({s.rva, static_cast<uint32_t>(s.length), id});
      else if (static_data)
        data_index.push_back({s.rva, static_cast<uint32_t>(type_length(s.type_id)), id});
    }
  }
  load_symrecs();
  for (uint32_t i = 0; i < symrecs.size(); ++i) {
    const SymRecord& r = symrecs[i];
    uint8_t t = symrec_tag(r);
    if (t == 0 || static_cast<SK>(r.kind) == SK::S_CONSTANT) continue;
    uint32_t id = symrec_id(i);
    if (t == tag_typedef) {
      table.push_back(id);
      global_typedefs.push_back(id);
      continue;
    }
    if (t == tag_public_symbol) {
      table.push_back(id);
      global_publics.push_back(id);
      cv::PublicSym32 p(cv::SymbolRecordKind::PublicSym32);
      if (!read_sym(symrec_sym(i), p)) {
        undecodable_symbols[none].insert(r.offset);
        continue;
      }
      if (auto rva = rva_of(p.Segment, p.Offset)) public_index.push_back({*rva, 0, id});
      else note_unplaced(none, r.offset, p.Segment, false);
      continue;
    }
    Symbol s;
    if (!decode_data(r.kind, symrec_sym(i), s)) {
      undecodable_symbols[none].insert(r.offset);
      continue;
    }
    if (module_data.count({s.address_section, s.address_offset, s.name})) continue;
    table.push_back(id);
    global_data.push_back(id);
    if (s.has[static_cast<unsigned>(Prop::relativeVirtualAddress)])
      data_index.push_back({s.rva, static_cast<uint32_t>(type_length(s.type_id)), s.id ? s.id : id});
    else
      note_unplaced(none, r.offset, s.address_section, false);
  }
  // data_index entries from the symbol record stream carry no id from decode_data
  for (AddressEntry& e : data_index)
    if (e.id == 0) e.id = 0;
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
  auto by_rva = [](const AddressEntry& a, const AddressEntry& b) {
    return std::tie(a.rva, a.id) < std::tie(b.rva, b.id);
  };
  for (auto* index : {&function_index, &thunk_index, &data_index, &public_index}) {
    std::sort(index->begin(), index->end(), by_rva);
    // kept to the end of the import, as filled they hold up to twice their room
    index->shrink_to_fit();
  }
  for (auto* list : {&table, &global_functions, &global_thunks, &global_data, &global_publics, &global_typedefs,
                     &global_udts, &global_enums})
    list->shrink_to_fit();
}

uint32_t PdbModel::Impl::find_by_rva(uint32_t rva, uint8_t tag) {
  build_table();
  auto containing = [&](const std::vector<AddressEntry>& index) -> uint32_t {
    auto it = std::upper_bound(index.begin(), index.end(), rva,
                               [](uint32_t a, const AddressEntry& e) { return a < e.rva; });
    // several entries may start before the address; the nearest one that holds it wins
    for (int guard = 0; it != index.begin() && guard < 64; ++guard) {
      --it;
      if (rva - it->rva < std::max<uint32_t>(it->length, 1)) return it->id;
      if (it->length == 0 && it->rva == rva) return it->id;
    }
    return 0;
  };
  auto preceding = [&](const std::vector<AddressEntry>& index) -> uint32_t {
    auto it = std::upper_bound(index.begin(), index.end(), rva,
                               [](uint32_t a, const AddressEntry& e) { return a < e.rva; });
    return it == index.begin() ? 0 : (it - 1)->id;
  };
  // Descends from a function through the blocks that hold the address.
  auto innermost = [&](uint32_t scope, uint8_t wanted) -> uint32_t {
    uint32_t best = 0;
    for (int depth = 0; depth < 256; ++depth) {
      if (wanted == tag_label) {
        for (uint32_t child : children(scope, tag_label)) {
          Symbol c;
          if (decode(child, c) && c.answers(Prop::relativeVirtualAddress) && c.rva <= rva) best = child;
        }
      }
      bool deeper = false;
      for (uint32_t child : children(scope, tag_block)) {
        Symbol c;
        if (!decode(child, c) || !c.answers(Prop::relativeVirtualAddress)) continue;
        if (rva - c.rva < c.length) {
          scope = child;
          deeper = true;
          break;
        }
      }
      if (!deeper) break;
    }
    return wanted == tag_label ? best : scope;
  };
  switch (tag) {
    case tag_function:
      return containing(function_index);
    case tag_block: {
      uint32_t f = containing(function_index);
      return f ? innermost(f, tag_block) : 0;
    }
    case tag_label: {
      uint32_t f = containing(function_index);
      return f ? innermost(f, tag_label) : 0;
    }
    case tag_thunk:
      return containing(thunk_index);
    case tag_data:
      return containing(data_index);
    case tag_public_symbol:
      return preceding(public_index);
    case tag_compiland: {
      uint16_t section;
      uint32_t offset;
      uint32_t r = rva;
      // the section contributions speak section:offset
      for (uint32_t i = 0; i < section_rvas.size(); ++i) {
        if (r - section_rvas[i].first < std::max(section_rvas[i].second, 1u)) {
          section = static_cast<uint16_t>(i + 1);
          offset = r - section_rvas[i].first;
          return compiland_at(section, offset);
        }
      }
      return 0;
    }
    case tag_null: {
      if (uint32_t f = containing(function_index)) return f;
      if (uint32_t t = containing(thunk_index)) return t;
      if (uint32_t d = containing(data_index)) return d;
      return preceding(public_index);
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------

PdbModel::PdbModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdbModel::~PdbModel() = default;

OpenResult PdbModel::open(const std::string& path) {
  OpenResult result;
  auto impl = std::make_unique<Impl>();
  if (!impl->open(path, result)) return result;
  result.model.reset(new PdbModel(std::move(impl)));
  return result;
}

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
std::string PdbModel::left_out_report() const {
  const Impl& m = *impl_;
  std::vector<std::string> parts = m.left_out;
  auto records = [](size_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  if (!m.looping_types.empty())
    parts.push_back("the references to " + std::to_string(m.looping_types.size()) +
                    (m.looping_types.size() == 1 ? " type that refers back to itself" : " types that refer back to themselves"));
  if (!m.untyped_members.empty())
    parts.push_back(std::to_string(m.untyped_members.size()) +
                    (m.untyped_members.size() == 1 ? " member" : " members") +
                    " of the types (their type indexes name no type)");
  if (!m.unplaced_symbols.empty())
    parts.push_back(std::to_string(m.unplaced_symbols.size()) +
                    (m.unplaced_symbols.size() == 1 ? " symbol" : " symbols") +
                    " (their section numbers are past the section table)");
  if (!m.overlong_code.empty())
    parts.push_back("the lengths of " + std::to_string(m.overlong_code.size()) +
                    (m.overlong_code.size() == 1 ? " procedure or block" : " procedures and blocks") +
                    " (they run past the end of their section)");
  if (!m.undecodable_types.empty())
    parts.push_back(records(m.undecodable_types.size()) + " of the types (they cannot be decoded)");
  if (!m.id_records_in_types.empty())
    parts.push_back(records(m.id_records_in_types.size()) + " of the types (they are id records, which belong in the IPI stream)");
  if (!m.wrong_kind_references.empty())
    parts.push_back("the references of " + records(m.wrong_kind_references.size()) +
                    " of the types to records of a kind they cannot name");
  for (const auto& [module, offsets] : m.undecodable_symbols)
    parts.push_back(records(offsets.size()) +
                    (module == none ? std::string(" of the global symbols") : " of the symbols of module " + m.modules[module].name) +
                    " (they cannot be decoded)");
  if (parts.empty() && m.read_as_held.empty()) return {};
  std::string text = m.identity.path + ": damaged";
  if (!parts.empty()) text += ", left out: ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  if (!m.read_as_held.empty()) text += parts.empty() ? ", read as its streams hold: " : "; read as its streams hold: ";
  for (size_t i = 0; i < m.read_as_held.size(); ++i) text += (i ? "; " : "") + m.read_as_held[i];
  return text;
}
uint32_t PdbModel::global_scope_id() const { return impl_->ids.exe; }
bool PdbModel::symbol(uint32_t id, Symbol& out) { return impl_->decode(id, out); }
std::vector<uint32_t> PdbModel::children(uint32_t id, uint8_t tag) { return impl_->children(id, tag); }
const std::vector<uint32_t>& PdbModel::symbols_table() {
  impl_->build_table();
  return impl_->table;
}
uint32_t PdbModel::find_symbol_by_rva(uint32_t rva, uint8_t tag) { return impl_->find_by_rva(rva, tag); }
std::optional<uint32_t> PdbModel::rva_of(uint16_t section, uint32_t offset) const {
  return impl_->rva_of(section, offset);
}
bool PdbModel::section_offset_of(uint32_t rva, uint16_t& section, uint32_t& offset) const {
  const auto& s = impl_->section_rvas;
  for (uint32_t i = 0; i < s.size(); ++i) {
    if (rva >= s[i].first && rva - s[i].first < std::max(s[i].second, 1u)) {
      section = static_cast<uint16_t>(i + 1);
      offset = rva - s[i].first;
      return true;
    }
  }
  return false;
}

}  // namespace zelk::pdb
