// The one walk over the PDB's tables that collects what the later passes of the own-PDB
// load need: named types, static symbols and functions, library names, line records.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <ostream>
#include <unordered_set>

#include "dbwrite/source_vouching.h"
#include "dia/cancel_check.h"
#include "dia/state/load_result.h"
#include "dia/state/loader_state.h"
#include "dia/own_load.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"
#include "plugin/glue/ui_requests.h"
#include "plugin/glue/wait_box.h"
#include "zelk/host_api.h"

namespace DIA {

namespace {

void record_library_name(const DiaSymbol& compiland) {
  char name[260];
  if (compiland.libraryName.to_buffer(name, sizeof name) <= 0 || !name[0]) return;
  static constexpr char node_name[] = "$ lnm lastlibs";
  const node_t node = open_node(node_name, sizeof node_name - 1, true);
  if (node.id == NO_NODE) return;
  char value[1024];
  for (uint32_t index = node_first_index(node, 'S'); index != 0xFFFFFFFFu; index = node_next_index(node, index, 'S')) {
    if (node_string(node, index, value, sizeof value, 'S') > 0 && value[0] && strcasecmp(value, name) == 0) return;
  }
  uint32_t index = 0;
  while (node_string(node, index, value, sizeof value, 'S') > 0 && value[0]) ++index;
  node_write_value(node, index, name, std::strlen(name) + 1, 'S');
}

// The tag first: types and compilands are read whole by their imports, every other symbol is
// kept as a static symbol at most.
void load_scan_record(DiaSymbol& record, const com_ptr_holder_t<IDiaSymbol>& symbol) {
  static const DiaSymbol::property_set_t kept_rest = symbols_t::record_properties & DiaSymbol::tail_properties;
  record.load_properties(symbol, DiaSymbol::head_properties);
  switch (record.symTag) {
  case SymTagUDT:
  case SymTagEnum:
  case SymTagTypedef:
  case SymTagCompiland:
    record.load_more(symbol, DiaSymbol::tail_properties);
    break;
  default:
    record.load_more(symbol, kept_rest);
    break;
  }
}

// A function of the frames pass: one at an address with bytes that the host does not leave out.
bool is_frame_function(const DiaSymbol& record) {
  if (record.symTag != SymTagFunction && record.symTag != SymTagThunk) return false;
  if (record.locationType != LocIsStatic) return false;
  const uint32_t ea = ModuleAddress(record.relativeVirtualAddress);
  return byte_has_value(ea) && !host_address_excluded(ea);
}

void scan_symbols(own_load_t& load, const com_ptr_holder_t<IDiaEnumSymbols>& symbols) {
  show_wait_box(wait_box_depth, "Loading symbols...");
  // Every symbol of the table may be a static one: room for them all at once.
  LONG count = 0;
  if (symbols->get_Count(&count) == S_OK && count > 0)
    load.static_symbols.reserve(load.static_symbols.size() + static_cast<std::size_t>(count));
  for (;;) {
    check_cancel();
    com_ptr_holder_t<IDiaSymbol> symbol;
    ULONG fetched = 0;
    if (symbols->Next(1, &symbol, &fetched) != S_OK || !symbol) break;
    DiaSymbol& record = load.scan_symbol;
    load_scan_record(record, symbol);
    switch (record.symTag) {
    case SymTagUDT:
    case SymTagEnum:
    case SymTagTypedef:
      if (record.classParentId == 0 && !record.nested) CollectType(load.collected_types, record);
      break;
    case SymTagCompiland:
      if (record.has_library_name()) record_library_name(record);
      break;
    default:
      break;
    }
    // A function is kept by both lists, under one key (the taken name is not read there).
    if (static_symbol_t* kept = load.static_symbols.take(record))
      if (is_frame_function(record)) load.function_symbols.insert(record, kept->function_place);
  }
  close_wait_box(wait_box_depth);
}

// The file checked against its checksum, and whether its text may be shown noted; false drops
// its lines (its MD5 checksum does not match, or the check failed to run).
bool check_source(own_load_t& load, source_file_t& file) {
  if (!file.has_name()) return true;
  source_stream_t& stream = load.source_stream;
  try {
    const std::string name = file.fileName.to_string();
    const source_check_t check =
        CheckSourceFile(stream, name, file.checksumType, file.checksum.get(), file.checksum ? file.checksumSize : 0);
    switch (check.verdict) {
    case source_verdict_t::cancelled:
      throw load_result::ended_early;
    case source_verdict_t::md5_mismatch:
      message_stream << "[PDB] " << "Source file ";
      write_wide(message_stream, file.fileName.get(), -1);
      message_stream << " MD5 mismatch: " << check.md5_hex << " (no lines will be imported)" << std::endl;
      return false;
    case source_verdict_t::withheld:
      load.withheld_sources.push_back(name);
      return true;
    default:
      if (check.text_allowed()) load.shown_sources.insert(name);
      return true;
    }
  } catch (int) {
    throw;
  } catch (const se_exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    stream.close();
    // Said at the end of the scan: a file must not lose its lines without a word.
    load.unchecked_sources.push_back(file.fileName.to_string());
    return false;
  }
}

void file_lines(own_load_t& load, const source_file_t& file, const com_ptr_holder_t<IDiaSymbol>& compiland,
                const com_ptr_holder_t<IDiaSourceFile>& live) {
  com_ptr_holder_t<IDiaEnumLineNumbers> lines;
  if (dia_session->findLines(compiland, live, &lines) != S_OK || !lines) return;
  file_lines_t* kept = nullptr;
  for (;;) {
    com_ptr_holder_t<IDiaLineNumber> line;
    ULONG fetched = 0;
    if (lines->Next(1, &line, &fetched) != S_OK || !line) break;
    line_entry_t entry;
    if (!ReadLineEntry(line, entry)) continue;
    if (!kept) {
      auto found = load.source_lines.find(file.uniqueId);
      if (found == load.source_lines.end()) {
        found = load.source_lines.emplace(file.uniqueId, file_lines_t()).first;
        found->second.fileName = file.fileName;
      }
      kept = &found->second;
      // Room for this compiland's lines at once, and still twice the room when a file's
      // lines come from many compilands.
      std::vector<line_entry_t>& entries = kept->entries;
      LONG count = 0;
      if (lines->get_Count(&count) == S_OK && count > 0) {
        const std::size_t wanted = entries.size() + static_cast<std::size_t>(count);
        if (entries.capacity() < wanted) entries.reserve(std::max(wanted, 2 * entries.capacity()));
      }
    }
    kept->entries.push_back(entry);
  }
}

void scan_source_files(own_load_t& load, const com_ptr_holder_t<IDiaEnumSourceFiles>& files) {
  show_wait_box(wait_box_depth, "Loading source lines...");
  for (;;) {
    check_cancel();
    com_ptr_holder_t<IDiaSourceFile> live;
    ULONG fetched = 0;
    if (files->Next(1, &live, &fetched) != S_OK || !live) break;
    source_file_t file(live);
    if (!check_source(load, file)) file.reset();
    if (!file.has_name()) continue;
    com_ptr_holder_t<IDiaEnumSymbols> compilands;
    if (live->get_compilands(&compilands) != S_OK || !compilands) continue;
    for (;;) {
      check_cancel();
      com_ptr_holder_t<IDiaSymbol> compiland;
      ULONG got = 0;
      if (compilands->Next(1, &compiland, &got) != S_OK || !compiland) break;
      file_lines(load, file, compiland, live);
    }
  }
  close_wait_box(wait_box_depth);
}

// Tables whose items nothing is taken from: walked for the cancel query alone.
template <typename Enum, typename Item>
void skip_items(const com_ptr_holder_t<Enum>& items, const char* box) {
  show_wait_box(wait_box_depth, "%s", box);
  for (;;) {
    check_cancel();
    com_ptr_holder_t<Item> item;
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) != S_OK || !item) break;
  }
  close_wait_box(wait_box_depth);
}

} // namespace

