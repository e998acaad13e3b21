// The DbgHelp side of the types chooser: the empty-type test and the view's allocation.
#include "dbghelp/types_view.h"

#include <memory>
#include <new>

namespace ImageHlp {

bool typesview_t::is_empty(const typeinfoex_t& record) {
  switch (record.SymTag) {
  case SymTagUDT:
  case SymTagEnum:
    return record.ChildrenCount == 0;
  case SymTagTypedef: {
    if (record.TypeId == 0) return true;
    typeinfoex_t target;
    get_type_info_one(record.TypeId, target);
    return target.SymTag == SymTagNull;
  }
  default:
    return false;
  }
}

typesview_t* NewTypesView() {
  try {
    return std::make_unique<typesview_t>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace ImageHlp
