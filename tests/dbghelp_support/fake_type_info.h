// A stand-in for DbgHelp's type queries: SymGetTypeInfoEx and SymGetTypeInfo(TI_FINDCHILDREN)
// answer from a table of records, so the back-end can be fed what no compiler here writes.
// A test holds one; it binds the entry points while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/typeinfo_record.h"

namespace dbghelp_test {

// What DbgHelp knows of one type index. SYMINDEX is always answered with the index, and
// CHILDRENCOUNT, when not among the answers, with the number of children (if any).
struct fake_type {
  std::map<uint32_t, uint64_t> answers;  // request kind -> value, written in the size asked
  std::optional<std::u16string> name;    // TI_GET_SYMNAME
  VARTYPE value_type = VT_EMPTY;         // TI_GET_VALUE, answered unless VT_EMPTY
  LONGLONG value = 0;
  std::vector<ULONG> children;
  bool children_fail = false;  // TI_FINDCHILDREN answers FALSE

  fake_type& set(uint32_t kind, uint64_t answer) {
    answers[kind] = answer;
    return *this;
  }
  void unset(uint32_t kind) { answers.erase(kind); }
  uint64_t get(uint32_t kind) const {
    auto found = answers.find(kind);
    return found == answers.end() ? 0 : found->second;
  }
  fake_type& with_value(LONGLONG v, VARTYPE type = VT_I4) {
    value_type = type;
    value = v;
    return *this;
  }
};

// Every builder comes in two forms: with an id it files the record under that id, without
// one under a fresh id (from 0x100, skipping ids in use) that it answers.
class fake_type_info {
public:
  fake_type_info();
  ~fake_type_info();
  fake_type_info(const fake_type_info&) = delete;
  fake_type_info& operator=(const fake_type_info&) = delete;

  fake_type& add(ULONG id, std::map<uint32_t, uint64_t> answers, const char16_t* name = nullptr);
  ULONG add(const fake_type& type);
  fake_type& operator[](ULONG id) { return types.at(id); }

  // Records by id.
  fake_type& base(ULONG id, uint32_t base_type, uint64_t length);
  fake_type& with_type(ULONG id, uint32_t tag, ULONG type_id, uint64_t length = 0);
  fake_type& named(ULONG id, uint32_t tag, const char16_t* name, uint64_t length = 0, uint32_t children = 0,
                   ULONG parent = 0);

  // Records under fresh ids; an empty name is no name.
  ULONG base(DWORD base_type, ULONG64 length);
  ULONG int_type() { return base(6, 4); }
  ULONG pointer(ULONG target);
  ULONG arg(ULONG type);
  ULONG function(DWORD call_conv, ULONG result, std::vector<ULONG> arg_types);
  ULONG named(DWORD tag, const std::u16string& name, ULONG64 length, DWORD udt_kind = 0);
  ULONG tagged(DWORD tag, const std::u16string& name = u"");
  ULONG udt(const std::u16string& name, ULONG64 length, std::vector<ULONG> children, DWORD udt_kind = 0);
  // A data member; length 0 takes the type's length.
  ULONG member(const std::u16string& name, ULONG type, DWORD offset, ULONG64 length = 0);
  ULONG bit_field(const std::u16string& name, ULONG type, DWORD offset, DWORD position, ULONG64 bits);
  ULONG base_class(ULONG udt_index, DWORD offset, BOOL is_virtual = FALSE);
  ULONG enumeration(const std::u16string& name, ULONG underlying, std::vector<ULONG> children);
  ULONG constant(const std::u16string& name, LONGLONG value, VARTYPE type = VT_I4);

  // The record as the back-end fetches it.
  ImageHlp::typeinfoex_t record(ULONG id);

  std::map<ULONG, fake_type> types;
  // The query throws once this many rows are filled (-1: never).
  int throw_after = -1;
  // TI_FINDCHILDREN reports this Count instead of the one asked for (0: the asked one).
  ULONG reported_child_count = 0;
  uint32_t queries = 0;
  IMAGEHLP_GET_TYPE_INFO_PARAMS last_block{};

private:
  ULONG next = 0x100;
  PFN_SymGetTypeInfoEx saved_ex;
  PFN_SymGetTypeInfo saved;
};

} // namespace dbghelp_test
