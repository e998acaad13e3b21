/*
 * Answers the back-end's type queries from a table of records that a test builds. The constructor
 * saves the two bound entry points and puts local functions in their place, and the destructor
 * restores them. Those functions reach the table through one file-wide pointer, so one object may
 * be alive at a time. The builders all store through the two add functions, and those that copy
 * from another record, such as base_class and enumeration, need it in the table already.
 */
#include "fake_type_info.h"

#include <cstring>
#include <stdexcept>

#include "win32/memory.h"

namespace dbghelp_test {

namespace {

// Not owned. The queries use it without a null check, which holds because they are bound only
// between constructor and destructor.
fake_type_info* current = nullptr;

// The integer answer to one request, if the record has one.
std::optional<uint64_t> integer_answer(const fake_type& type, ULONG id, uint32_t kind) {
  // The index wins over any stored answer, and a stored child count wins over the real number of
  // children, so a record can claim children it does not list. No value means the request stays
  // unanswered.
  if (kind == TI_GET_SYMINDEX) return id;
  auto answer = type.answers.find(kind);
  if (answer != type.answers.end()) return answer->second;
  if (kind == TI_GET_CHILDRENCOUNT && !type.children.empty()) return type.children.size();
  return std::nullopt;
}

// Fills one row per known id and leaves no gap for unknown ones: asked for 1, 99 and 3 with 99
// missing, it writes rows 0 and 1, counts two matches and answers FALSE. The caller tells the rows
// apart by TI_GET_SYMINDEX.
BOOL fake_get_type_info_ex(HANDLE, DWORD64, PIMAGEHLP_GET_TYPE_INFO_PARAMS params) {
  fake_type_info& fake = *current;
  ++fake.queries;
  // Copied before the counts change, so a test sees the block as the caller passed it.
  fake.last_block = *params;
  auto* rows = static_cast<uint8_t*>(params->Buffer);
  for (ULONG i = 0; i < params->NumIds; ++i) {
    auto found = fake.types.find(params->TypeIds[i]);
    if (found == fake.types.end()) continue;
    ++params->EntriesMatched;
    // The match is counted before this check: with room for two rows and three known ids, the
    // block ends with three matched and two filled.
    if (params->EntriesFilled * params->ReqStride >= params->BufferSize) break;
    if (fake.throw_after >= 0 && params->EntriesFilled == static_cast<ULONG>(fake.throw_after))
      throw std::runtime_error("fault inside the query");
    uint8_t* row = rows + params->EntriesFilled * params->ReqStride;
    const fake_type& type = found->second;
    uint64_t mask = 0;
    int mask_request = -1;
    // A request that cannot be answered is skipped, which leaves its bytes in the row untouched
    // and its mask bit clear.
    for (ULONG k = 0; k < params->NumReqs; ++k) {
      uint8_t* out = row + params->ReqOffsets[k];
      const ULONG size = params->ReqSizes[k];
      const uint32_t kind = params->ReqKinds[k];
      if (kind == TI_GTIEX_REQS_VALID) {
        // Only the position is kept here, since the mask is complete once the other requests have
        // been handled.
        mask_request = static_cast<int>(k);
        continue;
      }
      if (kind == TI_GET_SYMNAME) {
        if (!type.name || size != sizeof(WCHAR*)) continue;
        const size_t bytes = (type.name->size() + 1) * sizeof(WCHAR);
        // Allocated anew for each query, as DbgHelp does, so the receiver has to release it with
        // LocalFree. The size includes the terminator: "Klass" takes (5 + 1) * 2 = 12 bytes.
        auto* name = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, bytes));
        std::memcpy(name, type.name->c_str(), bytes);
        std::memcpy(out, &name, sizeof name);
      } else if (kind == TI_GET_VALUE) {
        if (type.value_type == VT_EMPTY || size != sizeof(VARIANT)) continue;
        VARIANT v{};
        v.vt = type.value_type;
        v.llVal = type.value;
        std::memcpy(out, &v, sizeof v);
      } else {
        const std::optional<uint64_t> value = integer_answer(type, found->first, kind);
        if (!value || size > sizeof *value) continue;
        // Copies the low bytes on a little-endian machine: 0x104 asked for in one byte arrives as
        // 0x04. Requests wider than eight bytes were refused above.
        std::memcpy(out, &*value, size);
      }
      mask |= 1ull << k;
    }
    // The mask also marks its own request. For mask, name and length asked of a nameless record
    // with a length, bits 0 and 2 are set, giving 5.
    if (mask_request >= 0 && params->ReqSizes[mask_request] == sizeof mask) {
      mask |= 1ull << mask_request;
      std::memcpy(row + params->ReqOffsets[mask_request], &mask, sizeof mask);
    }
    ++params->EntriesFilled;
  }
  return params->EntriesMatched == params->NumIds;
}

