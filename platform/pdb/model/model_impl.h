// Inside the PDB model: the LLVM streams, the id layout and the lazily built indexes. Only
// the model's own files include this header; the faces see pdb_model.h.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <llvm/DebugInfo/CodeView/CVRecord.h>
#include <llvm/DebugInfo/CodeView/CodeView.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleDescriptor.h>
#include <llvm/Support/Allocator.h>

#include "model/block_view.h"
#include "model/field_list.h"
#include "model/mapped_pages.h"
#include "model/name_index.h"
#include "model/pdb_model.h"
#include "model/stream_guard.h"
#include "model/type_table.h"

namespace llvm {
class MemoryBuffer;
}
namespace llvm::msf {
class MappedBlockStream;
}

namespace llvm::pdb {
class PDBFile;
class DbiStream;
class PDBStringTable;
class ModuleDebugStreamRef;
class SymbolStream;
}  // namespace llvm::pdb

namespace zelk::pdb {

// An option of a class, structure, union or enumeration record.
inline bool has_class_option(uint16_t options, llvm::codeview::ClassOptions option) {
  return (options & static_cast<uint16_t>(option)) != 0;
}

constexpr uint32_t no_type_id = 0x0FFF;  // the id of T_NOTYPE (the "..." argument)
constexpr uint32_t none = 0xFFFFFFFFu;
constexpr int max_type_depth = 48;        // longest chain of type references followed

// One record of a module's symbol stream, with its place in the scope tree. The record's
// bytes stay in the stream (module_sym reads them again): a large PDB has millions of these.
struct ModRecord {
  uint32_t offset = 0;
  int32_t parent = -1;   // index of the enclosing scope record, -1 at module level
  uint32_t end = 0;      // scopes: index of the record that closes them
  // procedures: index of their S_FRAMEPROC; an S_LOCAL and the classic record of the same
  // variable (twins, see pair_twins): index of each other
  uint32_t aux = none;
  uint16_t kind = 0;
  bool in_inline_site = false;
};

// The code a scope spans: [begin, end) in its section.
struct CodeSpan {
  uint16_t section = 0;
  uint64_t begin = 0, end = 0;
};

// What the locals of a procedure ask of it. The face builds the locals of one procedure one
// after another, and each would read the procedure and its S_FRAMEPROC again.
struct ProcedureFacts {
  uint32_t module = 0xFFFFFFFFu;
  int32_t record = -1;
  uint32_t function_type = 0;
  bool member = false;  // a member function with an object pointer
  bool has_span = false;
  CodeSpan span;        // the body, between prologue and epilogue when the compiler marked them
  bool debug_points = false;  // the procedure has its debug start and end
  bool has_frame = false;
  uint16_t param_frame = 0, local_frame = 0;  // the registers the frame counts from
};

struct CompileInfo {
  bool present = false;
  uint32_t machine = 0;  // CPUType
  uint32_t language = 0;
  bool edit_and_continue = false;
  uint32_t front_end[3] = {};
  uint32_t back_end[3] = {};
};

struct ModuleData {
  std::string name;
  std::string obj_name;
  uint16_t stream = 0xFFFF;
  uint32_t stream_size = 0;
  uint32_t source_file_ni = 0;
  llvm::pdb::DbiModuleDescriptor descriptor;

  // The stream and its records are kept while the module is in use, and read again when it
  // comes back (see module()): a large PDB's records outweigh everything else the model keeps.
  bool loaded = false;
  bool read_once = false;  // compile and build_info are known
  std::unique_ptr<llvm::BumpPtrAllocator> copies;  // the stream's copies of reads across blocks
  std::unique_ptr<llvm::pdb::ModuleDebugStreamRef> debug;
  BlockView symbol_bytes;  // the symbol records, at the offsets of debug's symbol array
  std::vector<ModRecord> records;
  size_t record_count = 0;  // as many as read the first time
  uint32_t record_found = 0;  // where find_module_record looks first
  CompileInfo compile;
  uint32_t build_info = 0;

