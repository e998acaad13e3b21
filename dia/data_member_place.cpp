#include "dia/data_member_place.h"

#include "dia/children.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"

namespace DIA {

data_member_place_t DataMemberPlace(const DiaSymbol& record) {
  switch (record.dataKind) {
  case DataIsGlobal: case DataIsStaticMember:
    return data_member_place_t::elsewhere;
  case DataIsMember:
    break;
  default:
    throw fmt_exception("unhandled member data kind(SymTagData): %s", record.data_kind_name().c_str());
  }
  switch (record.locationType) {
  case LocIsThisRel: return data_member_place_t::this_relative;
  case LocIsBitField: return data_member_place_t::bit_field;
  default:
    throw fmt_exception("unhandled member location type(SymTagData/DataIsMember): %s",
                        record.location_type_name().c_str());
  }
}

std::vector<uint32_t> LayoutMemberOffsets(const com_ptr_holder_t<IDiaSymbol>& udt) {
  std::vector<uint32_t> offsets;
  children_t children(udt, SymTagData);
  com_ptr_holder_t<IDiaSymbol> child;
  while (children.next(child)) {
    try {
      const DiaSymbol record(child);
      if (DataMemberPlace(record) != data_member_place_t::elsewhere)
        offsets.push_back(static_cast<uint32_t>(record.offset));
    } catch (...) {
      if (handling_fatal_exception()) throw;
    }
  }
  return offsets;
}

} // namespace DIA
