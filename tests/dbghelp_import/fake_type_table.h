// A stand-in for DbgHelp's type queries that answers SymGetTypeInfoEx and
// SymGetTypeInfo(TI_FINDCHILDREN) from a table of records: UDT layouts, members, bases and
// enumerators that the named-type import walks. A test holds one; it binds the entry points
// while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/typeinfo_record.h"
#include "win32/memory.h"

namespace dbghelp_import_test {

// One flat record serves every tag, and a field that a tag does not use keeps its default. For
// some fields the default means that the query fails: an empty name, a type_id or data_kind of 0,
// VT_EMPTY. Length, base type, offset and UDT kind are answered even when they are 0.
struct fake_record_t {
  DWORD tag = 0;
  std::u16string name;  // empty: no name answered
  ULONG64 length = 0;
  DWORD type_id = 0;
  DWORD base_type = 0;
  DWORD data_kind = 0;
  DWORD offset = 0;
  DWORD bit_position = 0;
  bool bit_field = false;  // the bit position is answered
  BOOL virtual_base = FALSE;
  DWORD udt_kind = 0;
  ULONG64 address = 0;  // 0: not answered
  VARTYPE value_type = VT_EMPTY;
  LONGLONG value = 0;
  std::vector<ULONG> children;
  // Only the TI_FINDCHILDREN call fails; the children count is still answered, so the two can
  // disagree as a test needs.
  bool children_fail = false;
};

// The bound functions are static and get no context pointer, so they reach the table through
// active(). Therefore only one table may live at a time.
class fake_type_table_t {
public:
  fake_type_table_t() {
    active() = this;
    saved_ex = ImageHlp::pSymGetTypeInfoEx;
    saved_one = ImageHlp::pSymGetTypeInfo;
    ImageHlp::pSymGetTypeInfoEx = &get_type_info_ex;
    ImageHlp::pSymGetTypeInfo = &get_type_info;
  }
  ~fake_type_table_t() {
    // The entry points go back first, because get_type_info_ex and get_type_info would dereference
    // a null table once active() is cleared.
    ImageHlp::pSymGetTypeInfoEx = saved_ex;
    ImageHlp::pSymGetTypeInfo = saved_one;
    active() = nullptr;
  }
  // A copy's destructor would restore the entry points and clear active() while the first table is
  // still in use.
  fake_type_table_t(const fake_type_table_t&) = delete;
  fake_type_table_t& operator=(const fake_type_table_t&) = delete;

  // Indexes count up from 0x100, so 0 is never given out and can stand for "no type" in type_id.
  ULONG add(const fake_record_t& record) {
    table[next] = record;
    return next++;
  }
  // Lets a test alter a record after building it. An unknown index throws, and the reference stays
  // valid when more records are added, since std::map does not move its elements.
  fake_record_t& operator[](ULONG index) { return table.at(index); }

  ULONG base(DWORD base_type, ULONG64 length) {
    fake_record_t r;
    r.tag = SymTagBaseType;
    r.base_type = base_type;
    r.length = length;
    return add(r);
  }
  ULONG int_type() { return base(6, 4); }
  ULONG pointer(ULONG target) {
    fake_record_t r;
    r.tag = SymTagPointerType;
    r.type_id = target;
    r.length = 4;
    return add(r);
  }
  ULONG udt(const std::u16string& name, ULONG64 length, std::vector<ULONG> children, DWORD udt_kind = 0) {
    fake_record_t r;
    r.tag = SymTagUDT;
    r.name = name;
    r.length = length;
    r.udt_kind = udt_kind;
    r.children = std::move(children);
    return add(r);
  }
  // A data member; length 0 takes the type's length.
  ULONG member(const std::u16string& name, ULONG type, DWORD offset, ULONG64 length = 0) {
    fake_record_t r;
    r.tag = SymTagData;
    r.name = name;
    r.data_kind = 7;
    r.type_id = type;
    r.offset = offset;
    // The type must already be in the table, or at() throws.
    r.length = length ? length : table.at(type).length;
    return add(r);
  }
  ULONG bit_field(const std::u16string& name, ULONG type, DWORD offset, DWORD position, ULONG64 bits) {
    // For a bit field the record's length is its width in bits: 3 bits of a 4-byte type give
    // length 3. A width of 0 would fall back to the type's length.
    const ULONG index = member(name, type, offset, bits);
    table[index].bit_field = true;
    table[index].bit_position = position;
    return index;
  }
  ULONG base_class(ULONG udt_index, DWORD offset, BOOL is_virtual = FALSE) {
    fake_record_t r;
    r.tag = SymTagBaseClass;
    // Name, length and kind are copied now, so later changes to the UDT's record do not reach the
    // base class.
    r.name = table.at(udt_index).name;
    r.type_id = udt_index;
    r.offset = offset;
    r.length = table.at(udt_index).length;
    r.udt_kind = table.at(udt_index).udt_kind;
    r.virtual_base = is_virtual;
    return add(r);
  }
  ULONG enumeration(const std::u16string& name, ULONG underlying, std::vector<ULONG> children) {
    fake_record_t r;
    r.tag = SymTagEnum;
    r.name = name;
    r.type_id = underlying;
    r.length = table.at(underlying).length;
    r.base_type = table.at(underlying).base_type;
    r.children = std::move(children);
    return add(r);
  }
  ULONG constant(const std::u16string& name, LONGLONG value, VARTYPE type = VT_I4) {
    fake_record_t r;
    r.tag = SymTagData;
    r.name = name;
    r.data_kind = 9;
    r.value_type = type;
    r.value = value;
    return add(r);
  }
  ULONG tagged(DWORD tag, const std::u16string& name = u"") {
    fake_record_t r;
    r.tag = tag;
    r.name = name;
    return add(r);
  }

