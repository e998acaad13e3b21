// The type-information record: ownership of its name and value, its display name, and the
// batched SymGetTypeInfoEx query that fills records.
#include "dbghelp/typeinfo_record.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbghelp/binding.h"
#include "dbwrite/pdb_enum_names.h"
#include "dia/state/loader_state.h"
#include "plugin/glue/formatted_text.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/se_exception.h"
#include "win32/memory.h"
#include "zelk/host_format.h"

namespace ImageHlp {

namespace {

constexpr uint32_t flags_ansi = 0x220;  // WC_COMPOSITECHECK | WC_SEPCHARS

// The match is exact. Many types can share this name, so the display functions add the type index
// to tell them apart.
bool is_unnamed(const WCHAR* name) { return std::u16string_view(name) == u"__unnamed"; }

// A LocalAlloc'ed copy of a UTF-16 name; null for null.
WCHAR* duplicate_name(const WCHAR* name) {
  if (!name) return nullptr;
  // The terminator is counted too: a three-character name takes (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, bytes));
  // A failed copy must not turn a named type into a nameless one.
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, name, bytes);
  return copy;
}

void release_name(WCHAR*& name) {
  void* block = name;
  local_mem_release(block);
  name = nullptr;
}

// One request of the batched query: what it asks and where its answer goes in a record.
struct request_t {
  IMAGEHLP_SYMBOL_TYPE_INFO kind;
  // Counted from the start of a typeinfoex_t, so one table serves every row of the output array.
  ULONG_PTR offset;
  ULONG size;
};

#define TYPEINFO_REQUEST(kind, field) {kind, offsetof(typeinfoex_t, field), sizeof(typeinfoex_t::field)}
// The order is a contract: bit n of ReqsValid reports on entry n. has_name tests bit 1
// (TI_GET_SYMNAME) and is_bitfield tests bit 13 (TI_GET_BITPOSITION), so moving or inserting
// entries before those means changing the two tests.
const request_t requests[] = {
    TYPEINFO_REQUEST(TI_GET_SYMTAG, SymTag),
    TYPEINFO_REQUEST(TI_GET_SYMNAME, SymName),
    TYPEINFO_REQUEST(TI_GET_LENGTH, Length),
    TYPEINFO_REQUEST(TI_GET_TYPE, Type),
    TYPEINFO_REQUEST(TI_GET_TYPEID, TypeId),
    TYPEINFO_REQUEST(TI_GET_BASETYPE, BaseType),
    TYPEINFO_REQUEST(TI_GET_ARRAYINDEXTYPEID, ArrayIndexTypeId),
    TYPEINFO_REQUEST(TI_GET_DATAKIND, DataKind),
    TYPEINFO_REQUEST(TI_GET_ADDRESSOFFSET, AddressOffset),
    TYPEINFO_REQUEST(TI_GET_OFFSET, Offset),
    TYPEINFO_REQUEST(TI_GET_VALUE, Value),
    TYPEINFO_REQUEST(TI_GET_COUNT, Count),
    TYPEINFO_REQUEST(TI_GET_CHILDRENCOUNT, ChildrenCount),
    TYPEINFO_REQUEST(TI_GET_BITPOSITION, BitPosition),
    TYPEINFO_REQUEST(TI_GET_VIRTUALBASECLASS, VirtualBaseClass),
    TYPEINFO_REQUEST(TI_GET_VIRTUALTABLESHAPEID, VirtualTableShapeId),
    TYPEINFO_REQUEST(TI_GET_VIRTUALBASEPOINTEROFFSET, VirtualBasePointerOffset),
    TYPEINFO_REQUEST(TI_GET_CLASSPARENTID, ClassParentId),
    TYPEINFO_REQUEST(TI_GET_NESTED, Nested),
    TYPEINFO_REQUEST(TI_GET_SYMINDEX, SymIndex),
    TYPEINFO_REQUEST(TI_GET_LEXICALPARENT, LexicalParent),
    TYPEINFO_REQUEST(TI_GET_ADDRESS, Address),
    TYPEINFO_REQUEST(TI_GET_THISADJUST, ThisAdjust),
    TYPEINFO_REQUEST(TI_GET_UDTKIND, UdtKind),
    TYPEINFO_REQUEST(TI_IS_EQUIV_TO, IsEquivTo),
    TYPEINFO_REQUEST(TI_GET_CALLING_CONVENTION, CallingConvention),
    TYPEINFO_REQUEST(TI_IS_CLOSE_EQUIV_TO, IsCloseEquivTo),
    TYPEINFO_REQUEST(TI_GTIEX_REQS_VALID, ReqsValid),
    TYPEINFO_REQUEST(TI_GET_VIRTUALBASEOFFSET, VirtualBaseOffset),
    TYPEINFO_REQUEST(TI_GET_VIRTUALBASEDISPINDEX, VirtualBaseDispIndex),
};
#undef TYPEINFO_REQUEST
constexpr uint32_t request_count = 30;
static_assert(sizeof requests / sizeof requests[0] == request_count);

// The three arrays of the query block, in the order of the record's fields.
struct request_tables_t {
  IMAGEHLP_SYMBOL_TYPE_INFO kinds[request_count];
  ULONG_PTR offsets[request_count];
  ULONG sizes[request_count];

