#include "dia/kept_conversions.h"

#include <unordered_map>
#include <utility>

#include "dbwrite/named_types.h"
#include "dia/dia_symbol.h"
#include "dia/state/loader_state.h"
#include "zelk/host_enums.h"

namespace DIA {

namespace {

uint64_t side_effects = 0;
bool keeping = false;

struct kept_store_t {
  std::unordered_map<uint64_t, kept_conversion_t> conversions;
  uint32_t generation = 0;
};

kept_store_t& store() {
  static kept_store_t kept;
  // A reset of the loader globals starts another load, whose ids mean other types.
  if (kept.generation != loader_generation) {
    std::unordered_map<uint64_t, kept_conversion_t>().swap(kept.conversions);
    kept.generation = loader_generation;
  }
  return kept;
}

} // namespace

void NoteConversionSideEffect() { ++side_effects; }

uint64_t ConversionSideEffects() { return side_effects; }

keeping_conversions_t::keeping_conversions_t() {
  ForgetKeptConversions();
  keeping = true;
}

keeping_conversions_t::~keeping_conversions_t() {
  keeping = false;
  ForgetKeptConversions();
}

bool ConversionsKeptNow() {
  return keeping && type_import_guard.empty() && type_name_guard.empty() && udt_build_guard.empty();
}

uint64_t ConversionKey(uint32_t id, bool pointer_target, bool with_fields) {
  return static_cast<uint64_t>(id) | (static_cast<uint64_t>(pointer_target) << 32) |
         (static_cast<uint64_t>(with_fields) << 33);
}

const kept_conversion_t* FindKeptConversion(uint64_t key) {
  const kept_store_t& kept = store();
  const auto found = kept.conversions.find(key);
  return found == kept.conversions.end() ? nullptr : &found->second;
}

void KeepConversion(uint64_t key, kept_conversion_t conversion) {
  // In place of an older one; a type string is moved by construction, never by assignment.
  std::unordered_map<uint64_t, kept_conversion_t>& conversions = store().conversions;
  conversions.erase(key);
  conversions.emplace(key, std::move(conversion));
}

bool NamedTypesStillFound(const std::vector<named_use_t>& named) {
  // ImportType's first lookup for the kind, then the converter's own check of the name.
  for (const named_use_t& use : named) {
    const char* name = use.name.c_str();
    switch (use.tag) {
    case SymTagTypedef:
      if (find_named_type(name, 1) == -1) return false;
      break;
    case SymTagEnum:
      if (static_cast<int32_t>(host_enum_by_name(name)) == -1) return false;
      break;
    default:
      if (node_id_by_name(use.name) == -1) return false;
      break;
    }
    if (find_named_type(name, 1) == -1) return false;
  }
  return true;
}

void ForgetKeptConversions() {
  kept_store_t& kept = store();
  std::unordered_map<uint64_t, kept_conversion_t>().swap(kept.conversions);
}

} // namespace DIA