  // Where the lines are in the stream, which they are read from when asked for (lines.cpp).
  bool lines_loaded = false;
  std::vector<uint32_t> line_fragments;  // offsets of the line subsections with lines, in order
  std::vector<std::pair<uint32_t, uint32_t>> fragment_files;  // (file, fragment), ascending
  std::vector<std::pair<uint32_t, uint32_t>> checksum_files;  // (checksum offset, file), ascending
};

// One record of the symbol record stream (its bytes are read again by symrec_sym).
struct SymRecord {
  uint32_t offset = 0;
  uint16_t kind = 0;
};

// The record at an offset that a walk over the array gave; empty when there is none.
inline llvm::codeview::CVSymbol symbol_at(const llvm::codeview::CVSymbolArray& array, uint32_t offset) {
  auto it = array.at(offset);
  return it == array.end() ? llvm::codeview::CVSymbol() : *it;
}

// Where the ids of each kind of symbol live.
struct IdLayout {
  uint32_t exe = 0;
  uint32_t compiland_base = 0;
  uint32_t details_base = 0;
  uint32_t module_count = 0;
  std::vector<uint32_t> module_base;  // module_count + 1 entries
  uint32_t symrec_base = 0;
  uint32_t symrec_end = 0;
  uint32_t member_base = 0;
  uint32_t member_end = 0;
  uint32_t arg_base = 0;
  uint32_t arg_end = 0;
};

// The members of a type or the arguments of a function type: the owner's type index and the
// first id of its range.
struct OwnerRange {
  uint32_t owner = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

struct AddressEntry {
  uint32_t rva = 0;
  uint32_t length = 0;
  uint32_t id = 0;
};

// The facts of a UDT or enum record, whatever its leaf.
struct UdtRecord {
  uint16_t leaf = 0;
  uint16_t options = 0;
  uint32_t field_list = 0;
  uint32_t vshape = 0;
  uint32_t underlying = 0;  // enums
  uint64_t size = 0;
  std::string_view name;
  std::string_view unique_name;
  bool is_enum = false;
  bool damaged = false;  // a reference that cannot be right was dropped (see read_udt)
  bool foreign_field_list = false;  // the field list named a record of another kind, dropped
  bool is_forward() const { return has_class_option(options, llvm::codeview::ClassOptions::ForwardReference); }
  bool is_nested() const { return has_class_option(options, llvm::codeview::ClassOptions::Nested); }
};

struct PdbModel::Impl {
  std::unique_ptr<llvm::BumpPtrAllocator> allocator;
  std::unique_ptr<llvm::pdb::PDBFile> file;
  llvm::pdb::DbiStream* dbi = nullptr;
  std::unique_ptr<llvm::pdb::DbiStream> own_dbi;  // see load_dbi
  std::vector<UnreadableDbiStream> dropped_dbi_streams;
  std::unique_ptr<llvm::pdb::SymbolStream> symbol_stream;  // see load_symrecs
  llvm::pdb::PDBStringTable* strings = nullptr;
  bool strings_tried = false;
  std::unique_ptr<llvm::msf::MappedBlockStream> found_strings_stream;  // see unnamed_string_table
  std::unique_ptr<llvm::pdb::PDBStringTable> found_strings;
  Identity identity;

  TypeTable tpi;
  TypeTable ipi;
  std::vector<uint32_t> canonical;  // type index -> definition's index (forward refs resolved)
  NameIndex definition_by_unique_name;
  NameIndex definition_by_name;
  std::unordered_map<uint32_t, uint32_t> nested_parent;  // nested type -> enclosing type
  std::vector<OwnerRange> member_owners;                 // ascending owner and start
  std::vector<OwnerRange> arg_owners;
  // The member lists read last: the walk over a type's members asks for the same list once
  // per member, and keeping every list would cost more than the PDB itself.
  static constexpr size_t members_cache_size = 32;
  std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<Member>>>> members_cache;
  size_t members_cache_next = 0;

