#include "core/area.h"

#include <algorithm>

#include "format/json_writer.h"

namespace zelk {

namespace {
// Function-local so that areas defined in any file can register during static
// initialisation, whatever the order of the files.
std::vector<Area*>& registry() {
  static std::vector<Area*> areas;
  return areas;
}
}  // namespace

Area::Area(std::string key, int order) : key_(std::move(key)), order_(order) {
  registry().push_back(this);
}

Area::~Area() { std::erase(registry(), this); }

void Area::dump_json(JsonWriter& json) const { json.null(); }

std::vector<Area*> registered_areas() {
  std::vector<Area*> out = registry();
  std::stable_sort(out.begin(), out.end(),
                   [](const Area* a, const Area* b) { return a->order() < b->order(); });
  return out;
}

}  // namespace zelk
