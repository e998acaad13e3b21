#include "dia/kept_conversions.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "dbwrite/named_types.h"
#include "dia/dia_symbol.h"
#include "dia/state/loader_state.h"
#include "zelk/host_enums.h"

namespace DIA {

namespace {

uint64_t side_effects = 0;
bool keeping = false;

// Open addressing on the key: every variable's type is looked up here, and a node map walks a
// chain of nodes for it (a division and a cache miss each).
class kept_table_t {
public:
  kept_conversion_t* find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      const slot_t& slot = slots_[at];
      if (!slot.conversion) return nullptr;
      if (slot.key == key) return slot.conversion.get();
    }
  }

  // In place of an older one; a type string is moved by construction, never by assignment.
  void keep(uint64_t key, kept_conversion_t conversion) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 64 : slots_.size() * 2);
    auto made = std::make_unique<kept_conversion_t>(std::move(conversion));
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      slot_t& slot = slots_[at];
      if (!slot.conversion) {
        slot = {key, std::move(made)};
        ++used_;
        return;
      }
      if (slot.key == key) {
        slot.conversion = std::move(made);
        return;
      }
    }
  }

  void clear() {
    std::vector<slot_t>().swap(slots_);
    used_ = 0;
    shift_ = 64;
  }

private:
  struct slot_t {
    uint64_t key = 0;
    std::unique_ptr<kept_conversion_t> conversion;  // null: free
  };

  std::size_t mask() const { return slots_.size() - 1; }
  // Fibonacci hashing: the ids of one PDB are dense.
  std::size_t home(uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

  void rehash(std::size_t size) {
    std::vector<slot_t> old;
    old.swap(slots_);
    slots_.resize(size);
    shift_ = 64;
    for (std::size_t s = size; s > 1; s >>= 1) --shift_;
    for (slot_t& slot : old) {
      if (!slot.conversion) continue;
      std::size_t at = home(slot.key);
      while (slots_[at].conversion) at = (at + 1) & mask();
      slots_[at] = std::move(slot);
    }
  }

  std::vector<slot_t> slots_;  // a power of two in size, at most half used
  std::size_t used_ = 0;
  unsigned shift_ = 64;
};

struct kept_store_t {
  kept_table_t conversions;
  uint32_t generation = 0;
};

kept_store_t& store() {
  static kept_store_t kept;
  // A reset of the loader globals starts another load, whose ids mean other types.
  if (kept.generation != loader_generation) {
    kept.conversions.clear();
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

const kept_conversion_t* FindKeptConversion(uint64_t key) { return store().conversions.find(key); }

void KeepConversion(uint64_t key, kept_conversion_t conversion) { store().conversions.keep(key, std::move(conversion)); }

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

void ForgetKeptConversions() { store().conversions.clear(); }

} // namespace DIA
