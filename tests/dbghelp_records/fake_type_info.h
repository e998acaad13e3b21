// A stand-in for DbgHelp's type queries: SymGetTypeInfoEx and SymGetTypeInfo(TI_FINDCHILDREN)
// answering from a table, installed into the back-end's entry pointers for one test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/typeinfo_record.h"

namespace records_test {

// What DbgHelp knows of one type index. SYMINDEX is always answered with the index.
struct fake_type {
  std::map<uint32_t, uint64_t> answers;  // request kind -> value
  std::optional<std::u16string> name;
  std::optional<int64_t> value;  // TI_GET_VALUE as VT_I4
  std::vector<ULONG> children;
};

class fake_type_info {
public:
  fake_type_info();
  ~fake_type_info();
  fake_type_info(const fake_type_info&) = delete;
  fake_type_info& operator=(const fake_type_info&) = delete;

  fake_type& add(ULONG id, std::map<uint32_t, uint64_t> answers, const char16_t* name = nullptr);
  // Typical records.
  fake_type& base(ULONG id, uint32_t base_type, uint64_t length);
  fake_type& with_type(ULONG id, uint32_t tag, ULONG type_id, uint64_t length = 0);
  fake_type& named(ULONG id, uint32_t tag, const char16_t* name, uint64_t length = 0, uint32_t children = 0,
                   ULONG parent = 0);

  std::map<ULONG, fake_type> types;
  // The query throws once this many rows are filled (-1: never).
  int throw_after = -1;
  // TI_FINDCHILDREN reports this Count instead of the one asked for (0: the asked one).
  ULONG reported_child_count = 0;
  uint32_t queries = 0;
  IMAGEHLP_GET_TYPE_INFO_PARAMS last_block{};

private:
  PFN_SymGetTypeInfoEx saved_ex;
  PFN_SymGetTypeInfo saved;
};

} // namespace records_test