  request_tables_t() {
    for (uint32_t i = 0; i < request_count; ++i) {
      kinds[i] = requests[i].kind;
      offsets[i] = requests[i].offset;
      sizes[i] = requests[i].size;
    }
  }
};

request_tables_t& request_tables() {
  static request_tables_t tables;
  return tables;
}

// The tags of types, whose answers do not depend on where or how they are asked.
bool is_type_tag(DWORD tag) {
  switch (tag) {
  case SymTagUDT: case SymTagEnum: case SymTagFunctionType: case SymTagPointerType: case SymTagArrayType:
  case SymTagBaseType: case SymTagTypedef: case SymTagFunctionArgType: case SymTagVTableShape:
    return true;
  default:
    return false;
  }
}

// The innermost living memo, or null when nothing is to be kept. Memos form a stack through their
// outer pointers.
type_record_memo_t* live_memo = nullptr;

} // namespace

struct type_record_memo_t::records_t {
  std::unordered_map<ULONG, typeinfoex_t> by_id;
  // By parent index and the ChildrenCount asked for: the rows children_t held, none when the
  // fetch failed.
  std::unordered_map<uint64_t, std::vector<typeinfoex_t>> children;
  // Rows summed over all the lists in children. The map's own size counts parents, so it could not
  // bound the memory used.
  size_t children_kept = 0;
};

// A nested memo starts empty and hides the outer one until it is destroyed. Memos must therefore
// end in the reverse order of their creation, or live_memo would be left pointing at a dead one.
type_record_memo_t::type_record_memo_t() : records(std::make_unique<records_t>()), outer(live_memo) {
  live_memo = this;
}

type_record_memo_t::~type_record_memo_t() { live_memo = outer; }

// All zeros is the valid empty state: SymName is null and Value is VT_EMPTY, so clear() and the
// destructor can run on it. SymIndex 0 marks a record that describes no type.
typeinfoex_t::typeinfoex_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

typeinfoex_t::typeinfoex_t(const SYMBOL_INFO& symbol) : typeinfoex_t() {
  if (symbol.TypeIndex != 0) get_type_info_one(symbol.TypeIndex, *this);
}

// Delegating first gives the assignment a zeroed record to clear, and lets the destructor run if
// copying the name throws.
typeinfoex_t::typeinfoex_t(const typeinfoex_t& other) : typeinfoex_t() { *this = other; }

typeinfoex_t& typeinfoex_t::operator=(const typeinfoex_t& other) {
  if (this == &other) return *this;
  clear();
  // Duplicated before the raw copy, so that a failed allocation leaves this record empty and not
  // sharing pointers with the other.
  WCHAR* name = duplicate_name(other.SymName);
  std::memcpy(static_cast<void*>(this), &other, sizeof *this);
  SymName = name;
  // After the raw copy, Value still refers to the other record's string or object. VariantCopy
  // clears its destination first, which would free that resource, so the borrowed bits are dropped
  // here without being released.
  VariantInit(&Value);
  const HRESULT copied = VariantCopy(&Value, &other.Value);
  if (FAILED(copied)) {
    // A value that could not be copied becomes an error variant carrying the HRESULT. It owns
    // nothing, so later clearing has nothing to free.
    Value.vt = VT_ERROR;
    Value.scode = copied;
  }
  return *this;
}

typeinfoex_t::~typeinfoex_t() {
  VariantClear(&Value);
  release_name(SymName);
}

