// Types applied to addresses and to nodes (enumerations, structures).
#pragma once

#include <map>
#include <ostream>
#include <span>
#include <string>

#include "core/area.h"
#include "zelk/host_types.h"

namespace zelk::types {

struct AppliedType {
  std::string type;
  std::string fields;
};

class ZELK_HOST_API AppliedTypes final : public Area {
 public:
  AppliedTypes();
  void reset() override { types_.clear(); }
  void dump_text(std::ostream& out) const override;
  void dump_json(JsonWriter& json) const override;
  bool dump_empty() const override { return types_.empty(); }

  // False when the type or field names are malformed, or the target is neither an address
  // of a segment nor an allocated node.
  bool apply(uint32_t target, std::span<const uint8_t> type, std::span<const uint8_t> fields);
  const AppliedType* get(uint32_t target) const;
  void erase(uint32_t target) { types_.erase(target); }

 private:
  std::map<uint32_t, AppliedType> types_;
};

ZELK_HOST_API AppliedTypes& applied_types();

}  // namespace zelk::types
