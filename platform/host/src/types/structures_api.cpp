// The C entry points of structures and members (include/zelk/host_structs.h).
#include "core/guarded.h"
#include "database/structure_size.h"
#include "types/structures.h"
#include "types/type_string.h"

using namespace zelk::types;
using zelk::guarded;

namespace {

// A null pointer becomes the empty text, which means anonymous for a name and removal for a
// comment.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

extern "C" {

ZELK_HOST_API type_id_t host_add_struct(uint32_t index, const char* name, int is_union) {
  return guarded(NO_NODE, [&] { return structs().add(index, text(name), is_union != 0); });
}

ZELK_HOST_API host_struct_record_t* host_get_struct(type_id_t id) {
  // The pointer leads into the table's own slot, so what the caller writes there changes the
  // structure directly; host_save_struct then puts the union bit and the count right.
  Structure* s = structs().get(id);
  return s ? &s->rec : nullptr;
}

ZELK_HOST_API type_id_t host_struct_by_name(const char* name) {
  if (!name) return NO_NODE;
  return guarded(NO_NODE, [&] { return structs().by_name(name); });
}

ZELK_HOST_API const char* host_struct_name(type_id_t id) {
  const std::string* n = structs().name(id);
  return n ? n->c_str() : nullptr;
}

ZELK_HOST_API uint32_t host_struct_count(void) { return structs().count(); }

ZELK_HOST_API type_id_t host_struct_by_index(uint32_t index) { return structs().by_index(index); }

ZELK_HOST_API address_size_t host_struct_size(const host_struct_record_t* sptr) {
  Structure* s = structs().of(sptr);
  // An unknown record answers 0, just as an empty structure does, so 0 alone does not tell them
  // apart.
  if (!s) return 0;
  uint64_t size = structs().size(*s);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<address_size_t>(size);
}

ZELK_HOST_API bool host_save_struct(host_struct_record_t* sptr) {
  Structure* s = structs().of(sptr);
  if (!s) return false;
  structs().save(*s);
  return true;
}

ZELK_HOST_API bool host_delete_struct(host_struct_record_t* sptr) {
  Structure* s = structs().of(sptr);
  // The id is passed by value, so it outlives the slot that remove releases. sptr and the records
  // of its members must not be used afterwards.
  return s && guarded(false, [&] { return structs().remove(s->id()); });
}

ZELK_HOST_API bool host_set_struct_comment(type_id_t id, const char* text, int repeatable) {
  // Comments of structures and members share one table keyed by node id; this lookup keeps a
  // member's id from being used here.
  Structure* s = structs().get(id);
  if (!s) return false;
  return guarded(false, [&] {
    // The parameter hides the helper of the same name, hence the qualified call.
    structs().set_comment(s->id(), repeatable, ::text(text));
    return true;
  });
}

ZELK_HOST_API const char* host_get_struct_comment(type_id_t id, int repeatable) {
  Structure* s = structs().get(id);
  return s ? structs().comment(s->id(), repeatable) : nullptr;
}

ZELK_HOST_API int host_add_struct_member(host_struct_record_t* sptr, const char* name, address_t offset,
                                         item_flags_t flags, const host_operand_info_t* opinfo,
                                         address_size_t size) {
  Structure* s = structs().of(sptr);
  // A record the host does not know has its own code, distinct from the kMemberOther given to
  // guarded. The cast there makes the result an int, like that of add_member.
  if (!s) return kMemberBadStruct;
  return guarded(int(kMemberOther),
                 [&] { return structs().add_member(*s, text(name), offset, flags, opinfo, size); });
}

ZELK_HOST_API host_member_record_t* host_member_by_name(host_struct_record_t* sptr, const char* name) {
  Structure* s = structs().of(sptr);
  if (!s) return nullptr;
  // A null or empty name asks for the first anonymous member.
  Member* m = structs().member_by_name(*s, text(name));
  return m ? &m->rec : nullptr;
}

ZELK_HOST_API host_member_record_t* host_member_at_offset(host_struct_record_t* sptr, address_t offset) {
  Structure* s = structs().of(sptr);
  if (!s) return nullptr;
  // Any offset inside a member finds it, not only its start: a member at 8..12 answers for 8 to
  // 11.
  Member* m = structs().member_at(*s, offset);
  return m ? &m->rec : nullptr;
}

ZELK_HOST_API host_member_record_t* host_member_by_index(host_struct_record_t* sptr, uint32_t index) {
  Structure* s = structs().of(sptr);
  if (!s) return nullptr;
  Member* m = structs().member_by_index(*s, index);
  return m ? &m->rec : nullptr;
}

ZELK_HOST_API const char* host_member_name(const host_member_record_t* mptr) {
  Member* m = structs().member_of(mptr);
  // An anonymous member gives the empty text; nullptr means that the record is unknown.
  return m ? structs().member_name(*m) : nullptr;
}

ZELK_HOST_API bool host_set_member_name(host_struct_record_t* sptr, address_t offset, const char* name) {
  Structure* s = structs().of(sptr);
  // A null name makes the member anonymous. Setting the name it already bears succeeds, while one
  // borne by another member of the structure fails.
  return s && guarded(false, [&] { return structs().rename_member(*s, offset, text(name)); });
}

ZELK_HOST_API int host_delete_struct_members(host_struct_record_t* sptr, address_t start, address_t end) {
  Structure* s = structs().of(sptr);
  if (!s) return 0;
  // Only the start counts: deleting 4 to 12 leaves a member at 0..8 in place although it reaches
  // into the range. For a union both bounds are ordinals.
  return guarded(0, [&] { return structs().delete_members(*s, start, end); });
}

ZELK_HOST_API bool host_set_member_comment(host_member_record_t* mptr, const char* text, int repeatable) {
  Member* m = structs().member_of(mptr);
  if (!m) return false;
  return guarded(false, [&] {
    structs().set_comment(m->rec.id, repeatable, ::text(text));
    return true;
  });
}

ZELK_HOST_API const char* host_get_member_comment(const host_member_record_t* mptr, int repeatable) {
  Member* m = structs().member_of(mptr);
  return m ? structs().comment(m->rec.id, repeatable) : nullptr;
}

ZELK_HOST_API bool host_set_member_type(host_struct_record_t* sptr, host_member_record_t* mptr,
                                        const uint8_t* type, int flags) {
  Structure* s = structs().of(sptr);
  Structure* owner = nullptr;
  Member* m = structs().member_of(mptr, &owner);
  // Both records may be valid and still not belong together, so the owner noted in the member has
  // to be the structure passed in.
  if (!s || !m || owner != s) return false;
  return guarded(false, [&] { return structs().set_member_type(*s, *m, c_bytes(type)); });
}

ZELK_HOST_API const uint8_t* host_get_member_type(const host_member_record_t* mptr) {
  Member* m = structs().member_of(mptr);
  // Null both for an unknown record and for a member without a type. The bytes are the pool's, not
  // a copy for the caller to free.
  return m ? reinterpret_cast<const uint8_t*>(structs().member_type(*m)) : nullptr;
}

}

namespace {
// The size of a data item of a structure, asked by the byte entry points below.
address_size_t structure_size(type_id_t id) {
  // An id without a structure counts as 0 bytes.
  const host_struct_record_t* s = host_get_struct(id);
  return s ? host_struct_size(s) : 0;
}
// The comma expression runs the registration during static initialization, so the function is
// handed over without anyone calling into this code first.
const bool g_answering_sizes = (zelk::answer_structure_sizes(structure_size), true);
}  // namespace