BOOL fake_get_type_info(HANDLE, DWORD64, ULONG id, IMAGEHLP_SYMBOL_TYPE_INFO request, PVOID info) {
  fake_type_info& fake = *current;
  auto found = fake.types.find(id);
  if (found == fake.types.end() || request != TI_FINDCHILDREN || found->second.children.empty() ||
      found->second.children_fail)
    return FALSE;
  auto* block = static_cast<TI_FINDCHILDREN_PARAMS*>(info);
  // The ids follow the two leading ULONGs, Count and Start.
  ULONG* ids = reinterpret_cast<ULONG*>(block) + 2;
  const std::vector<ULONG>& children = found->second.children;
  ULONG n = 0;
  // Bounded by the room and by what is left: with five children, Start 3 and Count 4, two ids are
  // written.
  for (; n < block->Count && block->Start + n < children.size(); ++n) ids[n] = children[block->Start + n];
  block->Count = fake.reported_child_count ? fake.reported_child_count : n;
  return TRUE;
}

} // namespace

fake_type_info::fake_type_info() : saved_ex(ImageHlp::pSymGetTypeInfoEx), saved(ImageHlp::pSymGetTypeInfo) {
  current = this;
  ImageHlp::pSymGetTypeInfoEx = &fake_get_type_info_ex;
  ImageHlp::pSymGetTypeInfo = &fake_get_type_info;
}

fake_type_info::~fake_type_info() {
  ImageHlp::pSymGetTypeInfoEx = saved_ex;
  ImageHlp::pSymGetTypeInfo = saved;
  current = nullptr;
}

fake_type& fake_type_info::add(ULONG id, std::map<uint32_t, uint64_t> answers, const char16_t* name) {
  // An id already in use keeps its record: the answers are replaced, but children, value and,
  // without a new name, the old name stay. The reference remains good as records are added, since
  // map nodes do not move.
  fake_type& type = types[id];
  type.answers = std::move(answers);
  if (name) type.name = name;
  return type;
}

ULONG fake_type_info::add(const fake_type& type) {
  while (types.count(next)) ++next;
  types[next] = type;
  return next++;
}

fake_type& fake_type_info::base(ULONG id, uint32_t base_type, uint64_t length) {
  return add(id, {{TI_GET_SYMTAG, SymTagBaseType}, {TI_GET_BASETYPE, base_type}, {TI_GET_LENGTH, length}});
}

fake_type& fake_type_info::with_type(ULONG id, uint32_t tag, ULONG type_id, uint64_t length) {
  fake_type& type = add(id, {{TI_GET_SYMTAG, tag}, {TI_GET_TYPEID, type_id}});
  // Length 0 leaves the request unanswered, unlike named(), which stores a zero length as an
  // answer.
  if (length) type.answers[TI_GET_LENGTH] = length;
  return type;
}

fake_type& fake_type_info::named(ULONG id, uint32_t tag, const char16_t* name, uint64_t length, uint32_t children,
                                 ULONG parent) {
  // The child count is a bare number. No ids are stored, so TI_FINDCHILDREN answers FALSE for such
  // a record.
  fake_type& type = add(id, {{TI_GET_SYMTAG, tag}, {TI_GET_LENGTH, length}, {TI_GET_CHILDRENCOUNT, children}}, name);
  if (parent) type.answers[TI_GET_CLASSPARENTID] = parent;
  return type;
}

namespace {
fake_type tagged_type(DWORD tag, const std::u16string& name = u"") {
  fake_type t;
  t.set(TI_GET_SYMTAG, tag);
  if (!name.empty()) t.name = name;
  return t;
}
} // namespace

ULONG fake_type_info::base(DWORD base_type, ULONG64 length) {
  fake_type t = tagged_type(SymTagBaseType);
  t.set(TI_GET_BASETYPE, base_type).set(TI_GET_LENGTH, length);
  return add(t);
}

