// An independent reading of a PDB: the text of llvm-pdbutil-14 dump, parsed into the facts
// the engine is compared with (functions, data, publics, UDT sizes and members, enumerators,
// line tables, section addresses).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelk::test {

struct PdbutilView {
  struct Address {
    uint16_t section = 0;
    uint32_t offset = 0;
  };
  struct Function {
    std::string name;
    Address addr;
    uint32_t size = 0;
  };
  struct Datum {
    std::string kind;  // S_GDATA32 ...
    std::string name;
    Address addr;
  };
  struct Public {
    std::string name;
    Address addr;
    bool function = false;
  };
  struct Type {
    std::string leaf;  // LF_STRUCTURE, LF_CLASS, LF_UNION, LF_ENUM
    std::string name;
    uint32_t field_list = 0;
    uint64_t size = 0;
    bool forward = false;
  };
  struct Member {
    std::string name;
    uint64_t offset = 0;
  };
  struct Enumerator {
    std::string name;
    uint64_t value = 0;
  };
  struct Line {
    uint32_t line = 0;
    Address addr;
    std::string file;
  };

  bool ok = false;
  std::vector<uint32_t> section_va;
  std::vector<Function> functions;
  std::vector<Function> thunks;
  std::vector<Datum> module_data;
  std::vector<Datum> globals;
  std::vector<Public> publics;
  std::map<uint32_t, Type> types;
  std::map<uint32_t, std::vector<Member>> members;         // field list -> LF_MEMBER entries
  std::map<uint32_t, std::vector<Enumerator>> enumerators; // field list -> LF_ENUMERATE entries
  std::vector<Line> lines;

  uint32_t rva(Address a) const { return a.section >= 1 && a.section <= section_va.size() ? section_va[a.section - 1] + a.offset : 0; }
};

PdbutilView read_with_pdbutil(const std::string& pdb_path);

}  // namespace zelk::test
