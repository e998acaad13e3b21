// Types applied to addresses and to nodes (enumerations, structures).
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "core/area.h"
#include "core/sorted_pages.h"
#include "core/string_pool.h"
#include "zelk/host_types.h"

namespace zelk::types {

// The texts stay in place (NUL after them) until the database is reset.
struct AppliedType {
  const char* type;
  const char* fields;
};

class ZELK_HOST_API AppliedTypes final : public Area {
 public:
  AppliedTypes();
  void reset() override {
    types_.clear();
    texts_.clear();
  }
  void dump_text(std::ostream& out) const override;
  void dump_json(JsonWriter& json) const override;
  bool dump_empty() const override { return types_.empty(); }

  // False when the type or field names are malformed, or the target is neither an address
  // of a segment nor an allocated node.
  bool apply(uint32_t target, std::span<const uint8_t> type, std::span<const uint8_t> fields);
  // Type and fields of the target; both null when it has none.
  AppliedType get(uint32_t target) const;
  void erase(uint32_t target) { types_.erase(target); }

 private:
  // An import applies a type to most functions and globals, and the same few type strings
  // come again and again: a record is the target and the ids of its two texts.
  struct Applied {
    uint32_t target;
    uint32_t type;    // in texts_
    uint32_t fields;  // in texts_
  };
  struct ByTarget {
    static uint32_t key(const Applied& a) { return a.target; }
  };
  std::string_view type_of(const Applied& a) const { return texts_.text(a.type); }
  std::string_view fields_of(const Applied& a) const { return texts_.text(a.fields); }

  SortedPages<Applied, ByTarget> types_;
  StringPool texts_;
};

ZELK_HOST_API AppliedTypes& applied_types();

}  // namespace zelk::types