ULONG fake_type_info::pointer(ULONG target) {
  fake_type t = tagged_type(SymTagPointerType);
  t.set(TI_GET_TYPEID, target).set(TI_GET_LENGTH, 4);
  return add(t);
}

ULONG fake_type_info::arg(ULONG type) {
  fake_type t = tagged_type(SymTagFunctionArgType);
  t.set(TI_GET_TYPEID, type);
  return add(t);
}

ULONG fake_type_info::function(DWORD call_conv, ULONG result, std::vector<ULONG> arg_types) {
  fake_type t = tagged_type(SymTagFunctionType);
  t.set(TI_GET_CALLING_CONVENTION, call_conv).set(TI_GET_TYPEID, result);
  // Each argument gets a record of its own, filed before the function: two arguments on an unused
  // table take 0x100 and 0x101, the function 0x102.
  for (ULONG a : arg_types) t.children.push_back(arg(a));
  return add(t);
}

ULONG fake_type_info::named(DWORD tag, const std::u16string& name, ULONG64 length, DWORD udt_kind) {
  fake_type t = tagged_type(tag, name);
  t.set(TI_GET_LENGTH, length).set(TI_GET_UDTKIND, udt_kind);
  return add(t);
}

ULONG fake_type_info::tagged(DWORD tag, const std::u16string& name) { return add(tagged_type(tag, name)); }

ULONG fake_type_info::udt(const std::u16string& name, ULONG64 length, std::vector<ULONG> children, DWORD udt_kind) {
  fake_type t = tagged_type(SymTagUDT, name);
  t.set(TI_GET_LENGTH, length).set(TI_GET_UDTKIND, udt_kind);
  // The child count is not stored, as integer_answer takes it from this list. With an empty list
  // it stays unanswered.
  t.children = std::move(children);
  return add(t);
}

ULONG fake_type_info::member(const std::u16string& name, ULONG type, DWORD offset, ULONG64 length) {
  fake_type t = tagged_type(SymTagData, name);
  t.set(TI_GET_DATAKIND, 7).set(TI_GET_TYPEID, type).set(TI_GET_OFFSET, offset);
  // The type is looked up only when no length is given, and an unknown index then throws.
  t.set(TI_GET_LENGTH, length ? length : types.at(type).get(TI_GET_LENGTH));
  return add(t);
}

ULONG fake_type_info::bit_field(const std::u16string& name, ULONG type, DWORD offset, DWORD position, ULONG64 bits) {
  const ULONG id = member(name, type, offset, bits);
  // The record is already filed with the bit count as its length, so the position is added through
  // its id. Zero bits would take the type's whole length.
  types[id].set(TI_GET_BITPOSITION, position);
  return id;
}

ULONG fake_type_info::base_class(ULONG udt_index, DWORD offset, BOOL is_virtual) {
  const fake_type& udt = types.at(udt_index);
  fake_type t = tagged_type(SymTagBaseClass);
  // Name, length and kind are copied as they are now; later changes to the class do not reach this
  // record.
  t.name = udt.name;
  t.set(TI_GET_TYPEID, udt_index).set(TI_GET_OFFSET, offset).set(TI_GET_VIRTUALBASECLASS, is_virtual);
  t.set(TI_GET_LENGTH, udt.get(TI_GET_LENGTH)).set(TI_GET_UDTKIND, udt.get(TI_GET_UDTKIND));
  return add(t);
}

ULONG fake_type_info::enumeration(const std::u16string& name, ULONG underlying, std::vector<ULONG> children) {
  const fake_type& type = types.at(underlying);
  fake_type t = tagged_type(SymTagEnum, name);
  t.set(TI_GET_TYPEID, underlying).set(TI_GET_LENGTH, type.get(TI_GET_LENGTH));
  t.set(TI_GET_BASETYPE, type.get(TI_GET_BASETYPE));
  t.children = std::move(children);
  return add(t);
}

ULONG fake_type_info::constant(const std::u16string& name, LONGLONG value, VARTYPE type) {
  fake_type t = tagged_type(SymTagData, name);
  t.set(TI_GET_DATAKIND, 9).with_value(value, type);
  return add(t);
}

ImageHlp::typeinfoex_t fake_type_info::record(ULONG id) {
  ImageHlp::typeinfoex_t r;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failure the caller still gets a record.
  EXPECT_TRUE(get_type_info_one(id, r)) << id;
  return r;
}

} // namespace dbghelp_test