void typeinfoex_t::clear() {
  VariantClear(&Value);
  release_name(SymName);
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

bool typeinfoex_t::has_name() const { return (ReqsValid & (1ull << 1)) != 0 && SymName != nullptr; }

// Tests whether DbgHelp answered the bit position, not its value, because a bit field may start at
// bit 0.
bool typeinfoex_t::is_bitfield() const { return (ReqsValid & (1ull << 13)) != 0; }

std::string typeinfoex_t::display_name() const {
  std::string text;
  if (!has_name()) return text;
  if (is_unnamed(SymName)) {
    // Index 0x1A2B gives "__unnamed$00001a2b".
    assign_format(text, "%S$%08lx", SymName, static_cast<unsigned long>(SymIndex));
    return text;
  }
  const size_t units = std::char_traits<char16_t>::length(SymName);
  // The buffer size is passed on as 32 bits; a name too long for that gets an empty display name.
  if (units >= std::numeric_limits<uint32_t>::max() / 2) return text;
  std::string buffer(units + 1, '\0');
  const int32_t written =
      wide_to_narrow(SymName, -1, buffer.data(), static_cast<uint32_t>(buffer.size()), flags_ansi, "?", false);
  if (written <= 0) return text;
  // Cuts the string at its terminator, so that size() matches the text and no null characters
  // trail it.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Returns -1 without a usable buffer, 0 with an empty string for a nameless record, and otherwise
// the length of the text held. The size is capped at the int32_t maximum so that the length fits
// the return type.
int typeinfoex_t::copy_display_name(char* buffer, size_t size) const {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  if (!has_name()) return 0;
  const uint32_t bounded = static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<int32_t>::max()));
  if (is_unnamed(SymName)) {
    host_snprintf(buffer, bounded, "%S$%08lx", SymName, static_cast<unsigned long>(SymIndex));
    // The length of what the buffer holds: the formatter counts what did not fit as well.
    return static_cast<int>(strnlen(buffer, bounded));
  }
  wide_to_narrow(SymName, -1, buffer, bounded, flags_ansi, "?", false);
  return static_cast<int>(strnlen(buffer, bounded));
}

// The leading :: is needed: inside the member, the plain name would find the member itself.
std::string typeinfoex_t::data_kind_name() const { return ::data_kind_name(DataKind); }

std::string typeinfoex_t::symtag_name() const { return ::symtag_name(SymTag); }

// Nameless records come first, ordered among themselves by tag. Named ones follow by UTF-16 code
// units, and equal names fall back to the tag, which keeps this a strict weak ordering.
bool typeinfoex_t::sort_by_name::operator()(const typeinfoex_t& a, const typeinfoex_t& b) const {
  if (a.SymName && b.SymName) {
    const int order = std::u16string_view(a.SymName).compare(std::u16string_view(b.SymName));
    return order < 0 || (order == 0 && a.SymTag < b.SymTag);
  }
  if (!a.SymName && b.SymName) return true;
  if (a.SymName) return false;
  return a.SymTag < b.SymTag;
}

uint32_t FetchTypeInfo(const ULONG* ids, uint32_t count, typeinfoex_t* rows, IMAGEHLP_GET_TYPE_INFO_PARAMS* params) {
  if (!rows || count == 0) return 0;
  // The memo serves only single-record queries without params, since a caller passing params wants
  // the block as DbgHelp filled it, and that is not kept.
  type_record_memo_t* memo = count == 1 && !params && ids ? live_memo : nullptr;
  if (memo) {
    auto kept = memo->records->by_id.find(ids[0]);
    if (kept != memo->records->by_id.end()) {
      rows[0] = kept->second;
      return 1;
    }
  }
  // Rows must already be constructed records. Clearing releases the names and values they own
  // before DbgHelp writes over them, and leaves unanswered fields at zero.
  for (uint32_t i = 0; i < count; ++i) rows[i].clear();
  if (params) std::memset(params, 0, sizeof *params);
  if (!ids || !pSymGetTypeInfoEx) return 0;

  request_tables_t& tables = request_tables();
  IMAGEHLP_GET_TYPE_INFO_PARAMS block{};
  try {
    block.SizeOfStruct = sizeof block;
    block.Flags = 0;
    block.NumIds = count;
    block.TypeIds = const_cast<ULONG*>(ids);
    block.TagFilter = 0x7FFFFFFF;
    block.NumReqs = request_count;
    block.ReqKinds = tables.kinds;
    block.ReqOffsets = tables.offsets;
    block.ReqSizes = tables.sizes;
    // The answer to request r for id i lands at rows + i * ReqStride + ReqOffsets[r], directly in
    // the matching field.
    block.ReqStride = sizeof(typeinfoex_t);
    block.BufferSize = static_cast<ULONG_PTR>(count) * sizeof(typeinfoex_t);
    block.Buffer = rows;
    pSymGetTypeInfoEx(fake_process_handle, module_base, &block);
  } catch (const se_exception&) {
    // Going on over a processor fault inside DbgHelp is not safe.
    throw;
  } catch (...) {
    // What DbgHelp filled before the failure stays usable.
  }
  if (params) *params = block;
  // Once the memo is full, new records are simply not kept; nothing is evicted. The kept copy owns
  // its own name and value.
  if (memo && block.EntriesFilled == 1 && is_type_tag(rows[0].SymTag) &&
      memo->records->by_id.size() < type_record_memo_t::most_kept)
    memo->records->by_id.emplace(ids[0], rows[0]);
  return block.EntriesFilled;
}

