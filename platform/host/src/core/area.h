// Areas of the database registered by their own files.
//
// Each part of the host beyond the core (functions and frames, structures, enums, local
// types, xrefs, analysis, source lines, ...) is one file that defines an Area and one
// static instance of it:
//
//   namespace { class FunctionsArea final : public zelk::Area {
//     public: FunctionsArea() : Area("functions", 40) {}
//     void reset() override { ... }                      // empty for a new database
//     void dump_text(std::ostream& out) const override { ... }
//     void dump_json(zelk::JsonWriter& j) const override { ... }  // one JSON value
//   } g_functions; }
//
// The constructor registers the area; Database::reset() calls every reset() (in order),
// and the dump prints every area in order: the text under a heading, the JSON value under
// the area's key. item_removed() tells the area that an item went away (undefined), so
// that what it kept about the item can go too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "zelk/host_types.h"

namespace zelk {

class JsonWriter;

class ZELK_HOST_API Area {
 public:
  // key: the area's name in the dump (JSON key, text heading); order: dump position
  // (core areas use 0-99 in steps of 10: database 0, segments 10, names 20, items 30,
  // comments 50, nodes 90; others pick free numbers).
  Area(std::string key, int order);
  virtual ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  const std::string& key() const { return key_; }
  int order() const { return order_; }

  virtual void reset() = 0;
  virtual void dump_text(std::ostream& out) const {}
  // Writes exactly one JSON value (usually an object or array). Default: null.
  virtual void dump_json(JsonWriter& json) const;
  // Nothing to show: the dump leaves the area out.
  virtual bool dump_empty() const { return false; }
  virtual void item_removed(address_t head, address_size_t size) {}

 private:
  std::string key_;
  int order_;
};

// Every registered area, in dump order.
ZELK_HOST_API std::vector<Area*> registered_areas();

}  // namespace zelk
