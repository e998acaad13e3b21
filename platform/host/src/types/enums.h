// Enumerations and their constants.
//
// An enumeration is an allocated node named after it; its attribute word is the node's
// value at index -5, tag 'A' (bit 0x1 bit-mask constants, bit 0x2 collapsed in listings,
// bits 3-5 width code: 1 byte 1, 2 bytes 2, 4 bytes 3, 8 bytes 4). Each constant is an
// unnamed allocated node whose value at index -2, tag 'A' is the owning enumeration's id
// plus 1. Constant names are unique over all enumerations; they are not node names, so
// they never hide a structure or type name.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/area.h"
#include "zelk/host_types.h"

namespace zelk::types {

constexpr uint32_t kEnumAttributesIndex = 0xFFFFFFFBu;  // -5
constexpr uint32_t kConstOwnerIndex = 0xFFFFFFFEu;      // -2

// Results of add_const.
enum AddConstResult : int {
  kConstAdded = 0,
  kConstNameUsed = 1,
  kConstBadName = 2,
  kConstBadEnum = 3,
};

struct EnumConst {
  type_id_t id = NO_NODE;
  type_id_t owner = NO_NODE;
  std::string name;
  uint32_t value = 0;
  uint32_t bmask = 0xFFFFFFFFu;
};

struct Enumeration {
  type_id_t id = NO_NODE;
  item_flags_t flags = 0;  // data flags of its values
  std::vector<std::unique_ptr<EnumConst>> consts;  // in the order added
  std::string comments[2];
};

class ZELK_HOST_API EnumTable final : public Area {
 public:
  EnumTable();
  void reset() override;
  void dump_text(std::ostream& out) const override;
  void dump_json(JsonWriter& json) const override;
  bool dump_empty() const override { return order_.empty(); }

  // NO_NODE when the name is not acceptable or another node bears it.
  type_id_t add(uint32_t index, std::string_view name, item_flags_t flags);
  bool remove(type_id_t id);
  Enumeration* get(type_id_t id);
  const Enumeration* get(type_id_t id) const;
  type_id_t by_name(std::string_view name) const;
  const std::string* name(type_id_t id) const;
  uint32_t count() const { return static_cast<uint32_t>(order_.size()); }
  type_id_t by_index(uint32_t index) const { return index < order_.size() ? order_[index] : NO_NODE; }
  // Width of a value in bytes (from the data flags), 0 when unknown.
  uint32_t width(const Enumeration& e) const;

  int add_const(type_id_t id, std::string_view name, uint32_t value, uint32_t bmask);
  const EnumConst* const_by_name(std::string_view name) const;
  const EnumConst* const_by_id(type_id_t cid) const;

 private:
  std::unordered_map<type_id_t, std::unique_ptr<Enumeration>> enums_;
  std::unordered_map<std::string, EnumConst*> consts_by_name_;
  std::unordered_map<type_id_t, EnumConst*> consts_by_id_;
  std::vector<type_id_t> order_;
};

ZELK_HOST_API EnumTable& enums();

}  // namespace zelk::types
