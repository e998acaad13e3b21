// A stand-in for DbgHelp's type queries: SymGetTypeInfoEx and SymGetTypeInfo(TI_FINDCHILDREN)
// answer from a table of type records, so the builder can be fed what no compiler here writes.
// Tests hold a fake_types_t; it binds the entry points while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dbghelp/binding.h"
#include "dbghelp/scope_symbols.h"
#include "dbghelp/typeinfo_record.h"
#include "dbwrite/loader_counters.h"
#include "dia/loader_state.h"
#include "hex_text.h"
#include "plugin/library_lifecycle.h"
#include "win32/memory.h"
#include "zelk/host_records.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace dbghelp_build_test {

// One record serves every kind of type. Apart from an empty name, a field left at its default is
// still answered, as 0, and counts as valid.
struct fake_type_t {
  DWORD tag = 0;
  std::u16string name;  // empty: no name answered
  ULONG64 length = 0;
  DWORD type_id = 0;
  DWORD base_type = 0;
  DWORD count = 0;
  DWORD udt_kind = 0;
  DWORD call_conv = 0;
  std::vector<ULONG> children;
  bool children_fail = false;  // TI_FINDCHILDREN answers FALSE
};

class fake_types_t {
public:
  // The bound functions are plain pointers with no context argument, so they reach this object
  // through current(). The destructor sets that to null and puts the saved pointers back, so only
  // one instance may live at a time.
  fake_types_t() {
    current() = this;
    saved_ex = ImageHlp::pSymGetTypeInfoEx;
    saved_one = ImageHlp::pSymGetTypeInfo;
    ImageHlp::pSymGetTypeInfoEx = &get_type_info_ex;
    ImageHlp::pSymGetTypeInfo = &get_type_info;
  }
  ~fake_types_t() {
    ImageHlp::pSymGetTypeInfoEx = saved_ex;
    ImageHlp::pSymGetTypeInfo = saved_one;
    current() = nullptr;
  }
  // A copy's destructor would unbind the functions while the first object still relies on them.
  fake_types_t(const fake_types_t&) = delete;
  fake_types_t& operator=(const fake_types_t&) = delete;

  // Adds a record under a fresh index and answers the index.
  ULONG add(const fake_type_t& type) {
    const ULONG index = next++;
    table[index] = type;
    return index;
  }
  // An unknown index throws std::out_of_range instead of creating a record. The reference survives
  // later adds, so a test can alter a record, or make two refer to each other, once both have an
  // index.
  fake_type_t& operator[](ULONG index) { return table.at(index); }

  ULONG base(DWORD base_type, ULONG64 length) {
    fake_type_t t;
    t.tag = SymTagBaseType;
    t.base_type = base_type;
    t.length = length;
    return add(t);
  }
  ULONG pointer(ULONG target) {
    fake_type_t t;
    t.tag = SymTagPointerType;
    t.type_id = target;
    t.length = 4;
    return add(t);
  }
  ULONG arg(ULONG type) {
    fake_type_t t;
    t.tag = SymTagFunctionArgType;
    t.type_id = type;
    return add(t);
  }
  ULONG function(DWORD call_conv, ULONG result, std::vector<ULONG> arg_types) {
    fake_type_t t;
    t.tag = SymTagFunctionType;
    t.call_conv = call_conv;
    t.type_id = result;
    // Each argument gets its own record, in order, before the function gets one. With next at
    // 0x102, two arguments become 0x102 and 0x103 and the function 0x104, with the first two as
    // its children.
    for (ULONG a : arg_types) t.children.push_back(arg(a));
    return add(t);
  }
  ULONG named(DWORD tag, const std::u16string& name, ULONG64 length, DWORD udt_kind = 0) {
    fake_type_t t;
    t.tag = tag;
    t.name = name;
    t.length = length;
    t.udt_kind = udt_kind;
    return add(t);
  }

  // The record as the back-end fetches it.
  ImageHlp::typeinfoex_t record(ULONG index) {
    ImageHlp::typeinfoex_t r;
    // A failure here marks the test as failed but does not stop it; r is returned all the same.
    EXPECT_TRUE(get_type_info_one(index, r)) << index;
    return r;
  }

private:
  static fake_types_t*& current() {
    static fake_types_t* active = nullptr;
    return active;
  }

  template <typename T>
  static void put(unsigned char* row, ULONG_PTR offset, ULONG size, T value) {
    // Copies only when the requested size is exactly that of the value, so a mismatch leaves the
    // caller's bytes untouched and cannot overrun the field.
    if (size == sizeof value) std::memcpy(row + offset, &value, sizeof value);
  }

