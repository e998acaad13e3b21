#include "dia/symbol_lookups.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dbwrite/variant_int.h"
#include "dia/children.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/processor_fault.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/se_exception.h"

namespace DIA {

namespace {

// Both null, or both present and equal under the OLE comparison (case counts).
bool same_name(const bstr_holder_t& a, const bstr_holder_t& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Both null, or both present and equal unit by unit.
bool same_text(const bstr_holder_t& a, const bstr_holder_t& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  return std::u16string_view(a.get(), a.length()) == std::u16string_view(b.get(), b.length());
}

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool is_integer_type(VARTYPE vt) {
  switch (vt) {
  case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
  case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8:
    return true;
  default:
    return false;
  }
}

// The values of two constants: the same type and the same value.
bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (is_integer_type(a.vt)) return variant_to_int64(a) == variant_to_int64(b);
  switch (a.vt) {
  case VT_EMPTY: case VT_NULL:
    return true;
  case VT_BOOL:
    return a.boolVal == b.boolVal;
  case VT_R4:
    return std::memcmp(&a.fltVal, &b.fltVal, sizeof a.fltVal) == 0;
  case VT_BSTR:
    if (!a.bstrVal || !b.bstrVal) return a.bstrVal == b.bstrVal;
    return std::u16string_view(a.bstrVal, SysStringLen(a.bstrVal)) ==
           std::u16string_view(b.bstrVal, SysStringLen(b.bstrVal));
  default:
    return a.llVal == b.llVal;
  }
}

bool same_for_tag(const DiaSymbol& a, const DiaSymbol& b) {
  switch (a.symTag) {
  case SymTagCompiland:
    return a.editAndContinueEnabled == b.editAndContinueEnabled && same_text(a.libraryName, b.libraryName) &&
           same_text(a.sourceFileName, b.sourceFileName);
  case SymTagCompilandDetails:
    return a.backEndMajor == b.backEndMajor && a.backEndMinor == b.backEndMinor &&
           a.backEndBuild == b.backEndBuild && a.frontEndMajor == b.frontEndMajor &&
           a.frontEndMinor == b.frontEndMinor && a.frontEndBuild == b.frontEndBuild &&
           a.editAndContinueEnabled == b.editAndContinueEnabled && a.language == b.language &&
           a.platform == b.platform;
  case SymTagData:
    return a.dataKind == b.dataKind;
  case SymTagUDT:
    return a.udtKind == b.udtKind && a.constructor == b.constructor &&
           a.hasAssignmentOperator == b.hasAssignmentOperator && a.hasCastOperator == b.hasCastOperator &&
           a.hasNestedTypes == b.hasNestedTypes && a.overloadedOperator == b.overloadedOperator &&
           a.packed == b.packed && a.nested == b.nested && a.scoped == b.scoped;
  case SymTagEnum:
    return a.nested == b.nested && a.scoped == b.scoped;
  case SymTagFunctionType:
    return a.callingConvention == b.callingConvention && a.thisAdjust == b.thisAdjust &&
           SameSymbol(a.objectPointerType, b.objectPointerType) && a.reference == b.reference &&
           a.count == b.count;
  case SymTagPointerType:
    return a.reference == b.reference && a.count == b.count;
  case SymTagArrayType:
    return a.rank == b.rank && a.count == b.count && SameSymbol(a.arrayIndexType, b.arrayIndexType);
  case SymTagBaseType:
    return a.baseType == b.baseType;
  case SymTagBaseClass:
    return a.indirectVirtualBaseClass == b.indirectVirtualBaseClass && a.offset == b.offset &&
           a.virtualBaseClass == b.virtualBaseClass && a.virtualBaseDispIndex == b.virtualBaseDispIndex &&
           a.virtualBasePointerOffset == b.virtualBasePointerOffset;
  case SymTagVTableShape:
    return a.count == b.count;
  case SymTagCustom:
    return same_guid(a.guid, b.guid);
  case SymTagCustomType:
    return a.oemId == b.oemId && a.oemSymbolId == b.oemSymbolId && same_guid(a.guid, b.guid);
  case SymTagDimension:
    return a.rank == b.rank && SameSymbol(a.lowerBound, b.lowerBound) && SameSymbol(a.upperBound, b.upperBound);
  default:
    return true;
  }
}

bool same_for_location(const DiaSymbol& a, const DiaSymbol& b) {
  switch (a.locationType) {
  case LocIsStatic:
    return a.virtualAddress == b.virtualAddress && a.relativeVirtualAddress == b.relativeVirtualAddress &&
           a.addressSection == b.addressSection && a.addressOffset == b.addressOffset;
  case LocIsTLS:
    return a.addressSection == b.addressSection && a.addressOffset == b.addressOffset;
  case LocIsRegRel:
    return a.offset == b.offset && a.registerId == b.registerId;
  case LocIsThisRel:
    return a.offset == b.offset;
  case LocIsEnregistered:
    return a.registerId == b.registerId;
  case LocIsBitField:
    // Two bit fields at one bit position in different bytes are different members.
    return a.bitPosition == b.bitPosition && a.offset == b.offset;
  case LocIsSlot:
    return a.slot == b.slot;
  case LocIsIlRel:
    return a.offset == b.offset;
  case LocInMetaData:
    return a.token == b.token;
  case LocIsConstant:
    // Two constants that differ only in value are still different symbols.
    return same_value(a.value, b.value);
  default:
    return true;
  }
}

} // namespace

com_ptr_holder_t<IDiaSymbol> SymbolById(uint32_t id) {
  if (id == 0 || !dia_session) return nullptr;
  const char* operation = "IDiaSession::symbolById";
  com_ptr_holder_t<IDiaSymbol> symbol;
  try {
    HRESULT hr = dia_session->symbolById(id, &symbol);
    if (FAILED(hr)) report_hresult_error(operation, hr);
    if (hr != S_OK) throw fmt_exception("%s(...) no match(%08lX)", operation, static_cast<uint32_t>(hr));
    return symbol;
  } catch (const se_exception& fault) {
    // A fault inside the engine is not "no such symbol": it ends the load.
    symbol.Detach();
    report_processor_fault(operation, fault);
    throw;
  } catch (...) {
    return nullptr;
  }
}

bool SameSymbol(const com_ptr_holder_t<IDiaSymbol>& a, const com_ptr_holder_t<IDiaSymbol>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  // One object answers the same both times: there is nothing to compare.
  if (a.p == b.p) return true;
  const DiaSymbol left(a);
  const DiaSymbol right(b);
  return SameSymbolRecord(left, right);
}

bool SameSymbolRecord(const DiaSymbol& a, const DiaSymbol& b) {
  if (a.symTag != b.symTag || a.length != b.length || a.locationType != b.locationType ||
      a.relativeVirtualAddress != b.relativeVirtualAddress)
    return false;
  if (!same_name(a.name, b.name)) return false;
  if (!same_for_tag(a, b)) return false;
  if (!same_for_location(a, b)) return false;
  if (!SameSymbol(a.lexicalParent, b.lexicalParent)) return false;
  return SameSymbol(a.type, b.type);
}

namespace {

// The block at rva, or null (a failing lookup is shown).
com_ptr_holder_t<IDiaSymbol> block_at(uint32_t rva) {
  com_ptr_holder_t<IDiaSymbol> block;
  if (!dia_session) return block;
  const HRESULT hr = dia_session->findSymbolByRVA(rva, SymTagBlock, &block);
  if (FAILED(hr)) {
    report_hresult_error("IDiaSession::findSymbolByRVA", hr);
    block.Release();
  } else if (hr != S_OK) {
    block.Release();
  }
  return block;
}

} // namespace

bool GetScopeSymbols(uint32_t rva, scope_symbols_t& scopes, uint32_t block_id) {
  scopes.clear();
  com_ptr_holder_t<IDiaSymbol> block;
  if (block_id != 0) block = SymbolById(block_id);
  if (!block) block = block_at(rva);
  if (!block) return false;
  CollectScopeData(block, scopes);
  return !scopes.empty();
}

namespace {

// The ids of the data symbols a walk has met, so that one met again is passed over. Most
// scopes hold a few: a scan of the list costs least. A procedure may hold 100,000s of locals,
// so past a few dozen the ids go to a hash set and the walk stays linear.
class met_ids_t {
public:
  void clear() {
    ids.clear();
    if (!set.empty()) set = {};
  }
  // True when id was not met before; it is met from now on.
  bool first_time(DWORD id) {
    if (set.empty()) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return false;
      ids.push_back(id);
      if (ids.size() > scan_limit) set.insert(ids.begin(), ids.end());
      return true;
    }
    return set.insert(id).second;
  }

private:
  static constexpr std::size_t scan_limit = 64;
  std::vector<DWORD> ids;
  std::unordered_set<DWORD> set;
};

// Puts the blocks nested in block on pending, so that the first of them is taken next: with
// an explicit stack the walk takes the blocks in the order a recursive one does, and the
// engine's thousands of nesting levels cost no stack.
void push_nested_blocks(const com_ptr_holder_t<IDiaSymbol>& block, std::vector<com_ptr_holder_t<IDiaSymbol>>& pending) {
  children_t children(block, SymTagBlock);
  if (!children.enum_symbols || children.child_count <= 0) return;
  const std::size_t first = pending.size();
  com_ptr_holder_t<IDiaSymbol> nested;
  while (children.next(nested)) pending.push_back(nested);
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

com_ptr_holder_t<IDiaSymbol> take_last(std::vector<com_ptr_holder_t<IDiaSymbol>>& pending) {
  com_ptr_holder_t<IDiaSymbol> block = std::move(pending.back());
  pending.pop_back();
  return block;
}

// CollectScopeData's walk with the parameters kept: seen holds the ids of every data symbol
// met, so that a symbol met again is passed over as that walk drops it.
void collect_parameters(const com_ptr_holder_t<IDiaSymbol>& top, scope_symbols_t& parameters, met_ids_t& seen) {
  static const DiaSymbol::property_set_t sorting =
      DiaSymbol::head_properties | DiaSymbol::properties({DiaSymbol::property_dataKind});
  static const DiaSymbol::property_set_t rest = scope_symbol_t::data_properties & ~sorting;
  std::vector<com_ptr_holder_t<IDiaSymbol>> pending;
  if (top) pending.push_back(top);
  while (!pending.empty()) {
    const com_ptr_holder_t<IDiaSymbol> block = take_last(pending);
    children_t children(block, SymTagData);
    const bool has_data = children.enum_symbols && children.child_count > 0;
    // A pair moves field by field when the list grows: room for a prototype's few at once.
    if (has_data && parameters.capacity() == 0) parameters.reserve(std::min<std::size_t>(children.child_count, 8));
    DiaSymbol head;
    com_ptr_holder_t<IDiaSymbol> child;
    while (has_data && children.next(child)) {
      head.load_properties(child, sorting);
      if (!seen.first_time(head.symIndexId)) continue;
      if (head.symTag != SymTagData || head.dataKind != DataIsParam) continue;
      scope_symbol_t& pair = parameters.emplace_back();
      try {
        pair.data_record.take(head);
        pair.data_record.load_more(child, rest);
      } catch (...) {
        parameters.pop_back();
        throw;
      }
    }
    push_nested_blocks(block, pending);
  }
}

} // namespace

bool GetScopeParameters(uint32_t rva, scope_symbols_t& parameters, uint32_t* block_id) {
  parameters.clear();
  if (block_id) *block_id = 0;
  const com_ptr_holder_t<IDiaSymbol> block = block_at(rva);
  if (!block) return false;
  if (block_id) {
    DWORD id = 0;
    if (block->get_symIndexId(&id) == S_OK) *block_id = id;
  }
  // One list for every prototype: it keeps its room from function to function.
  static met_ids_t seen;
  seen.clear();
  collect_parameters(block, parameters, seen);
  return !parameters.empty();
}

void CollectScopeData(const com_ptr_holder_t<IDiaSymbol>& top, scope_symbols_t& scopes) {
  static met_ids_t held;
  held.clear();
  for (const scope_symbol_t& pair : scopes) held.first_time(pair.data_record.symIndexId);
  std::vector<com_ptr_holder_t<IDiaSymbol>> pending;
  if (top) pending.push_back(top);
  while (!pending.empty()) {
    const com_ptr_holder_t<IDiaSymbol> block = take_last(pending);
    const scope_symbol_t block_pair(block);
    children_t children(block, SymTagData);
    const bool has_data = children.enum_symbols && children.child_count > 0;
    if (has_data) {
      // Room for the block's data at once: a pair moves field by field when the list grows.
      const std::size_t wanted = scopes.size() + static_cast<std::size_t>(children.child_count);
      if (scopes.capacity() < wanted) scopes.reserve(std::max(wanted, 2 * scopes.capacity()));
    }
    com_ptr_holder_t<IDiaSymbol> child;
    while (has_data && children.next(child)) {
      // Loaded in its place, so that nothing is copied; dropped again when already held.
      scope_symbol_t& pair = scopes.emplace_back();
      try {
        pair.set_scope(block_pair.scope_record);
        pair.load_data(child);
      } catch (...) {
        scopes.pop_back();
        throw;
      }
      if (!held.first_time(pair.data_record.symIndexId)) scopes.pop_back();
    }
    push_nested_blocks(block, pending);
  }
}

} // namespace DIA
