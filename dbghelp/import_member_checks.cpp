#include "dbghelp/import_member_checks.h"

#include <stdexcept>
#include <string>

#include "plugin/formatted_text.h"

namespace ImageHlp {

void refuse_bit_field_position(const typeinfoex_t& child) {
  if (child.BitPosition != 0)
    throw fmt_exception("cannot add bit field member due to Zelk limitation (BitPosition=%lu Length=%I64u)",
                        child.BitPosition, child.Length);
}

void fetch_member_type(const typeinfoex_t& child, typeinfoex_t& type_record, const char* what) {
  if (child.TypeId == 0 || !get_type_info_one(child.TypeId, type_record))
    throw std::logic_error(std::string("no type for member (") + what + ")");
}

} // namespace ImageHlp
