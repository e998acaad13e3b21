// The body of a DbgHelp enumeration's local-type-library form: value deltas and constant names.
#include <stdexcept>
#include <string>

#include "dbghelp/type_import.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/enum_constant_entry.h"
#include "dbwrite/pdb_enum_names.h"
#include "dbwrite/variant_int.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_typelib.h"

namespace ImageHlp {

// Both outputs are cleared before the checks, so a record that is no enumeration, or whose
// children cannot be had, returns -1 with them empty. An enumeration without constants returns 0,
// also with them empty. Otherwise the result counts the constants written, which may be fewer than
// ChildrenCount.
int32_t BuildEnumType(const typeinfoex_t& enum_rec, type_string_t& type, fields_string_t& fields) {
  type.clear();
  fields.clear();
  if (enum_rec.SymIndex == 0 || enum_rec.SymTag != SymTagEnum) return -1;
  if (enum_rec.ChildrenCount == 0) return 0;
  children_t children(enum_rec);
  if (!children) return -1;

  // Carried from one append to the next because values are stored as deltas: 5 then 7 go in as 5
  // and 2.
  uint32_t previous = 0;
  int32_t count = 0;
  for (uint32_t i = 0; i < children.count(); ++i) {
    try {
      const typeinfoex_t& constant = children[i];
      if (constant.SymIndex == 0) throw std::logic_error("SymIndex == 0");
      if (constant.DataKind != codeview::DataIsConstant)
        throw fmt_exception("DataKind=%s", data_kind_name(constant.DataKind).c_str());
      if (!constant.has_name()) throw std::logic_error("name is missing");
      append_enum_constant(type, fields, constant.display_name(),
                           static_cast<uint32_t>(variant_to_int64(constant.Value)), previous);
      ++count;
    } catch (...) {
      // A refused constant throws before its append, so it is dropped whole and the loop goes on.
      if (handling_fatal_exception()) throw;
    }
  }
  return count;
}

} // namespace ImageHlp