  IdLayout ids;
  std::vector<ModuleData> modules;
  // The modules loaded, the one used last at the back. The faces read modules one after
  // another, each once per pass; the one before is kept for a walk that steps back to it.
  static constexpr size_t loaded_modules_kept = 2;
  std::vector<uint32_t> loaded_modules;
  std::vector<ModRecord> spare_records;  // the room of the module dropped last (see load_module)
  // The children of the scope walked last, with their tags: the faces ask a scope for its data
  // and then for its blocks, and one scan serves both.
  struct ScopeScan {
    uint32_t module = none;
    int32_t record = -1;
    std::vector<std::pair<uint8_t, uint32_t>> children;  // (tag, id) in record order
  };
  ScopeScan last_scope;
  MappedPages pages;
  std::vector<std::pair<uint32_t, uint32_t>> section_rvas;  // (virtual address, size)
  // The executable's section table, when the PDB's copy disagreed with it (see check_sections).
  std::vector<SegmentInfo> executable_sections;

  bool symrec_loaded = false;
  const llvm::codeview::CVSymbolArray* symrec_array = nullptr;
  std::vector<SymRecord> symrecs;
  // The table, the static symbols and the typedefs walk the records in stream order.
  mutable PagesBehind symrec_walk;
  NameIndex global_data_by_name;  // name -> symrec index

  bool table_built = false;
  std::vector<uint32_t> table;
  std::vector<uint32_t> global_functions, global_thunks, global_data, global_publics,
      global_typedefs, global_udts, global_enums;
  std::vector<AddressEntry> function_index, thunk_index, data_index, public_index;

  bool files_built = false;
  std::vector<SourceFileInfo> files;
  std::unordered_map<std::string, uint32_t> file_by_name;

  bool frames_built = false;
  // Where each frame record lies, by (rva, index): the records are read again when asked for.
  struct FrameSpan {
    uint32_t rva = 0;
    uint32_t length = 0;
    uint32_t index : 31;
    uint32_t function_start : 1;
  };
  std::vector<FrameSpan> frame_spans;
  uint32_t frame_total = 0;
  uint32_t new_frame_count = 0;
  // New frame data in address order and no old FPO records, as a linker writes them: the
  // records are searched where they lie, and frame_spans stays empty.
  bool frames_in_place = false;
  BlockView frame_bytes;  // the new frame data
  uint32_t new_frame_header = 0;  // the bytes before the first record
  uint32_t frame_hint = 0;  // the search found the one before this last (see frame_search)
  // The frames pass reads the new frame data a function after another: mostly in stream order.
  PagesBehind frame_walk;
  // Frame programs by their string table offset: the same few programs serve most frames.
  std::unordered_map<uint32_t, std::string> frame_programs;

  bool segments_built = false;
  std::vector<SegmentInfo> segment_list;
  bool contribs_built = false;
  std::vector<SectionContribInfo> contrib_list;
  std::vector<size_t> contrib_order;  // by (section, offset)
  bool injected_built = false;
  std::vector<InjectedSourceInfo> injected_list;

  // The damaged parts skipped so far, each once (see left_out_report), and what was read as
  // the streams hold where a header said otherwise.
  std::vector<std::string> left_out;
  std::vector<std::string> read_as_held;
  void leave_out(std::string part);
  void read_despite(std::string part);
  // Records that cannot be decoded: type indexes, and record offsets by module (none: the
  // symbol record stream).
  std::set<uint32_t> undecodable_types;
  // Id records where types belong (the TPI stream holding what the IPI should), and records
  // whose type references name records of a kind they may not (both by type index).
  std::set<uint32_t> id_records_in_types;
  std::set<uint32_t> wrong_kind_references;
  std::map<uint32_t, std::set<uint32_t>> undecodable_symbols;
  std::set<uint64_t> overlong_code;  // (module, record offset) of code lengths not believed
  // (module, record offset; none: the symbol record stream) of symbols whose section number is
  // past the section table: they have no address
  std::set<uint64_t> unplaced_symbols;
  void note_unplaced(uint32_t module, uint32_t offset, uint16_t section, bool code);
  // Whether the streams of the DBI's debug header may be read (see check_dbi_streams).
  bool sections_readable = false;
  bool new_frames_readable = false;
  bool old_frames_readable = false;
  // Types no reference may lead to (see reference_cut), found when first referred to.
  mutable std::vector<uint8_t> reference_state;
  mutable std::vector<uint32_t> reference_size;
  bool reference_cut(uint32_t index) const;
  mutable std::set<uint32_t> looping_types;  // cut for lying on a loop: damage to be said
  std::set<uint32_t> untyped_members;  // member ids whose type index names no type
  void type_references(uint32_t index, std::vector<uint32_t>& out) const;

