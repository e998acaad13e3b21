// An independent reading of a PDB: the text of llvm-pdbutil-14 dump, parsed into the facts
// the engine and the import are compared with (functions with their variables, data, publics,
// UDT sizes and members, enumerators, line tables, section addresses).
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
  // A variable of a function: its record, and for one at a fixed place from the frame pointer
  // in all the function (S_BPREL32, or S_LOCAL whose one range is S_DEFRANGE_FRAMEPOINTER_REL*)
  // that offset.
  struct Variable {
    std::string kind;  // S_BPREL32, S_REGREL32, S_REGISTER, S_LOCAL
    std::string name;
    bool frame_pointer = false;
    int32_t offset = 0;
    bool inlined = false;  // a variable of an inlined callee (within S_INLINESITE)
    bool in_block = false; // of an inner block (within S_BLOCK32), in scope only there
    int ranges = 0;        // S_LOCAL: its S_DEFRANGE_* records
  };
  struct Function {
    std::string name;
    Address addr;
    uint32_t size = 0;
    std::string flags;  // "has fp | opt debuginfo" ...
    // S_FRAMEPROC's registers of the locals and of the parameters, "EBP" ...; empty without one
    std::string local_frame_register, parameter_frame_register;
    std::vector<Variable> variables;
  };
  struct Datum {
    std::string kind;  // S_GDATA32 ...
    std::string name;
    Address addr;
    std::string type;  // as printed: "unsigned long", "" for an array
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
    uint32_t type = 0;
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
  std::map<uint32_t, uint32_t> bit_offsets;                // LF_BITFIELD -> its bit offset
  std::vector<Line> lines;

  uint32_t rva(Address a) const { return a.section >= 1 && a.section <= section_va.size() ? section_va[a.section - 1] + a.offset : 0; }
};

PdbutilView read_with_pdbutil(const std::string& pdb_path);

}  // namespace zelk::test
