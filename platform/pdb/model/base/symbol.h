// One symbol of the PDB as the model decodes it: every value it has, with a presence bit per
// property. Decoding happens once, when the symbol is asked for; the faces read the values.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/base/property.h"
#include "model/base/symbol_tags.h"

namespace zelk::pdb {

// A constant's value with the width and signedness it is reported with.
struct Constant {
  uint64_t bits = 0;
  uint8_t bytes = 4;  // 1, 2, 4 or 8
  bool is_signed = true;
};

// A GUID in its in-memory layout (Data1 .. Data4, little-endian).
struct Guid {
  uint8_t bytes[16] = {};
};

// The plain values of a symbol, apart from its texts: the decoders reuse one Symbol, and these
// reset in a few wide stores where a fresh Symbol would also free and rebuild every string.
struct SymbolValues {
  uint32_t id = 0;
  uint8_t tag = tag_null;

  std::bitset<prop_limit> has;    // the property has a value
  std::bitset<prop_limit> flags;  // the value of each flag property

  uint8_t location_type = 0;
  uint8_t data_kind = 0;
  uint8_t udt_kind = 0;
  uint8_t base_type = 0;
  uint8_t access = 0;
  uint8_t calling_convention = 0;
  uint8_t thunk_ordinal = 0;
  uint16_t address_section = 0;
  uint16_t target_section = 0;
  uint16_t register_id = 0;
  uint32_t address_offset = 0;
  uint32_t rva = 0;
  uint32_t target_offset = 0;
  uint32_t target_rva = 0;
  int32_t offset = 0;
  int32_t this_adjust = 0;
  int32_t vbptr_offset = 0;
  uint32_t vbase_disp_index = 0;
  uint32_t virtual_base_offset = 0;
  uint32_t bit_position = 0;
  uint32_t count = 0;
  uint32_t slot = 0;
  uint32_t token = 0;
  uint64_t length = 0;

  uint32_t type_id = 0;
  uint32_t lexical_parent_id = 0;
  uint32_t class_parent_id = 0;
  uint32_t array_index_type_id = 0;
  uint32_t vtable_shape_id = 0;
  uint32_t object_pointer_type_id = 0;
  uint32_t unmodified_type_id = 0;
  uint32_t lower_bound_id = 0;
  uint32_t upper_bound_id = 0;

  uint32_t age = 0;
  uint32_t signature = 0;
  uint32_t machine_type = 0;
  uint32_t time_stamp = 0;
  uint32_t platform = 0;
  uint32_t language = 0;
  uint32_t front_end[3] = {};
  uint32_t back_end[3] = {};
  uint32_t oem_id = 0;
  uint32_t oem_symbol_id = 0;

  Constant value;
  Guid guid;
};

struct Symbol : SymbolValues {
  std::string name;
  std::string library_name;
  std::string source_file_name;
  std::string undecorated_name;
  std::string symbols_file_name;
  std::string object_file_name;

  // Back to a symbol with no values; the texts keep their room for the next decode.
  void reset() {
    static_cast<SymbolValues&>(*this) = SymbolValues();
    name.clear();
    library_name.clear();
    source_file_name.clear();
    undecorated_name.clear();
    symbols_file_name.clear();
    object_file_name.clear();
  }

  // Whether the symbol answers the property: it has a value and its tag answers it.
  bool answers(Prop p) const {
    unsigned i = static_cast<unsigned>(p);
    if (p == Prop::symIndexId || p == Prop::symTag) return id != 0;
    return i < prop_limit && has[i] && tag < 64 && ((tags_answering(p) >> tag) & 1);
  }

  // The value of a numeric, flag or symbol property (a symbol property yields the id); none
  // when the symbol does not answer it. virtualAddress and targetVirtualAddress yield the RVA:
  // the face adds the load address.
  std::optional<uint64_t> number(Prop p) const {
    uint64_t v;
    if (!number(p, v)) return std::nullopt;
    return v;
  }
  // The same into out, false when the symbol does not answer it: the getters of the DIA face
  // ask this for each of the ninety properties of a record, mostly in vain, and an optional
  // returned costs a store-forwarding stall on every miss.
  bool number(Prop p, uint64_t& out) const;
  // The text of a text property, none when the symbol does not answer it.
  const std::string* text(Prop p) const;

  // Setters used by the decoders.
  void set(Prop p) { has.set(static_cast<unsigned>(p)); }
  void set_flag(Prop p, bool v) {
    has.set(static_cast<unsigned>(p));
    flags.set(static_cast<unsigned>(p), v);
  }
  void clear(Prop p) { has.reset(static_cast<unsigned>(p)); }
  bool flag(Prop p) const { return flags[static_cast<unsigned>(p)]; }
  void set_name(std::string_view text) {
    name.assign(text);
    set(Prop::name);
  }
  void set_type(uint32_t id_of_type) {
    if (id_of_type == 0) return;
    type_id = id_of_type;
    set(Prop::type);
    set(Prop::typeId);
  }
  void set_lexical_parent(uint32_t parent) {
    if (parent == 0) return;
    lexical_parent_id = parent;
    set(Prop::lexicalParent);
    set(Prop::lexicalParentId);
  }
  void set_class_parent(uint32_t parent) {
    if (parent == 0) return;
    class_parent_id = parent;
    set(Prop::classParent);
    set(Prop::classParentId);
  }
  void set_address(uint16_t section, uint32_t off, std::optional<uint32_t> rva_value) {
    address_section = section;
    address_offset = off;
    set(Prop::addressSection);
    set(Prop::addressOffset);
    if (rva_value) {
      rva = *rva_value;
      set(Prop::relativeVirtualAddress);
      set(Prop::virtualAddress);
    }
  }
};

}  // namespace zelk::pdb
