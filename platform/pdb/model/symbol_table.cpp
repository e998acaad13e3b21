// The global scope's table of symbols and the address indexes over it, built once from the
// types, the module streams and the symbol record stream.
#include <algorithm>
#include <tuple>

#include "model/model_impl.h"

namespace zelk::pdb {

void PdbModel::Impl::build_table() {
  if (table_built) return;
  table_built = true;
  std::vector<uint32_t> listed_types;
  for (uint32_t index = first_type_index; index < types.tpi().end(); ++index) {
    UdtRecord u;
    if (!types.read_udt(index, u) || u.is_forward() || types.resolve(index) != index) continue;
    (u.is_enum ? lists.global_enums : lists.global_udts).push_back(index);
    listed_types.push_back(index);
  }
  lists.table = listed_types;
  for (uint32_t i = 0; i < modules.size(); ++i) lists.table.push_back(ids.compiland_base + i);
  modules.list(lists);
  globals.list(lists);
  lists.module_data = {};  // only the table building needs it
  // data_index entries from the symbol record stream carry no id from decode_data
  for (AddressEntry& e : lists.data_index)
    if (e.id == 0) e.id = 0;
  std::sort(lists.table.begin(), lists.table.end());
  lists.table.erase(std::unique(lists.table.begin(), lists.table.end()), lists.table.end());
  auto by_rva = [](const AddressEntry& a, const AddressEntry& b) {
    return std::tie(a.rva, a.id) < std::tie(b.rva, b.id);
  };
  for (auto* index : {&lists.function_index, &lists.thunk_index, &lists.data_index, &lists.public_index}) {
    std::sort(index->begin(), index->end(), by_rva);
    // kept to the end of the import, as filled they hold up to twice their room
    index->shrink_to_fit();
  }
  for (auto* list : {&lists.table, &lists.global_functions, &lists.global_thunks, &lists.global_data,
                     &lists.global_publics, &lists.global_typedefs, &lists.global_udts, &lists.global_enums})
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
      return containing(lists.function_index);
    case tag_block: {
      uint32_t f = containing(lists.function_index);
      return f ? innermost(f, tag_block) : 0;
    }
    case tag_label: {
      uint32_t f = containing(lists.function_index);
      return f ? innermost(f, tag_label) : 0;
    }
    case tag_thunk:
      return containing(lists.thunk_index);
    case tag_data:
      return containing(lists.data_index);
    case tag_public_symbol:
      return preceding(lists.public_index);
    case tag_compiland: {
      uint16_t section;
      uint32_t offset;
      uint32_t r = rva;
      // the section contributions speak section:offset
      for (uint32_t i = 0; i < sections.rvas().size(); ++i) {
        if (r - sections.rvas()[i].first < std::max(sections.rvas()[i].second, 1u)) {
          section = static_cast<uint16_t>(i + 1);
          offset = r - sections.rvas()[i].first;
          return contribs.compiland_at(section, offset);
        }
      }
      return 0;
    }
    case tag_null: {
      if (uint32_t f = containing(lists.function_index)) return f;
      if (uint32_t t = containing(lists.thunk_index)) return t;
      if (uint32_t d = containing(lists.data_index)) return d;
      return preceding(lists.public_index);
    }
    default:
      return 0;
  }
}

}  // namespace zelk::pdb
