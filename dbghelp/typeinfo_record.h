// ImageHlp::typeinfoex_t, the answers of one batched SymGetTypeInfoEx query for one type
// index, and the fetches that fill it: FetchTypeInfo, get_type_info_one, children_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dbghelp/dbghelp.h"
#include "win32/com.h"

namespace ImageHlp {

// One field per request of the query, in request order; bit n of ReqsValid is request n.
class typeinfoex_t {
public:
  DWORD SymTag;
  WCHAR* SymName;  // LocalAlloc'ed by DbgHelp, owned
  ULONG64 Length;
  DWORD Type;
  DWORD TypeId;
  DWORD BaseType;
  DWORD ArrayIndexTypeId;
  DWORD DataKind;
  DWORD AddressOffset;
  DWORD Offset;
  VARIANT Value;  // owned
  DWORD Count;
  DWORD ChildrenCount;
  DWORD BitPosition;
  BOOL VirtualBaseClass;
  DWORD VirtualTableShapeId;
  DWORD VirtualBasePointerOffset;
  DWORD ClassParentId;
  BOOL Nested;
  DWORD SymIndex;
  DWORD LexicalParent;
  ULONG64 Address;
  DWORD ThisAdjust;
  DWORD UdtKind;
  DWORD IsEquivTo;
  DWORD CallingConvention;
  DWORD IsCloseEquivTo;
  ULONG64 ReqsValid;
  DWORD VirtualBaseOffset;
  DWORD VirtualBaseDispIndex;

  // All zero: no name, empty value, nothing answered.
  typeinfoex_t();
  // The answers for the symbol's TypeIndex (all zero when it is 0).
  explicit typeinfoex_t(const SYMBOL_INFO& symbol);
  typeinfoex_t(const typeinfoex_t& other);
  typeinfoex_t& operator=(const typeinfoex_t& other);
  ~typeinfoex_t();

  bool has_name() const;     // bit 1 answered and a name
  bool is_bitfield() const;  // bit 13 answered
  // The narrow name ("__unnamed" -> "__unnamed$%08lx" with the index); empty without one.
  std::string display_name() const;
  // The same into buffer; -1 without a buffer, 0 without a name, else the length.
  int copy_display_name(char* buffer, size_t size) const;
  // DataKind and SymTag as text.
  std::string data_kind_name() const;
  std::string symtag_name() const;

  // Name order of the types container: UTF-16 code units, nameless first, ties by SymTag.
  struct sort_by_name {
    bool operator()(const typeinfoex_t& a, const typeinfoex_t& b) const;
  };
  struct hash {
    std::size_t operator()(const typeinfoex_t& r) const noexcept { return r.SymIndex; }
  };
  bool operator==(const typeinfoex_t& other) const { return SymIndex == other.SymIndex; }

  // Releases name and value and zeroes every field.
  void clear();
};

// While one lives, the records of types fetched one at a time (no params asked), and the
// children of types, are kept and handed out again: the passes fetch the same few hundred types
// and argument lists for every function and local. A type's answers do not change while its
// module is loaded, so the memo lives no longer than the module; the records of symbols
// (functions, data, publics) and their children are never kept. One memo is live at a time; a
// nested one stands in for the outer one until it ends.
class type_record_memo_t {
public:
  type_record_memo_t();
  ~type_record_memo_t();
  type_record_memo_t(const type_record_memo_t&) = delete;
  type_record_memo_t& operator=(const type_record_memo_t&) = delete;

  // A corrupt PDB may name any number of types: past this many records (types and children
  // each) the memo keeps no more.
  static constexpr size_t most_kept = 1u << 16;

private:
  struct records_t;
  std::unique_ptr<records_t> records;
  type_record_memo_t* outer;
  friend uint32_t FetchTypeInfo(const ULONG*, uint32_t, typeinfoex_t*, IMAGEHLP_GET_TYPE_INFO_PARAMS*);
  friend class children_t;
};

// Fills rows[0..count) (emptied first) for ids with one SymGetTypeInfoEx query; the number
// DbgHelp filled. params, when given, receives the query block as DbgHelp left it. A single
// type asked without params comes from the live type_record_memo_t once fetched.
uint32_t FetchTypeInfo(const ULONG* ids, uint32_t count, typeinfoex_t* rows,
                       IMAGEHLP_GET_TYPE_INFO_PARAMS* params = nullptr);

// The children of a record (TI_FINDCHILDREN, then one batch), in DbgHelp's order.
class children_t {
public:
  children_t() = default;
  explicit children_t(const typeinfoex_t& parent) { fetch(parent); }
  // Releases what it held, then fetches the children of parent; true when there are some.
  bool fetch(const typeinfoex_t& parent);
  explicit operator bool() const { return records != nullptr; }
  uint32_t count() const { return records ? size : 0; }
  typeinfoex_t& operator[](uint32_t i) { return records[i]; }
  const typeinfoex_t& operator[](uint32_t i) const { return records[i]; }
  typeinfoex_t* begin() { return records.get(); }
  typeinfoex_t* end() { return records.get() + count(); }

private:
  bool fetch_from_dbghelp(const typeinfoex_t& parent);

  std::unique_ptr<typeinfoex_t[]> records;
  uint32_t size = 0;
};

// The query writes each answer at its field's offset: the layout this 64-bit build gives the
// record (pointer-wide name, 16-byte VARIANT).
static_assert(offsetof(typeinfoex_t, SymName) == 8 && offsetof(typeinfoex_t, Length) == 16 &&
              offsetof(typeinfoex_t, Type) == 24 && offsetof(typeinfoex_t, TypeId) == 28 &&
              offsetof(typeinfoex_t, BaseType) == 32 && offsetof(typeinfoex_t, DataKind) == 40 &&
              offsetof(typeinfoex_t, Offset) == 48 && offsetof(typeinfoex_t, Value) == 56);
static_assert(sizeof(VARIANT) == 16 && offsetof(typeinfoex_t, Count) == 72 &&
              offsetof(typeinfoex_t, ChildrenCount) == 76 && offsetof(typeinfoex_t, BitPosition) == 80 &&
              offsetof(typeinfoex_t, ClassParentId) == 96 && offsetof(typeinfoex_t, Nested) == 100 &&
              offsetof(typeinfoex_t, SymIndex) == 104 && offsetof(typeinfoex_t, Address) == 112 &&
              offsetof(typeinfoex_t, UdtKind) == 124 && offsetof(typeinfoex_t, CallingConvention) == 132 &&
              offsetof(typeinfoex_t, ReqsValid) == 144 && offsetof(typeinfoex_t, VirtualBaseDispIndex) == 156 &&
              sizeof(typeinfoex_t) == 160);

} // namespace ImageHlp

// One record for one type index; true when it was filled.
bool get_type_info_one(ULONG id, ImageHlp::typeinfoex_t& record, IMAGEHLP_GET_TYPE_INFO_PARAMS* params = nullptr);
