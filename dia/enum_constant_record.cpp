/*
 * Tests tag, location and data kind in that order and throws at the first mismatch, with the name
 * of the value found as the text.
 */
#include "dia/enum_constant_record.h"

#include "plugin/glue/formatted_text.h"

namespace DIA {

void CheckEnumConstant(const DiaSymbol& constant) {
  if (constant.symTag != SymTagData) throw fmt_exception("SymTag=%s", constant.symtag_name().c_str());
  if (constant.locationType != LocIsConstant)
    throw fmt_exception("Location=%s", constant.location_type_name().c_str());
  if (constant.dataKind != DataIsConstant) throw fmt_exception("DatKind=%s", constant.data_kind_name().c_str());
}

} // namespace DIA
