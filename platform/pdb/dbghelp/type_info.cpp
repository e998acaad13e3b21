/*
 * Answers type information requests about one symbol in two steps. type_info_answer reads the
 * symbol's properties into a neutral TypeInfoAnswer, and write_answer converts that into the bytes
 * the request's result has in memory. Both steps must be given the same request, since it decides
 * whether a number is written as 4 or 8 bytes. Child counts of types are remembered in the module,
 * so even a const Module is modified by a query.
 */
#include "dbghelp/type_info.h"

#include <algorithm>
#include <cstring>

#include "dbghelp/symbol_info.h"
#include "dbghelp/type_shape.h"
#include "win32/memory.h"
#include "win32/text.h"

namespace zelk::dbghelp {
namespace {

using pdb::Prop;

// Builds a bit set of symbol tags, bit t standing for tag t: tags({5, 7}) is 0xA0. The tags have
// to be below 64 to fit the mask.
constexpr uint64_t tags(std::initializer_list<int> list) {
  uint64_t mask = 0;
  for (int t : list) mask |= uint64_t{1} << t;
  return mask;
}

// The range test comes first because shifting a 64-bit value by 64 or more is undefined. A tag
// from 64 up is therefore refused even with any_tag.
bool tag_in(const pdb::Symbol& s, uint64_t mask) { return s.tag < 64 && ((mask >> s.tag) & 1); }

// The value of a property the symbol answers, for symbols of the given tags only.
bool property(const pdb::Symbol& s, Prop p, uint64_t mask, TypeInfoAnswer& out) {
  if (!tag_in(s, mask)) return false;
  auto v = s.number(p);
  if (!v) return false;
  out.n = *v;
  return true;
}

constexpr uint64_t any_tag = ~uint64_t{0};

}  // namespace

// Gives the number of bytes write_answer stores for a request, with 0 for those that have no
// fixed-size answer. A name counts as a pointer, since the text itself is allocated separately.
size_t answer_width(IMAGEHLP_SYMBOL_TYPE_INFO request) {
  switch (request) {
    case TI_GET_SYMNAME: return sizeof(WCHAR*);
    case TI_GET_LENGTH: case TI_GET_ADDRESS: case TI_GTIEX_REQS_VALID: return sizeof(ULONG64);
    case TI_GET_VALUE: return sizeof(VARIANT);
    case TI_FINDCHILDREN: case TI_IS_EQUIV_TO: case TI_IS_CLOSE_EQUIV_TO: return 0;
    // Leans on the order of the enumeration: requests up to TI_GET_IS_REFERENCE not listed above
    // are DWORDs, later ones are unknown and get 0.
    default: return request <= TI_GET_IS_REFERENCE ? sizeof(DWORD) : 0;
  }
}

// False means that this tag cannot have children here; a type that merely has none gives true with
// an empty list.
bool type_children(const Module& module, const pdb::Symbol& s, std::vector<uint32_t>& out) {
  out.clear();
  if (!tag_in(s, tags({pdb::tag_function, pdb::tag_udt, pdb::tag_enum, pdb::tag_function_type}))) return false;
  out = module.model->children(s.id, pdb::tag_null);
  // Friends carry no layout; leaving them out spares the callers a tag they cannot place.
  if (s.tag == pdb::tag_udt) {
    std::vector<uint32_t> friends = module.model->children(s.id, pdb::tag_friend);
    if (!friends.empty())
      std::erase_if(out, [&](uint32_t id) { return std::find(friends.begin(), friends.end(), id) != friends.end(); });
  }
  return true;
}

namespace {

// The number of children type_children lists; a type's is kept in the module.
bool children_count(const Module& module, const pdb::Symbol& s, uint64_t& out) {
  const bool is_type = s.tag == pdb::tag_udt || s.tag == pdb::tag_enum || s.tag == pdb::tag_function_type;
  // Functions are not remembered and are listed again on each request. For the three type tags a
  // hit avoids building the child list just to count it.
  if (is_type) {
    auto known = module.type_child_counts.find(s.id);
    if (known != module.type_child_counts.end()) {
      out = known->second;
      return true;
    }
  }
  std::vector<uint32_t> children;
  if (!type_children(module, s, children)) return false;
  // Counting the filtered list keeps the count equal to what type_children returns, friends left
  // out, so a caller can size its buffer by it.
  out = children.size();
  if (is_type) module.type_child_counts.emplace(s.id, static_cast<uint32_t>(children.size()));
  return true;
}

}  // namespace

bool type_info_answer(const Module& module, const pdb::Symbol& s, IMAGEHLP_SYMBOL_TYPE_INFO request,
                      TypeInfoAnswer& out) {
  // Clears what an earlier request left in the answer. Only the name and value cases below set a
  // kind; the others fill in n alone.
  out = TypeInfoAnswer{};
  if (s.id == 0) return false;
  switch (request) {
    case TI_GET_SYMTAG:
      out.n = s.tag;
      return true;
    case TI_GET_SYMINDEX:
      out.n = s.id;
      return true;
    case TI_GET_SYMNAME: {
      const std::string* name = s.text(Prop::name);
      if (!name || name->empty()) return false;
      out.kind = TypeInfoAnswer::name;
      // The option is read on every request, so a changed mask shows at once. Only public symbols
      // are undecorated; other names are returned as stored.
      out.text = s.tag == pdb::tag_public_symbol && (options() & SYMOPT_UNDNAME) ? public_display_name(*name) : *name;
      return true;
    }
    case TI_GET_LENGTH:
      if (property(s, Prop::length, tags({5, 6, 7, 11, 12, 14, 15, 16, 18, 27}), out)) return true;
      // A data symbol's length is its type's (a bit field's is its width, given above).
      if (s.tag == pdb::tag_data && s.type_id && s.answers(Prop::typeId)) {
        // Succeeds even when the type's size is 0, so a zero length here is an answer and not a
        // failure.
        out.n = type_shape(module, s.type_id).size;
        return true;
      }
      return false;
    case TI_GET_TYPE:
    case TI_GET_TYPEID:
      // n first holds the type id as recorded, which is then replaced by the id of the type
      // without its modifiers.
      if (!property(s, Prop::typeId, any_tag, out)) return false;
      out.n = type_shape(module, static_cast<uint32_t>(out.n)).reported;
      return true;
    case TI_GET_BASETYPE:
      return property(s, Prop::baseType, tags({12, 16}), out);
    case TI_GET_ARRAYINDEXTYPEID:
      return property(s, Prop::arrayIndexTypeId, tags({15}), out);
    case TI_GET_DATAKIND:
      return property(s, Prop::dataKind, tags({7}), out);
    case TI_GET_ADDRESSOFFSET:
      return property(s, Prop::addressOffset, any_tag, out);
    case TI_GET_OFFSET:
      // This tag is answered with offset 0 without asking for the property, which the tag list
      // below would refuse.
      if (s.tag == pdb::tag_vtable) {
        out.n = 0;
        return true;
      }
      if (!property(s, Prop::offset, tags({7, 18}), out)) return false;
      // Keeps the low 32 bits and clears the rest, so a negative offset reads correctly as a
      // signed DWORD: -8 becomes 0xFFFFFFF8 instead of a sign-extended 64-bit value.
      out.n = static_cast<uint32_t>(static_cast<int32_t>(out.n));
      return true;
    case TI_GET_VALUE:
      if (s.tag != pdb::tag_data || !s.answers(Prop::value)) return false;
      out.kind = TypeInfoAnswer::value;
      out.constant = s.value;
      return true;
    case TI_GET_COUNT:
      return property(s, Prop::count, tags({13, 15, 24}), out);
    case TI_GET_CHILDRENCOUNT:
      return children_count(module, s, out.n);
    case TI_GET_BITPOSITION:
      return property(s, Prop::bitPosition, tags({7}), out);
    case TI_GET_VIRTUALBASECLASS:
      return property(s, Prop::virtualBaseClass, tags({18}), out);
    case TI_GET_VIRTUALTABLESHAPEID:
      return property(s, Prop::virtualTableShapeId, tags({11}), out);
    case TI_GET_VIRTUALBASEPOINTEROFFSET:
      return property(s, Prop::virtualBasePointerOffset, tags({18}), out);
    case TI_GET_CLASSPARENTID:
      return property(s, Prop::classParentId, tags({5, 7, 11, 12, 13, 17, 18, 25, 27}), out);
    case TI_GET_NESTED:
      return property(s, Prop::nested, tags({11, 12}), out);
    case TI_GET_LEXICALPARENT:
      return property(s, Prop::lexicalParentId, any_tag, out);
    case TI_GET_ADDRESS:
      if (!property(s, Prop::relativeVirtualAddress, any_tag, out)) return false;
      // The PDB stores addresses relative to the image: 0x1000 in a module loaded at 0x140000000
      // gives 0x140001000.
      out.n += module.base;
      return true;
    case TI_GET_THISADJUST:
      if (!property(s, Prop::thisAdjust, tags({13}), out)) return false;
      out.n = static_cast<uint32_t>(static_cast<int32_t>(out.n));
      return true;
    case TI_GET_UDTKIND:
      return property(s, Prop::udtKind, tags({11, 18}), out);
    case TI_GET_CALLING_CONVENTION:
      return property(s, Prop::callingConvention, tags({13}), out);
    case TI_GET_VIRTUALBASEOFFSET:
      return property(s, Prop::virtualBaseOffset, any_tag, out);
    case TI_GET_VIRTUALBASEDISPINDEX:
      return property(s, Prop::virtualBaseDispIndex, tags({18}), out);
    case TI_GET_IS_REFERENCE:
      return property(s, Prop::reference, tags({14}), out);
    default:
      return false;
  }
}

bool write_answer(IMAGEHLP_SYMBOL_TYPE_INFO request, const TypeInfoAnswer& answer, void* out) {
  switch (answer.kind) {
    case TypeInfoAnswer::name: {
      std::u16string wide = win32::utf16_from_utf8(answer.text);
      // The text is a LocalAlloc block that passes to the receiver, who releases it with
      // LocalFree. The extra unit holds the terminator. If the allocation fails, out is left
      // untouched.
      auto* text = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(char16_t)));
      if (!text) return false;
      std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
      // Stores the pointer, not the characters. memcpy is used for this and the other results
      // because out is untyped and need not be aligned.
      std::memcpy(out, &text, sizeof text);
      return true;
    }
    case TypeInfoAnswer::value: {
      VARIANT v;
      VariantInit(&v);
      const pdb::Constant& c = answer.constant;
      // The constant's width and signedness choose the VARIANT type, and the bits are cut to that
      // width: signed with 1 byte and bits 0xFF gives VT_I1 holding -1.
      switch (c.bytes) {
        case 1:
          v.vt = c.is_signed ? VT_I1 : VT_UI1;
          if (c.is_signed) v.cVal = static_cast<CHAR>(c.bits);
          else v.bVal = static_cast<BYTE>(c.bits);
          break;
        case 2:
          v.vt = c.is_signed ? VT_I2 : VT_UI2;
          if (c.is_signed) v.iVal = static_cast<SHORT>(c.bits);
          else v.uiVal = static_cast<USHORT>(c.bits);
          break;
        case 8:
          v.vt = c.is_signed ? VT_I8 : VT_UI8;
          // The members share storage, so writing the unsigned one also sets the signed value bit
          // for bit.
          v.ullVal = c.bits;
          break;
        // Widths other than 1, 2 and 8 are written as 32 bits.
        default:
          v.vt = c.is_signed ? VT_I4 : VT_UI4;
          v.ulVal = static_cast<ULONG>(c.bits);
          break;
      }
      std::memcpy(out, &v, sizeof v);
      return true;
    }
    case TypeInfoAnswer::number:
      break;
  }
  // TI_GET_LENGTH fills 8 bytes, TI_GET_SYMTAG only 4; writing 8 for the latter would run past the
  // caller's DWORD.
  if (answer_width(request) == sizeof(ULONG64)) {
    ULONG64 n = answer.n;
    std::memcpy(out, &n, sizeof n);
  } else {
    DWORD n = static_cast<DWORD>(answer.n);
    std::memcpy(out, &n, sizeof n);
  }
  return true;
}

}  // namespace zelk::dbghelp