  // pdb_model.cpp
  bool open(const std::string& path, OpenResult& result);
  bool open_buffer(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path, OpenResult& result);
  llvm::pdb::DbiStream* load_dbi();
  void read_modules();
  void check_dbi_streams();
  bool layout_ids(OpenResult& result);
  bool decode(uint32_t id, Symbol& s);
  std::vector<uint32_t> children(uint32_t id, uint8_t tag);
  void build_table();
  uint32_t find_by_rva(uint32_t rva, uint8_t tag);
  std::optional<uint32_t> rva_of(uint16_t section, uint32_t offset) const;
  llvm::pdb::PDBStringTable* string_table();
  llvm::pdb::PDBStringTable* unnamed_string_table();
  // The string at the offset of the string table; none where the offset is outside it. A
  // string the table's end cuts off before its NUL is read to that end (and that is said).
  std::optional<std::string> table_string(uint32_t offset);
  std::string string_at(uint32_t offset) { return table_string(offset).value_or(std::string()); }

  // type_symbols.cpp
  bool index_types();
  bool type_record_is_readable(uint32_t index) const;
  bool references_name_right_kinds(uint32_t index) const;
  bool read_udt(uint32_t index, UdtRecord& out) const;
  bool names_no_type(uint32_t index) const;
  bool integral_underlying(uint32_t index) const;
  uint32_t resolve(uint32_t index) const;
  uint32_t type_ref(uint32_t index, bool notype_is_type = false) const;
  bool decodable_type(uint32_t index) const;
  bool decodable_record(uint32_t index) const;
  mutable std::vector<uint8_t> decodable_state;  // by type: 0 not asked yet, 1 decodable, 2 not
  uint32_t strip_modifiers(uint32_t index, uint16_t* modifiers = nullptr) const;
  uint64_t type_length(uint32_t index, int depth = 0) const;
  bool simple_basic(uint32_t index, uint8_t& basic, uint64_t& length) const;
  uint32_t class_parent_of(uint32_t index, const UdtRecord& udt);
  std::shared_ptr<const std::vector<Member>> members_of(uint32_t owner);
  bool decode_simple(uint32_t index, Symbol& s) const;
  bool decode_type(uint32_t index, Symbol& s, int depth);
  bool decode_member(const OwnerRange& owner, uint32_t ordinal, Symbol& s);
  bool decode_arg(const OwnerRange& owner, uint32_t ordinal, Symbol& s);
  std::vector<uint32_t> type_children(uint32_t index, uint8_t tag);
  void forward_alias(uint32_t aliased, Symbol& s, int depth);
  std::vector<uint32_t> argument_types(uint32_t function_type) const;
  Constant constant_for_type(uint32_t type, Constant c) const;
  const OwnerRange* member_range(uint32_t owner) const;

