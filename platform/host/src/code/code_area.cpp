// The code part of the database as an area: cross references, the analysis queues and the
// user-defined SP changes; reset with the database, and the dump of the references.
#include "code/auto_analysis.h"
#include "code/function_table.h"
#include "code/jump_tables.h"
#include "code/noreturn_calls.h"
#include "code/settled_code.h"
#include "code/stack_analysis.h"
#include "code/stack_helpers.h"
#include "code/xref_table.h"
#include "core/area.h"
#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"

namespace zelk::code {

namespace {

// The area holds no data of its own: its methods reach the module's shared tables through accessor
// functions, so a reset has to clear each one in turn. Both dumps walk the same reference table
// and share the type names, with unlisted types shown as "other".
const char* xref_type_name(uint8_t type) {
  switch (type) {
    case HOST_XREF_CALL: return "call";
    case HOST_XREF_JUMP: return "jump";
    case HOST_XREF_OFFSET: return "offset";
    case HOST_XREF_READ: return "read";
    case HOST_XREF_WRITE: return "write";
    default: return "other";
  }
}

std::string name_or_empty(address_t ea) {
  const std::string* n = db().name(ea);
  return n ? *n : std::string();
}

class CodeArea final : public Area {
 public:
  CodeArea() : Area("xrefs", 44) {}

  void reset() override {
    xrefs().clear();
    analysis().clear();
    user_sp_changes().clear();
    clear_callee_models();
    settled_code().clear();
    forget_noreturn_bodies();
    jump_tables().clear();
  }

  void item_removed(address_t head, address_size_t size) override {
    // A settled instruction relies on its successors being code, so marks on those flowing into
    // the removed range must go. The end is computed in 64 bits: head 0xFFFFFFF0 with size 0x10
    // ends at 0x100000000 instead of wrapping to 0.
    settled_code().forget_flow_into(head, uint64_t(head) + size);
    xrefs().remove_from_range(head, uint64_t(head) + size);
  }

  // References alone decide this; pending analysis or SP changes do not count.
  bool dump_empty() const override { return xrefs().empty(); }

  void dump_text(std::ostream& out) const override {
    for (const Xref& x : xrefs().all()) {
      std::string to_name = name_or_empty(x.to);
      out << "  " << hex8(x.from) << " -> " << hex8(x.to) << "  " << xref_type_name(x.type);
      if (x.user) out << " (user)";
      if (!to_name.empty()) out << "  " << to_name;
      out << "\n";
    }
  }

  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    // Unlike the text dump, the user flag is written for every reference and the target's name is
    // left out.
    for (const Xref& x : xrefs().all())
      j.begin_object()
          .field("from", x.from)
          .field("to", x.to)
          .field("type", xref_type_name(x.type))
          .field("user", x.user)
          .end_object();
    j.end_array();
  }
} g_code_area;

}  // namespace

}  // namespace zelk::code