  static BOOL get_type_info_ex(HANDLE, DWORD64, PIMAGEHLP_GET_TYPE_INFO_PARAMS p) {
    fake_types_t* self = current();
    p->EntriesFilled = 0;
    for (ULONG i = 0; i < p->NumIds; ++i) {
      auto found = self->table.find(p->TypeIds[i]);
      if (found == self->table.end()) continue;
      const fake_type_t& t = found->second;
      // Rows are packed: an unknown id is skipped and takes no row. For ids 0x100, 0x999, 0x101
      // with only the middle one unknown, the last fills row 1, EntriesFilled ends at 2 and the
      // call answers FALSE because 2 is not 3.
      unsigned char* row = static_cast<unsigned char*>(p->Buffer) + p->EntriesFilled * p->ReqStride;
      ULONG64 mask = 0;
      ULONG mask_request = p->NumReqs;
      for (ULONG k = 0; k < p->NumReqs; ++k) {
        const ULONG_PTR at = p->ReqOffsets[k];
        const ULONG size = p->ReqSizes[k];
        bool answered = true;
        switch (p->ReqKinds[k]) {
        case TI_GET_SYMTAG: put(row, at, size, t.tag); break;
        case TI_GET_SYMNAME:
          if (t.name.empty()) {
            answered = false;
          } else {
            // Each query allocates a new copy, terminator included, that the caller must free with
            // LocalFree, as with the real API. A three-letter name takes (3 + 1) * 2 = 8 bytes.
            auto* text = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (t.name.size() + 1) * sizeof(char16_t)));
            std::memcpy(text, t.name.c_str(), (t.name.size() + 1) * sizeof(char16_t));
            put(row, at, size, text);
          }
          break;
        case TI_GET_LENGTH: put(row, at, size, t.length); break;
        case TI_GET_TYPEID: put(row, at, size, t.type_id); break;
        case TI_GET_BASETYPE: put(row, at, size, t.base_type); break;
        case TI_GET_COUNT: put(row, at, size, t.count); break;
        case TI_GET_CHILDRENCOUNT: put(row, at, size, DWORD(t.children.size())); break;
        case TI_GET_SYMINDEX: put(row, at, size, DWORD(found->first)); break;
        case TI_GET_UDTKIND: put(row, at, size, t.udt_kind); break;
        case TI_GET_CALLING_CONVENTION: put(row, at, size, t.call_conv); break;
        case TI_GTIEX_REQS_VALID: mask_request = k; answered = false; break;
        default: answered = false; break;
        }
        if (answered) mask |= ULONG64(1) << k;
      }
      // The mask can be stored only after the loop, when the outcome of every request is known;
      // mask_request still equal to NumReqs means nobody asked for it. For tag, name and mask
      // requested of a nameless record, bits 0 and 2 are set, giving 5.
      if (mask_request < p->NumReqs) {
        mask |= ULONG64(1) << mask_request;
        put(row, p->ReqOffsets[mask_request], p->ReqSizes[mask_request], mask);
      }
      ++p->EntriesFilled;
    }
    return p->EntriesFilled == p->NumIds;
  }

  static BOOL get_type_info(HANDLE, DWORD64, ULONG index, IMAGEHLP_SYMBOL_TYPE_INFO kind, PVOID out) {
    fake_types_t* self = current();
    auto found = self->table.find(index);
    if (found == self->table.end() || kind != TI_FINDCHILDREN || found->second.children_fail) return FALSE;
    auto* block = static_cast<TI_FINDCHILDREN_PARAMS*>(out);
    const std::vector<ULONG>& children = found->second.children;
    // Count comes in as the room in ChildId and goes out as the number written. Three children
    // with Count 2 answer FALSE and write nothing.
    if (block->Count < children.size()) return FALSE;
    for (size_t i = 0; i < children.size(); ++i) block->ChildId[i] = children[i];
    block->Count = static_cast<ULONG>(children.size());
    return TRUE;
  }

  std::map<ULONG, fake_type_t> table;
  // Indexes start above 0, so a type_id left at 0 refers to no record.
  ULONG next = 0x100;
  PFN_SymGetTypeInfoEx saved_ex = nullptr;
  PFN_SymGetTypeInfo saved_one = nullptr;
};

// A compiled fixture: <fixtures>/<name>/<name><extension>.
inline std::string fixture_file(const std::string& name, const char* extension) {
  // Without ZELK_FIXTURES the path is relative to the working directory: "stdcalls" with ".pdb"
  // gives fixtures/stdcalls/stdcalls.pdb.
  const char* dir = std::getenv("ZELK_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + name + "/" + name + extension;
}

// One parameter (or local) of a scope, as GetScopeSymbols collects it.
inline ImageHlp::scope_symbol_t scope_symbol(const std::string& name, ULONG flags, ULONG reg = 0,
                                             ULONG tag = SymTagData) {
  ImageHlp::scope_symbol_t s{};
  s.info.SizeOfStruct = sizeof s.info;
  s.info.Tag = tag;
  s.info.Flags = flags;
  s.info.Register = reg;
  s.name = name;
  return s;
}

// A scope of those symbols, in that order.
inline ImageHlp::scope_symbols_t scope_of(const std::vector<ImageHlp::scope_symbol_t>& symbols) {
  ImageHlp::scope_symbols_t scope;
  for (const ImageHlp::scope_symbol_t& s : symbols) scope.push_back(s);
  return scope;
}


// The plug-in loaded over a fresh scripted UI and database, a known compiler model, the own
// PDB being imported, guard sets and counters empty.
class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    zelk::ui::reset();
    zelk::new_database();
    plugin_library_load(nullptr);
    // The model is read after the plug-in has loaded and written back before it unloads, so the
    // value set here does not carry over into the next test.
    saved_model = host_database_info.compiler_model;
    host_database_info.compiler_model = 0x33;
    reset_global_tables();
    foreign_import = false;
    struct_count = enum_count = typedef_count = typeinfo_count = data_count = function_count = named_count = 0;
  }
  void TearDown() override {
    reset_global_tables();
    host_database_info.compiler_model = saved_model;
    plugin_library_unload(nullptr);
  }

  uint8_t saved_model = 0;
};

// The same with the stand-in bound.
class BuildTest : public PluginTest {
protected:
  // As a member it is bound before SetUp runs and unbound after TearDown, so the table answers
  // type queries during plug-in load and unload too, unless they rebind the entry points.
  fake_types_t types;
};

} // namespace dbghelp_build_test
