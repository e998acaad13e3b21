// The state of one DIA session, shared by every object the session hands out: the model, the
// load address, and the symbol objects alive (one object per id while it is referenced).
#pragma once

#include <memory>
#include <vector>

#include "dia/dia_interfaces.h"
#include "dia/kept_symbols.h"
#include "dia/live_symbols.h"
#include "model/pdb_model.h"

namespace zelk::dia {

class DiaSymbol;

struct Engine : std::enable_shared_from_this<Engine> {
  std::shared_ptr<pdb::PdbModel> model;
  ULONGLONG load_address = 0;
  // The objects in use and the ones kept after their last release.
  LiveSymbols live;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // The symbol object of the id: the one alive, or a new one; S_FALSE (and null) when the
  // model has no symbol of that id.
  HRESULT symbol(uint32_t id, IDiaSymbol** out);

  // Keeps an object its last reference left, decoded: a walk asks for the same few types,
  // parents and scopes over and over, and each would be decoded anew. The oldest kept one
  // goes when the room is full. The object holds no reference to the engine meanwhile.
  void keep_released(DiaSymbol* object);

  // The line entries of one compiland, kept for the compiland asked for last: the lines table
  // reads one compiland after another, and a copy of every line at once would outweigh the
  // model.
  const std::vector<pdb::LineInfo>& compiland_lines(uint32_t compiland);

 private:
  DiaSymbol* revive(DiaSymbol* object);
  // An object for a symbol to be decoded in: a spare, or a new one; and back when unused.
  DiaSymbol* blank_object();
  void spare(DiaSymbol* object);
  KeptSymbols kept_;
  // Objects the rings let go, their room (six strings' too) for the next ones decoded: a lookup
  // that decodes would otherwise free one object and allocate another of the same size.
  static constexpr size_t kSpareRoom = 16;
  std::vector<DiaSymbol*> spares_;

  uint32_t lines_compiland_ = 0;
  std::vector<pdb::LineInfo> lines_;
};

using EnginePtr = std::shared_ptr<Engine>;

HRESULT make_data_source(REFIID iid, void** out);
HRESULT make_session(std::shared_ptr<pdb::PdbModel> model, IDiaSession** out);
HRESULT make_symbol_enum(const EnginePtr& engine, std::vector<uint32_t> ids, IDiaEnumSymbols** out);
HRESULT make_source_file(const EnginePtr& engine, uint32_t unique_id, IDiaSourceFile** out);
HRESULT make_file_enum(const EnginePtr& engine, std::vector<uint32_t> unique_ids,
                       IDiaEnumSourceFiles** out);
HRESULT make_line_enum(const EnginePtr& engine, std::vector<pdb::LineInfo> lines,
                       IDiaEnumLineNumbers** out);
// The frame record of the index; S_FALSE when the model has none.
HRESULT make_frame_data(const EnginePtr& engine, uint32_t index, IDiaFrameData** out);
HRESULT make_enum_tables(const EnginePtr& engine, IDiaEnumTables** out);

// The id behind any IDiaSymbol (0 when it has none).
DWORD id_of(IDiaSymbol* symbol);

}  // namespace zelk::dia
