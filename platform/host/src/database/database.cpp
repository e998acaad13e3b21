/*
 * Ties the core tables to the flag words of the address space and keeps the two in step. Names,
 * comments and extra lines go into their table first, then the matching flag bit is set or
 * cleared, so code that walks flags need not search the tables. A reset empties the core, writes
 * the default records and makes the root node before the registered areas are reset.
 */
#include "database/database.h"

#include <cstring>

#include "zelk/host_nodes.h"

namespace zelk {

namespace detail {

std::atomic<Database*> made_db{nullptr};

// The static is constructed once even if threads race here. The release store pairs with the
// acquire load in db(), so a thread that sees the pointer also sees the constructed object.
Database& make_db() {
  static Database instance;
  made_db.store(&instance, std::memory_order_release);
  return instance;
}

}  // namespace detail

void Database::reset() {
  space_.clear();
  nodes_.clear();
  names_.clear();
  ++name_generation_;
  comments_.clear();
  segments_.clear();
  entries_.clear();

  host_processor_record_t& p = processor();
  std::memset(&p, 0, sizeof p);
  p.version = kHostInterfaceVersion;
  p.id = kProcessorX86;
  p.tbyte_size = kTbyteSize;

  host_database_info_t& d = info();
  std::memset(&d, 0, sizeof d);
  d.min_address = NO_ADDRESS;
  d.demangler_options = kDemanglerOptions;
  d.compiler_model = kCompilerModel;
  d.int_size = kIntSize;

  host_root_node = nodes_.find_or_create(kRootNodeName);

  for (Area* area : registered_areas()) area->reset();
}

SetName Database::set_name(address_t ea, std::string_view name) {
  // Counted before the outcome is known: a refused name costs readers a needless refresh, never a
  // stale answer.
  ++name_generation_;
  if (name.empty()) {
    names_.remove(ea);
    space_.clear_bits(ea, HOST_FF_NAME);
    return SetName::ok;
  }
  SetName r = names_.set(ea, name);
  if (r == SetName::ok) space_.set_bits(ea, HOST_FF_NAME);
  return r;
}

void Database::set_comment(address_t ea, std::string text, bool repeatable) {
  comments_.set_comment(ea, std::move(text), repeatable);
  // Asks the table, not the text: emptying one kind of comment must not drop the flag while the
  // other remains.
  if (comments_.has_comment(ea)) space_.set_bits(ea, HOST_FF_COMMENT);
  else space_.clear_bits(ea, HOST_FF_COMMENT);
}

void Database::add_extra_line(address_t ea, std::string_view line, bool before) {
  comments_.add_line(ea, line, before);
  space_.set_bits(ea, HOST_FF_LINE);
}

SegmentTable::Entry* Database::add_segment(address_t start, address_t end, std::string name,
                                           std::string sclass, uint8_t type) {
  host_segment_record_t rec{};
  rec.start = start;
  rec.end = end;
  rec.type = type;
  SegmentTable::Entry* e = segments_.add(rec, SegmentExtra{std::move(name), std::move(sclass)});
  if (!e) return nullptr;
  // The count already includes this segment, so the first gets 0 and the third 2.
  e->record.name_id = segments_.count() - 1;
  space_.enable(start, end);
  if (auto lo = space_.min_address()) info().min_address = *lo;
  return e;
}

void Database::undefine(address_t ea, uint64_t size) {
  // The items are already gone from the space when the areas hear of them, so each area gets the
  // head and length passed along.
  auto removed = space_.undefine(ea, size);
  if (removed.empty()) return;
  auto areas = registered_areas();
  for (auto [head, len] : removed)
    for (Area* area : areas) area->item_removed(head, len);
}

void Database::set_input_path(std::string_view path) { nodes_.set_value(root_node(), path); }

std::string Database::input_path() const {
  const std::string* v = nodes_.value(host_root_node);
  return v ? *v : std::string();
}

node_id_t Database::root_node() const { return host_root_node; }

host_processor_record_t& Database::processor() { return host_processor; }
host_database_info_t& Database::info() { return host_database_info; }

}  // namespace zelk