  // module_symbols.cpp
  ModuleData* module(uint32_t index);
  // The module read once at least: its compile facts and build info are known.
  ModuleData* module_facts(uint32_t index);
  bool load_module(ModuleData& m);
  bool open_module_stream(ModuleData& m);
  void close_module_stream(ModuleData& m);
  void drop_module(ModuleData& m);
  void pair_twins(ModuleData& m, const std::vector<uint32_t>& candidates);
  uint32_t module_record_id(uint32_t module, uint32_t record) const;
  // The length of a procedure's or block's code, 0 when it runs past its section.
  uint32_t code_size(uint32_t module, uint32_t record, uint16_t section, uint32_t offset, uint32_t size);
  uint32_t scope_id(uint32_t module, int32_t record) const;
  bool find_module_record(uint32_t id, uint32_t& module, uint32_t& record, int& debug_point);
  // Decodes the record; one that cannot be is counted as damage (see undecodable_symbols).
  bool decode_module_record(uint32_t module, uint32_t record, Symbol& s);
  bool read_module_record(uint32_t module, uint32_t record, Symbol& s);
  const ProcedureFacts& procedure_facts(uint32_t module, int32_t procedure);
  ProcedureFacts last_procedure;
  bool decode_debug_point(uint32_t module, uint32_t record, int point, Symbol& s);
  bool decode_compiland(uint32_t module, Symbol& s);
  bool decode_details(uint32_t module, Symbol& s);
  std::vector<uint32_t> scope_children(uint32_t module, int32_t record, uint8_t tag);
  uint8_t module_record_tag(const ModuleData& m, uint32_t record) const;
  llvm::codeview::CVSymbol module_sym(const ModuleData& m, uint32_t record) const;
  uint32_t procedure_type(uint16_t kind, uint32_t function_type) const;
  void apply_method_attributes(uint32_t class_type, uint32_t function_type,
                               std::string_view name, Symbol& s);

  // global_symbols.cpp
  void load_symrecs();
  bool decode_symrec(uint32_t index, Symbol& s);
  bool read_symrec(uint32_t index, Symbol& s);
  uint8_t symrec_tag(const SymRecord& r) const;
  llvm::codeview::CVSymbol symrec_sym(uint32_t index) const;
  uint32_t symrec_id(uint32_t index) const { return ids.symrec_base + symrecs[index].offset / 4; }
  bool find_symrec(uint32_t id, uint32_t& index);
  uint32_t compiland_at(uint16_t section, uint32_t offset);
  bool decode_data(uint16_t kind, llvm::codeview::CVSymbol sym, Symbol& s);
  bool decode_constant(llvm::codeview::CVSymbol sym, Symbol& s);
  bool decode_typedef(llvm::codeview::CVSymbol sym, Symbol& s);

  // lines.cpp
  void build_files();
  void load_lines(uint32_t module);
  // The module's stream open for its lines; the one opened for the lines before is closed,
  // unless the module is loaded.
  ModuleData* line_stream(uint32_t module);
  uint32_t lines_module = none;
  // Appends the module's lines in the file (0: all), in stream order.
  void read_lines(uint32_t module, uint32_t file, std::vector<LineInfo>& out);
  void read_fragment(const ModuleData& m, uint32_t module, uint32_t offset, uint32_t file,
                     std::vector<LineInfo>& out);
  uint32_t count_lines(uint32_t module);
  // How many entries the fragment holds in the file (0: all), markers included.
  size_t fragment_entries(const ModuleData& m, uint32_t offset, uint32_t file) const;

  // frames.cpp
  void build_frames();
  bool read_frame(uint32_t index, FrameInfo& out);
  // The new frame record of the index; false when it cannot be read.
  bool new_frame(uint32_t index, llvm::codeview::FrameData& out);
  // In place: the first new frame record that starts above the address.
  uint32_t frame_search(uint32_t rva);
  bool frame_at(uint32_t rva, uint32_t& index);
  bool frame_parent(uint32_t index, uint32_t& parent);
  void build_segments();
  void check_sections(const std::vector<SegmentInfo>& executable);
  void build_contribs();
  void build_injected();
};

// names.cpp: the name the model reports for a type.
std::string_view normalized_type_name(std::string_view name);
// The last component of a qualified name ("A::B<C::D>::f" -> "f").
std::string_view unqualified_name(std::string_view name);
// The qualifying part ("A::B" of "A::B::C"), empty when there is none.
std::string_view qualifier_of(std::string_view name);

// type_symbols.cpp: virtual, intro, pure, static and the vtable offset of a method member.
void set_method_kind(const Member& m, Symbol& s);

// simple_types.cpp
bool simple_type_basic(uint32_t kind, uint8_t& basic, uint64_t& length);
uint64_t simple_pointer_size(uint32_t mode);

}  // namespace zelk::pdb
