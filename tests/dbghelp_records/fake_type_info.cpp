/*
 * Turns a table of type ids into answers laid out the way DbgHelp writes them, so record code can
 * run without symbols. Constructing the object redirects two entry pointers to free functions
 * here, which reach the table through a shared pointer to the live object; destruction restores
 * both. Tests fill the table first, and a query then copies each known answer to the offset named
 * in the caller's request block. Only one object may be live at a time, because they share that
 * pointer.
 */
#include "fake_type_info.h"

#include <cstring>
#include <stdexcept>

#include "win32/memory.h"

namespace records_test {

namespace {

fake_type_info* current = nullptr;

BOOL fake_get_type_info_ex(HANDLE, DWORD64, PIMAGEHLP_GET_TYPE_INFO_PARAMS params) {
  fake_type_info& fake = *current;
  ++fake.queries;
  // Copied before the counters change, so tests see the block as the caller passed it.
  fake.last_block = *params;
  auto* rows = static_cast<uint8_t*>(params->Buffer);
  for (ULONG i = 0; i < params->NumIds; ++i) {
    auto found = fake.types.find(params->TypeIds[i]);
    // An unknown id leaves no gap: ids 1, 99, 2 fill rows 0 and 1.
    if (found == fake.types.end()) continue;
    ++params->EntriesMatched;
    // Stops before a row that would start past the buffer: with stride 100 and size 200, the third
    // match stops at 200 >= 200. It has already been counted as matched.
    if (params->EntriesFilled * params->ReqStride >= params->BufferSize) break;
    // Thrown before the row is touched, so throw_after = 1 leaves one complete row and
    // EntriesFilled at 1.
    if (fake.throw_after >= 0 && params->EntriesFilled == static_cast<ULONG>(fake.throw_after))
      throw std::runtime_error("fault inside the query");
    uint8_t* row = rows + params->EntriesFilled * params->ReqStride;
    const fake_type& type = found->second;
    uint64_t mask = 0;
    int mask_request = -1;
    for (ULONG k = 0; k < params->NumReqs; ++k) {
      uint8_t* out = row + params->ReqOffsets[k];
      const ULONG size = params->ReqSizes[k];
      const uint32_t kind = params->ReqKinds[k];
      if (kind == TI_GTIEX_REQS_VALID) {
        // The mask is written after the loop, once it is known which other requests were answered.
        mask_request = static_cast<int>(k);
        continue;
      }
      if (kind == TI_GET_SYMNAME) {
        if (!type.name || size != sizeof(WCHAR*)) continue;
        const size_t bytes = (type.name->size() + 1) * sizeof(WCHAR);
        // Each answer gets its own block, which the receiving record then owns.
        auto* name = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, bytes));
        std::memcpy(name, type.name->c_str(), bytes);
        std::memcpy(out, &name, sizeof name);
      } else if (kind == TI_GET_VALUE) {
        if (!type.value || size != sizeof(VARIANT)) continue;
        VARIANT v{};
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(*type.value);
        std::memcpy(out, &v, sizeof v);
      } else {
        uint64_t value;
        if (kind == TI_GET_SYMINDEX) {
          value = found->first;
        } else {
          auto answer = type.answers.find(kind);
          if (answer == type.answers.end()) continue;
          value = answer->second;
        }
        if (size > sizeof value) continue;
        // Copies the low bytes of the value, so a four-byte field gets the lower half.
        std::memcpy(out, &value, size);
      }
      // Bits follow the position in the caller's request list, not the request kind.
      mask |= 1ull << k;
    }
    if (mask_request >= 0 && params->ReqSizes[mask_request] == sizeof mask) {
      mask |= 1ull << mask_request;
      std::memcpy(row + params->ReqOffsets[mask_request], &mask, sizeof mask);
    }
    ++params->EntriesFilled;
  }
  // One unknown id makes the result FALSE even though rows for the known ids were filled.
  return params->EntriesMatched == params->NumIds;
}

BOOL fake_get_type_info(HANDLE, DWORD64, ULONG id, IMAGEHLP_SYMBOL_TYPE_INFO request, PVOID info) {
  fake_type_info& fake = *current;
  auto found = fake.types.find(id);
  if (found == fake.types.end() || request != TI_FINDCHILDREN || found->second.children.empty()) return FALSE;
  auto* block = static_cast<TI_FINDCHILDREN_PARAMS*>(info);
  // The child ids start after the two ULONGs Count and Start.
  ULONG* ids = reinterpret_cast<ULONG*>(block) + 2;
  const std::vector<ULONG>& children = found->second.children;
  ULONG n = 0;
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
  // Adding an id again replaces its answers but keeps its children, its value and, if none is
  // given, its name.
  fake_type& type = types[id];
  type.answers = std::move(answers);
  if (name) type.name = name;
  return type;
}

fake_type& fake_type_info::base(ULONG id, uint32_t base_type, uint64_t length) {
  return add(id, {{TI_GET_SYMTAG, SymTagBaseType}, {TI_GET_BASETYPE, base_type}, {TI_GET_LENGTH, length}});
}

fake_type& fake_type_info::with_type(ULONG id, uint32_t tag, ULONG type_id, uint64_t length) {
  fake_type& type = add(id, {{TI_GET_SYMTAG, tag}, {TI_GET_TYPEID, type_id}});
  // A zero length stays unanswered here, while named answers length and child count even when they
  // are 0.
  if (length) type.answers[TI_GET_LENGTH] = length;
  return type;
}

fake_type& fake_type_info::named(ULONG id, uint32_t tag, const char16_t* name, uint64_t length, uint32_t children,
                                 ULONG parent) {
  fake_type& type = add(id, {{TI_GET_SYMTAG, tag}, {TI_GET_LENGTH, length}, {TI_GET_CHILDRENCOUNT, children}}, name);
  if (parent) type.answers[TI_GET_CLASSPARENTID] = parent;
  return type;
}

} // namespace records_test
