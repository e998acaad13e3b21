// The local type library: named types of the database, each a type string with its
// field names, comment, storage class and value, numbered by ordinal in the order stored;
// and the names of the standard type libraries loaded into the database.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/area.h"
#include "zelk/host_typelib.h"

namespace zelk::types {

// Flags of host_set_named_type / host_get_named_type.
constexpr int kNamedTypeName = 0x1;   // a type name (otherwise a symbol name)
constexpr int kNamedReplace = 0x4;    // replace a type stored under the name
constexpr uint32_t kSclassTypedef = 1;

struct NamedType {
  uint32_t ordinal = 0;
  bool is_type = true;
  std::string name;
  std::string type;
  std::string fields;
  std::string comment;
  std::string field_comments;
  std::optional<uint32_t> sclass;
  uint32_t value = 0;
};

}  // namespace zelk::types

// The handle plug-ins see as host_local_type_library.
struct ZELK_HOST_API host_type_library_t final : public zelk::Area {
  host_type_library_t();
  void reset() override;
  void dump_text(std::ostream& out) const override;
  void dump_json(zelk::JsonWriter& json) const override;
  bool dump_empty() const override { return types_.empty() && loaded_.empty(); }

  // False when the name is empty or has control characters, the type or field names are
  // malformed, or the name is taken (without kNamedReplace).
  bool store(std::string_view name, int flags, std::span<const uint8_t> type,
             std::span<const uint8_t> fields, std::string_view comment,
             std::span<const uint8_t> field_comments, std::optional<uint32_t> sclass,
             uint32_t value);
  const zelk::types::NamedType* find(std::string_view name, int flags) const;
  uint32_t count() const { return static_cast<uint32_t>(types_.size()); }
  const zelk::types::NamedType* by_index(uint32_t index) const;

  bool load_library(std::string_view name);
  const std::vector<std::string>& loaded() const { return loaded_; }

  // The line the dump shows for a named type ("typedef unsigned short wchar_t;").
  static std::string definition(const zelk::types::NamedType& t);

 private:
  static std::string key(std::string_view name, bool is_type);
  std::vector<std::unique_ptr<zelk::types::NamedType>> types_;
  std::unordered_map<std::string, zelk::types::NamedType*> by_key_;
  std::vector<std::string> loaded_;
};

namespace zelk::types {
ZELK_HOST_API host_type_library_t& local_types();
}  // namespace zelk::types