bool children_t::fetch(const typeinfoex_t& parent) {
  type_record_memo_t* memo = is_type_tag(parent.SymTag) && parent.SymIndex != 0 ? live_memo : nullptr;
  if (!memo) return fetch_from_dbghelp(parent);
  // Index 5 with 3 children gives 0x0000000500000003. The count belongs in the key because it
  // decides how many rows are fetched.
  const uint64_t key = (uint64_t{parent.SymIndex} << 32) | parent.ChildrenCount;
  auto kept = memo->records->children.find(key);
  if (kept == memo->records->children.end()) {
    const bool fetched = fetch_from_dbghelp(parent);
    type_record_memo_t::records_t& memo_records = *memo->records;
    // A failed fetch has size 0, so it passes this test and is stored as an empty list, which
    // spares asking again.
    if (memo_records.children_kept + size <= type_record_memo_t::most_kept) {
      memo_records.children_kept += size;
      memo_records.children.emplace(key, std::vector<typeinfoex_t>(records.get(), records.get() + count()));
    }
    return fetched;
  }
  records.reset();
  size = 0;
  // An empty list stands for a remembered failure, and the object is left empty just as after a
  // failed query.
  if (kept->second.empty()) return false;
  records = std::make_unique<typeinfoex_t[]>(kept->second.size());
  size = static_cast<uint32_t>(kept->second.size());
  for (uint32_t i = 0; i < size; ++i) records[i] = kept->second[i];
  return true;
}

bool children_t::fetch_from_dbghelp(const typeinfoex_t& parent) {
  records.reset();
  size = 0;
  const uint32_t wanted = parent.ChildrenCount;
  if (parent.SymIndex == 0 || wanted == 0) return false;
  // Both the id block and the record array must be sizable in 32 bits.
  constexpr uint32_t most = std::min<uint64_t>((0xFFFFFFFFull - 8) / sizeof(ULONG), 0xFFFFFFFFull / sizeof(typeinfoex_t));
  // An absurd count surfaces as an allocation failure, not as a type without children.
  if (wanted > most) throw std::bad_alloc();
  if (!pSymGetTypeInfo) return false;

  // Two leading words hold Count and Start, and the ids follow: 3 children take 5 words, with the
  // ids in words 2 to 4.
  auto block_words = std::make_unique<ULONG[]>(2 + static_cast<size_t>(wanted));
  auto* block = reinterpret_cast<TI_FINDCHILDREN_PARAMS*>(block_words.get());
  block->Count = wanted;
  block->Start = 0;
  if (!pSymGetTypeInfo(fake_process_handle, module_base, parent.SymIndex, TI_FINDCHILDREN, block)) return false;

  records = std::make_unique<typeinfoex_t[]>(wanted);
  // The size stays at the count asked for even when fewer children are listed or filled. The
  // remaining rows are zeroed records, recognisable by SymIndex 0.
  size = wanted;
  // The array holds ChildrenCount records, whatever Count DbgHelp left in the block.
  const uint32_t listed = std::min(block->Count, wanted);
  // A partial answer is kept; only one that fills no row at all counts as failure.
  if (FetchTypeInfo(block_words.get() + 2, listed, records.get()) == 0) {
    records.reset();
    size = 0;
  }
  return records != nullptr;
}

} // namespace ImageHlp

// The record's earlier contents are lost even when this returns false. Without params the answer
// may come from the live memo.
bool get_type_info_one(ULONG id, ImageHlp::typeinfoex_t& record, IMAGEHLP_GET_TYPE_INFO_PARAMS* params) {
  return ImageHlp::FetchTypeInfo(&id, 1, &record, params) >= 1;
}
