// The DbgHelp side of the types chooser: the empty-type test and the view's allocation.
#include "dbghelp/types_view.h"

#include <new>
#include <ostream>

#include "plugin/glue/message_stream.h"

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
  // Only the object's own allocation is answered here; a bad_alloc from inside its
  // construction goes on to the loader's handler.
  typesview_t* view = new (std::nothrow) typesview_t();
  if (!view) message_stream << "[PDB] " << "Failed to allocate new types container" << std::endl;
  return view;
}

} // namespace ImageHlp