  // The record as the back-end fetches it.
  ImageHlp::typeinfoex_t record(ULONG index) {
    // A failed fetch is reported with its index, but the test goes on with the record as it is.
    ImageHlp::typeinfoex_t r;
    EXPECT_TRUE(get_type_info_one(index, r)) << index;
    return r;
  }

private:
  // Returns a reference, so that the constructor and destructor can assign through it.
  static fake_type_table_t*& active() {
    static fake_type_table_t* current = nullptr;
    return current;
  }

  template <typename T>
  static bool put(unsigned char* row, ULONG_PTR offset, ULONG size, T value) {
    // A request whose size does not match the stored type counts as unanswered and leaves the row
    // untouched.
    if (size != sizeof value) return false;
    std::memcpy(row + offset, &value, sizeof value);
    return true;
  }

  static bool answer(unsigned char* row, ULONG_PTR at, ULONG size, IMAGEHLP_SYMBOL_TYPE_INFO kind, ULONG index,
                     const fake_record_t& r) {
    switch (kind) {
    case TI_GET_SYMTAG: return put(row, at, size, r.tag);
    case TI_GET_SYMNAME: {
      if (r.name.empty()) return false;
      const size_t bytes = (r.name.size() + 1) * sizeof(char16_t);
      // The name is a LocalAlloc block because DbgHelp's callers free it with LocalFree. The size
      // includes the terminator: "Red" takes 4 * 2 = 8 bytes.
      auto* text = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, bytes));
      std::memcpy(text, r.name.c_str(), bytes);
      return put(row, at, size, text);
    }
    case TI_GET_LENGTH: return put(row, at, size, r.length);
    case TI_GET_TYPE: case TI_GET_TYPEID: return r.type_id && put(row, at, size, r.type_id);
    case TI_GET_BASETYPE: return put(row, at, size, r.base_type);
    case TI_GET_DATAKIND: return r.data_kind && put(row, at, size, r.data_kind);
    case TI_GET_OFFSET: return put(row, at, size, r.offset);
    case TI_GET_VALUE: {
      if (r.value_type == VT_EMPTY || size != sizeof(VARIANT)) return false;
      VARIANT v{};
      v.vt = r.value_type;
      // The full 64 bits are stored whatever the type says. On a little-endian machine a narrower
      // member reads the low part, so -1 as VT_I4 is also -1 in lVal.
      v.llVal = r.value;
      return put(row, at, size, v);
    }
    case TI_GET_CHILDRENCOUNT: return put(row, at, size, DWORD(r.children.size()));
    case TI_GET_BITPOSITION: return r.bit_field && put(row, at, size, r.bit_position);
    case TI_GET_VIRTUALBASECLASS: return r.tag == SymTagBaseClass && put(row, at, size, r.virtual_base);
    case TI_GET_SYMINDEX: return put(row, at, size, DWORD(index));
    case TI_GET_UDTKIND: return put(row, at, size, r.udt_kind);
    case TI_GET_ADDRESS: return r.address && put(row, at, size, r.address);
    default: return false;
    }
  }

  static BOOL get_type_info_ex(HANDLE, DWORD64, PIMAGEHLP_GET_TYPE_INFO_PARAMS p) {
    fake_type_table_t* self = active();
    p->EntriesFilled = 0;
    for (ULONG i = 0; i < p->NumIds; ++i) {
      auto found = self->table.find(p->TypeIds[i]);
      if (found == self->table.end()) continue;
      // The row follows from the rows already filled, not from i, so an unknown id leaves no gap.
      // With three ids of which the middle one is unknown, two rows are filled and the result is
      // FALSE.
      unsigned char* row = static_cast<unsigned char*>(p->Buffer) + p->EntriesFilled * p->ReqStride;
      ULONG64 mask = 0;
      // NumReqs is no valid request number, so it means that the caller did not ask for the mask.
      ULONG mask_request = p->NumReqs;
      for (ULONG k = 0; k < p->NumReqs; ++k) {
        if (p->ReqKinds[k] == TI_GTIEX_REQS_VALID) {
          mask_request = k;
        } else if (answer(row, p->ReqOffsets[k], p->ReqSizes[k], p->ReqKinds[k], found->first, found->second)) {
          mask |= ULONG64(1) << k;
        }
      }
      // Written after the loop because the mask request may come before others. If it is request
      // 0, request 1 fails and request 2 is answered, the mask is 4 + 1 = 5.
      if (mask_request < p->NumReqs) {
        mask |= ULONG64(1) << mask_request;
        put(row, p->ReqOffsets[mask_request], p->ReqSizes[mask_request], mask);
      }
      ++p->EntriesFilled;
    }
    return p->EntriesFilled == p->NumIds;
  }

  static BOOL get_type_info(HANDLE, DWORD64, ULONG index, IMAGEHLP_SYMBOL_TYPE_INFO kind, PVOID out) {
    fake_type_table_t* self = active();
    auto found = self->table.find(index);
    if (found == self->table.end() || kind != TI_FINDCHILDREN || found->second.children_fail) return FALSE;
    auto* block = static_cast<TI_FINDCHILDREN_PARAMS*>(out);
    const std::vector<ULONG>& children = found->second.children;
    // Count is the caller's capacity on entry and the number of ids written on return. Too little
    // room fails without writing anything.
    if (block->Count < children.size()) return FALSE;
    for (size_t i = 0; i < children.size(); ++i) block->ChildId[i] = children[i];
    block->Count = static_cast<ULONG>(children.size());
    return TRUE;
  }

  std::map<ULONG, fake_record_t> table;
  ULONG next = 0x100;
  PFN_SymGetTypeInfoEx saved_ex = nullptr;
  PFN_SymGetTypeInfo saved_one = nullptr;
};

} // namespace dbghelp_import_test
