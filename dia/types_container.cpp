#include "dia/types_container.h"

namespace DIA {

bool CollectType(types_t& types, const DiaSymbol& record) {
  if (record.symIndexId == 0) return false;
  auto& by_name = types.get<0>();
  if (record.has_name() && !is_anonymous_name(record.name)) {
    const DiaSymbol::sort_by_name before;
    auto found = by_name.lower_bound(record);
    if (found != by_name.end() && !before(record, *found)) {
      // The later record of a type wins, at the place of the first. replace refuses a new id
      // that another stored record already has.
      return by_name.replace(found, record);
    }
  }
  return types.get<1>().push_back(record).second;
}

} // namespace DIA
