// The structures section of the dump, and the text of one structure (frames use it too).
#include <cstdio>

#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "types/enums.h"
#include "types/structures.h"
#include "types/type_printer.h"

namespace zelk::types {

namespace {

// Index used with tag 'S' on a member's own node to fetch its field names. Reading at another
// index finds none, and parameters then print unnamed.
constexpr uint32_t kFieldNamesIndex = 0x3001;

// Keeps the sign in front: -8 gives a minus and the hex of 8, where a plain cast to unsigned would
// give a 64-bit number starting with a run of f digits.
std::string signed_hex(int64_t v) {
  return v < 0 ? "-" + hex0x(static_cast<uint64_t>(-v)) : hex0x(static_cast<uint64_t>(v));
}

// The fallback carries the id in eight hex digits, so two unnamed items stay distinct: id 0x2A
// with "anonymous" gives anonymous_0000002A.
std::string id_name(const std::string* name, type_id_t id, const char* what) {
  if (name) return *name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s_%08X", what, id);
  return buf;
}

std::string struct_title(const Structure& s) {
  return std::string(s.is_union() ? "union " : "struct ") +
         id_name(structs().name(s.id()), s.id(), "anonymous");
}

}  // namespace

// Prefers the member's stored type string. If there is none, or print_declaration rejects it or
// its field names, the text is put together from the data flags instead, so a malformed type still
// yields a line.
std::string StructTable::member_declaration(const Member& m) const {
  const std::string_view name = pool_.text(m.name);
  // The typing holds a pool id plus one, so that 0 can mean no type; hence the type_id - 1 below.
  if (const uint32_t type_id = typing(m).type) {
    const std::string* fields = db().nodes().get(m.rec.id, kFieldNamesIndex, 'S');
    // Going through c_str() ends the view at the first NUL, so a terminator stored with the value
    // is not parsed as field names.
    std::string_view f = fields ? std::string_view(fields->c_str()) : std::string_view();
    const std::string_view type = pool_.text(type_id - 1);
    auto d = print_declaration({reinterpret_cast<const uint8_t*>(type.data()), type.size()},
                               name, {reinterpret_cast<const uint8_t*>(f.data()), f.size()});
    if (d) return *d;
  }
  // No type: what the data flags say.
  item_flags_t flags = m.rec.flag;
  const std::optional<host_operand_info_t> info = member_opinfo(m);
  // Points into info, which must stay alive as long as opinfo is used.
  const host_operand_info_t* opinfo = info ? &*info : nullptr;
  // Width is taken from bit 28 up and representation from bits 20 to 23: flags 0x20500400 give
  // width 2 and representation 5.
  uint32_t width = flags >> 28, repr = (flags >> 20) & 0xF;
  std::string word;
  switch (width) {
    case HOST_DT_BYTE: word = repr == HOST_REPR_CHAR ? "char" : "_BYTE"; break;
    case HOST_DT_WORD: word = "_WORD"; break;
    case HOST_DT_DWORD: word = repr == HOST_REPR_OFFSET ? "void *" : "_DWORD"; break;
    case HOST_DT_QWORD: word = "_QWORD"; break;
    case HOST_DT_TBYTE: word = "_TBYTE"; break;
    case HOST_DT_STRING: word = opinfo && opinfo->string_type == 3 ? "wchar_t" : "char"; break;
    case HOST_DT_STRUCT:
      word = "struct " + id_name(opinfo ? structs().name(opinfo->tid) : nullptr,
                                 opinfo ? opinfo->tid : NO_NODE, "struct");
      break;
    case HOST_DT_OWORD: word = "_OWORD"; break;
    case HOST_DT_FLOAT: word = "float"; break;
    case HOST_DT_DOUBLE: word = "double"; break;
    default: word = "_UNKNOWN"; break;
  }
  // An enum replaces the word chosen by width, but the element size below still comes from the
  // flags. A 16-byte member with 4-byte elements prints as an enum array of [4].
  if (repr == HOST_REPR_ENUM && opinfo)
    word = "enum " + id_name(enums().name(opinfo->ec.tid), opinfo->ec.tid, "enum");
  uint32_t size = m.size();
  // A string's element is one character, 2 bytes for wchar_t and 1 otherwise. An unknown element
  // size becomes 0, which suppresses the array suffix and guards the modulo below.
  uint32_t elem = width == HOST_DT_STRING ? (word == "wchar_t" ? 2 : 1)
                                          : element_size(flags, opinfo).value_or(0);
  std::string out = word;
  if (out.back() != '*' && !name.empty()) out += ' ';
  out += name;
  // The suffix appears only for a whole number of elements: 12 bytes of _DWORD give [3], while 10
  // bytes give no suffix.
  if (elem && size != elem && size % elem == 0) out += "[" + std::to_string(size / elem) + "]";
  return out;
}

// The bias is subtracted from each offset, so a caller can show members relative to a chosen
// origin: offset 8 with bias 0x10 prints as minus 8 in hex. The indent goes before the title and
// before each member line.
void StructTable::dump_structure(std::ostream& out, const Structure& s, std::string_view title,
                                 int64_t bias, std::string_view indent) const {
  out << indent << title << "  // id " << hex0x(s.id()) << ", size " << hex0x(size(s)) << ", props "
      << hex0x(s.rec.props);
  if (uint32_t c = comment_id(s.id(), 0)) out << ", comment \"" << pool_.text(c) << '"';
  if (uint32_t c = comment_id(s.id(), 1)) out << ", repeatable comment \"" << pool_.text(c) << '"';
  out << "\n";
  for (uint32_t i : s.members) {
    const Member* m = &member(i);
    // In a union start_offset serves as the member's ordinal, so it is printed as #n and the bias
    // does not apply.
    std::string where = s.is_union() ? "#" + std::to_string(m->rec.start_offset)
                                     : signed_hex(int64_t(m->rec.start_offset) - bias);
    char lead[48];
    // The minimum widths line up the declarations; a longer offset or size pushes its line to the
    // right, and snprintf keeps the result within lead.
    std::snprintf(lead, sizeof lead, "  %-10s %6s  ", where.c_str(), hex0x(m->size()).c_str());
    out << indent << lead << member_declaration(*m) << ";";
    if (uint32_t c = comment_id(m->rec.id, 0)) out << "  // " << pool_.text(c);
    if (uint32_t c = comment_id(m->rec.id, 1)) out << "  // (repeatable) " << pool_.text(c);
    out << "\n";
  }
}

void StructTable::dump_structure_json(JsonWriter& j, const Structure& s, int64_t bias) const {
  j.begin_object();
  j.field("id", s.id());
  // An unnamed structure gets a null name here, not the made-up anonymous_ name of the text dump.
  j.key("name").value(structs().name(s.id()) ? structs().name(s.id())->c_str() : nullptr);
  j.field("union", s.is_union());
  j.field("size", size(s));
  j.field("props", s.rec.props);
  j.field("comment", pool_.text(comment_id(s.id(), 0))).field("repeatable_comment", pool_.text(comment_id(s.id(), 1)));
  j.key("members").begin_array();
  for (uint32_t i : s.members) {
    const Member* m = &member(i);
    j.begin_object();
    j.field("id", m->rec.id).field("name", pool_.text(m->name));
    // The key tells a reader how to take the number: an ordinal is raw, an offset has the bias
    // removed and may be negative.
    if (s.is_union()) j.field("ordinal", m->rec.start_offset);
    else j.field("offset", int64_t(m->rec.start_offset) - bias);
    j.field("size", m->size()).field("flags", m->rec.flag);
    j.field("declaration", member_declaration(*m));
    j.key("type");
    // The raw type bytes go out as hex beside the readable declaration, because the declaration
    // may have come from the flags. Without a type the key is still written, as null, whereas
    // operand_info is left out when absent.
    if (const uint32_t type = typing(*m).type) j.value(hex_bytes(pool_.text(type - 1)));
    else j.null();
    if (const uint32_t opinfo = typing(*m).opinfo) j.field("operand_info", hex_bytes(pool_.text(opinfo - 1)));
    j.field("comment", pool_.text(comment_id(m->rec.id, 0))).field("repeatable_comment", pool_.text(comment_id(m->rec.id, 1)));
    j.end_object();
  }
  j.end_array();
  j.end_object();
}

// Follows order_, so the output order does not depend on how get() stores structures; an id that
// get() does not resolve is skipped.
void StructTable::dump_text(std::ostream& out) const {
  for (type_id_t id : order_)
    if (const Structure* s = get(id)) dump_structure(out, *s, struct_title(*s));
}

void StructTable::dump_json(JsonWriter& j) const {
  j.begin_array();
  for (type_id_t id : order_)
    if (const Structure* s = get(id)) dump_structure_json(j, *s);
  j.end_array();
}

}  // namespace zelk::types
