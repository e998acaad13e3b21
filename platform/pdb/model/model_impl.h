// Inside the PDB model: one reader per stream, composed. Each reader checks its stream before
// anything is built from it and reports its damage; what it needs of another it asks that
// reader. Only the model's own files include this header; the faces see pdb_model.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/base/damage.h"
#include "model/base/id_layout.h"
#include "model/dbi/dbi_reader.h"
#include "model/dbi/section_contribs.h"
#include "model/dbi/section_table.h"
#include "model/frames/frame_records.h"
#include "model/globals/global_symbols.h"
#include "model/info/injected_sources.h"
#include "model/info/string_table.h"
#include "model/lines/line_tables.h"
#include "model/modules/module_symbols.h"
#include "model/msf/msf_file.h"
#include "model/pdb_model.h"
#include "model/symbols/symbol_lists.h"
#include "model/symbols/symbol_records.h"
#include "model/types/type_streams.h"

namespace llvm {
class MemoryBuffer;
}

namespace zelk::pdb {

struct PdbModel::Impl {
  // Declared before the readers, which read through it: it goes last.
  MsfFile msf;
  IdLayout ids;
  Identity identity;
  Damage damage;
  StringTable strings{msf, damage};
  InjectedSources injected{msf, strings, damage};
  DbiReader dbi{msf, damage};
  SectionTable sections{dbi, damage};
  SectionContribs contribs{dbi, sections, ids};
  TypeStreams types{ids};
  SymbolRecords records{types, sections};
  ModuleSymbols modules{ModuleSymbols::Readers{msf, dbi, sections, types, records, strings, identity, ids, damage}};
  GlobalSymbols globals{msf, dbi, sections, contribs, types, records, ids, damage};
  LineTables lines{modules, strings, sections, ids, damage};
  FrameRecords frames{msf, dbi, strings};

  bool table_built = false;
  SymbolLists lists;

  // pdb_model.cpp
  bool open(const std::string& path, OpenResult& result);
  bool open_buffer(std::unique_ptr<llvm::MemoryBuffer> buffer, const std::string& path, OpenResult& result);
  // id_layout.cpp
  bool layout_ids(OpenResult& result);
  // symbol_dispatch.cpp
  bool decode(uint32_t id, Symbol& s);
  std::vector<uint32_t> children(uint32_t id, uint8_t tag);
  // symbol_table.cpp
  void build_table();
  uint32_t find_by_rva(uint32_t rva, uint8_t tag);
  // damage_report.cpp
  std::string left_out_report() const;
};

}  // namespace zelk::pdb
