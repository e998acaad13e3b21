// Test access to the DbgHelp face over the same model, bound by name as its callers bind it.
// Kept apart from dia_access.h: both headers of the faces declare the SymTag names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::test {

// A symbol as SymEnumSymbols reported it.
struct FaceSymbol {
  std::string name;
  uint32_t index = 0;
  uint32_t scope = 0;
  uint32_t flags = 0;  // SYMFLAG_*
  uint32_t reg = 0;
  uint64_t address = 0;
};

// SYMFLAG_* values, for tests that do not include the DbgHelp header.
constexpr uint32_t face_flag_register = 0x8, face_flag_regrel = 0x10, face_flag_parameter = 0x40,
                   face_flag_local = 0x80;

// One PDB loaded into a DbgHelp session at a fixed base.
class DbghelpPdb {
 public:
  explicit DbghelpPdb(const std::string& pdb);
  ~DbghelpPdb();
  DbghelpPdb(const DbghelpPdb&) = delete;
  DbghelpPdb& operator=(const DbghelpPdb&) = delete;
  explicit operator bool() const { return base_ != 0; }

  // The locals of the scope holding the address: SymSetContext, then SymEnumSymbols.
  std::vector<FaceSymbol> scope_locals(uint32_t rva);
  // TI_FINDCHILDREN of a function or type.
  std::vector<uint32_t> children(uint32_t id);
  // TI_GET_SYMTAG; none when the id names no symbol.
  std::optional<uint32_t> tag(uint32_t id);

 private:
  uint64_t base_ = 0;
};

}  // namespace zelk::test
