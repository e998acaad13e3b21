// The module symbol streams: compilands, their details, procedures, blocks, labels, thunks,
// static data, locals and parameters (in both the MSVC form, S_REGREL32 / S_BPREL32 /
// S_REGISTER, and the clang form, S_LOCAL with S_DEFRANGE_* records). A module's records are
// walked into a scope tree when it is first used, and read again when asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <llvm/DebugInfo/CodeView/CVRecord.h>
#include <llvm/Support/Allocator.h>

#include "model/base/id_layout.h"
#include "model/base/model_types.h"
#include "model/base/symbol.h"
#include "model/msf/block_view.h"

namespace llvm::pdb {
class ModuleDebugStreamRef;
}

namespace zelk::pdb {

class Damage;
class DbiReader;
class MsfFile;
class SectionTable;
class StringTable;
class SymbolRecords;
class TypeStreams;
struct ModuleInfo;
struct SymbolLists;

// One record of a module's symbol stream, with its place in the scope tree. The record's
// bytes stay in the stream (sym reads them again): a large PDB has millions of these.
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
  ModuleData();
  ~ModuleData();
  ModuleData(ModuleData&&) noexcept;
  ModuleData& operator=(ModuleData&&) noexcept;

  const ModuleInfo* info = nullptr;  // the DBI stream's record of the module
  // The stream and its records are kept while the module is in use, and read again when it
  // comes back (see module()): a large PDB's records outweigh everything else the model keeps.
  bool loaded = false;
  bool read_once = false;  // compile and build_info are known
  std::unique_ptr<llvm::BumpPtrAllocator> copies;  // the stream's copies of reads across blocks
  std::unique_ptr<llvm::pdb::ModuleDebugStreamRef> debug;
  BlockView symbol_bytes;  // the symbol records, at the offsets of debug's symbol array
  std::vector<ModRecord> records;
  size_t record_count = 0;  // as many as read the first time
  uint32_t record_found = 0;  // where find_record looks first
  CompileInfo compile;
  uint32_t build_info = 0;
};

class ModuleSymbols {
 public:
  struct Readers {
    const MsfFile& msf;
    const DbiReader& dbi;
    const SectionTable& sections;
    TypeStreams& types;
    const SymbolRecords& records;
    StringTable& strings;
    const Identity& identity;
    const IdLayout& ids;
    Damage& damage;
  };
  explicit ModuleSymbols(const Readers& readers);
  ~ModuleSymbols();

  // Takes the module records of the DBI stream.
  void read();
  uint32_t size() const { return static_cast<uint32_t>(modules_.size()); }
  const std::string& name(uint32_t module) const;
  // The size of the module's stream, which the ids of its records are numbered in.
  uint32_t stream_size(uint32_t module) const;

  // The module's stream open for a reader of its other substreams (the lines); null when it
  // cannot be read. The module read once at least first: its compile facts are known.
  const llvm::pdb::ModuleDebugStreamRef* open_stream(uint32_t module);
  // Closes what open_stream opened, unless the module's symbols are in use.
  void close_stream(uint32_t module);
  void read_once(uint32_t module) { module_facts(module); }

  // The record of the id: its module and record, and 1 or 2 for the debug start or end of a
  // procedure; false when the id names none the model presents.
  bool find_record(uint32_t id, uint32_t& module, uint32_t& record, int& debug_point);
  uint8_t record_tag(uint32_t module, uint32_t record) const { return module_record_tag(modules_[module], record); }
  // Decodes the record; one that cannot be is counted as damage.
  bool decode_record(uint32_t module, uint32_t record, Symbol& s);
  bool decode_debug_point(uint32_t module, uint32_t record, int point, Symbol& s);
  bool decode_compiland(uint32_t module, Symbol& s);
  bool decode_details(uint32_t module, Symbol& s);
  // The children of the scope (record -1: the compiland) of the tag (tag_null: all).
  std::vector<uint32_t> scope_children(uint32_t module, int32_t record, uint8_t tag);
  // Adds the modules' procedures, thunks, blocks, labels and static data to lists.
  void list(SymbolLists& lists);

 private:
  struct Variable;
  ModuleData* module(uint32_t index);
  ModuleData* module_facts(uint32_t index);
  bool load_module(ModuleData& m);
  bool open_module_stream(ModuleData& m);
  void close_module_stream(ModuleData& m);
  void drop_module(ModuleData& m);
  void pair_twins(ModuleData& m, const std::vector<uint32_t>& candidates);
  uint32_t record_id(uint32_t module, uint32_t record) const;
  uint32_t scope_id(uint32_t module, int32_t record) const;
  uint8_t module_record_tag(const ModuleData& m, uint32_t record) const;
  llvm::codeview::CVSymbol sym(const ModuleData& m, uint32_t record) const;
  // The length of a procedure's or block's code, 0 when it runs past its section.
  uint32_t code_size(uint32_t module, uint32_t record, uint16_t section, uint32_t offset, uint32_t size);
  const ProcedureFacts& procedure_facts(uint32_t module, int32_t procedure);
  uint32_t procedure_type(uint16_t kind, uint32_t function_type) const;
  void apply_method_attributes(uint32_t class_type, uint32_t function_type, std::string_view name, Symbol& s);
  void set_static_address(uint16_t segment, uint32_t offset, Symbol& s) const;

  // One decoder per kind of record (see read_record).
  bool read_record(uint32_t module, uint32_t record, Symbol& s);
  bool decode_procedure(uint32_t module, uint32_t record, Symbol& s);
  bool decode_thunk(uint32_t module, uint32_t record, Symbol& s);
  bool decode_trampoline(uint32_t module, uint32_t record, Symbol& s);
  bool decode_block(uint32_t module, uint32_t record, Symbol& s);
  bool decode_label(uint32_t module, uint32_t record, Symbol& s);
  bool decode_static_data(uint32_t module, uint32_t record, Symbol& s);
  bool decode_constant(uint32_t module, uint32_t record, Symbol& s);
  bool decode_typedef(uint32_t module, uint32_t record, Symbol& s);
  // Locals and parameters: the S_LOCAL form and the classic one.
  bool decode_variable(uint32_t module, uint32_t record, Symbol& s);
  bool decode_local(const Variable& v, Symbol& s);
  bool decode_classic(const Variable& v, Symbol& s);

  const MsfFile& msf_;
  const DbiReader& dbi_;
  const SectionTable& sections_;
  TypeStreams& types_;
  const SymbolRecords& records_;
  StringTable& strings_;
  const Identity& identity_;
  const IdLayout& ids_;
  Damage& damage_;

  std::vector<ModuleData> modules_;
  // The modules loaded, the one used last at the back. The faces read modules one after
  // another, each once per pass; the one before is kept for a walk that steps back to it.
  static constexpr size_t loaded_modules_kept = 2;
  std::vector<uint32_t> loaded_modules_;
  std::vector<ModRecord> spare_records_;  // the room of the module dropped last (see load_module)
  // The children of the scope walked last, with their tags: the faces ask a scope for its data
  // and then for its blocks, and one scan serves both.
  struct ScopeScan {
    uint32_t module = none;
    int32_t record = -1;
    std::vector<std::pair<uint8_t, uint32_t>> children;  // (tag, id) in record order
  };
  ScopeScan last_scope_;
  ProcedureFacts last_procedure_;
  // The module whose stream is open for another reader (see open_stream).
  uint32_t opened_for_others_ = none;
};

}  // namespace zelk::pdb