void ScanTables(own_load_t& load) {
  message_stream << "[PDB] " << "Scanning all tables...";
  show_wait_box(wait_box_depth, "Scanning all tables...");
  for (;;) {
    check_cancel();
    load.current_table = nullptr;
    ULONG fetched = 0;
    if (!load.enum_tables || load.enum_tables->Next(1, &load.current_table, &fetched) != S_OK || !load.current_table)
      break;
    const com_ptr_holder_t<IDiaTable>& table = load.current_table;
    {
      com_ptr_holder_t<IDiaEnumSymbols> symbols;
      if (table.QueryInterface(&symbols) == S_OK && symbols) scan_symbols(load, symbols);
    }
    {
      com_ptr_holder_t<IDiaEnumSourceFiles> files;
      if (table.QueryInterface(&files) == S_OK && files) scan_source_files(load, files);
    }
    {
      com_ptr_holder_t<IDiaEnumSegments> segments;
      if (table.QueryInterface(&segments) == S_OK && segments)
        skip_items<IDiaEnumSegments, IDiaSegment>(segments, "Loading segments...");
    }
    {
      com_ptr_holder_t<IDiaEnumSectionContribs> contribs;
      if (table.QueryInterface(&contribs) == S_OK && contribs)
        skip_items<IDiaEnumSectionContribs, IDiaSectionContrib>(contribs, "Loading section contribs...");
    }
    {
      com_ptr_holder_t<IDiaEnumInjectedSources> injected;
      if (table.QueryInterface(&injected) == S_OK && injected)
        skip_items<IDiaEnumInjectedSources, IDiaInjectedSource>(injected, "Loading injected sources...");
    }
  }
  load.current_table = nullptr;
  load.static_symbols.close_index();
  close_wait_box(wait_box_depth);
  message_stream << "done" << std::endl;
  for (const std::string& name : load.unchecked_sources)
    message_stream << "[PDB] " << "Source file " << name << " cannot be checked against its MD5 checksum (no lines will be imported)"
                   << std::endl;
  load.unchecked_sources.clear();
  // Each name once, and not one another entry vouched for: it gives its text after all.
  auto& withheld = load.withheld_sources;
  std::unordered_set<std::string> said;
  withheld.erase(std::remove_if(withheld.begin(), withheld.end(),
                                [&](const std::string& name) {
                                  return load.shown_sources.count(name) != 0 || !said.insert(name).second;
                                }),
                 withheld.end());
  ReportWithheldSources(withheld);
  load.withheld_sources.clear();
}

} // namespace DIA
