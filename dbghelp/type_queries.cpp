// Data flags, operand information and size of a DbgHelp type, walking the type chain down
// TypeId until a record answers.
#include "dbghelp/type_queries.h"

#include "dbghelp/type_import.h"
#include "dbwrite/base_type_flags.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/data_flags.h"
#include "plugin/glue/host_database_helpers.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_records.h"

namespace ImageHlp {

namespace {

// A type chain longer than this is taken as cyclic: a corrupt PDB must not recurse or loop
// without end.
constexpr uint32_t max_chain_depth = 64;

// The record of the type index, when DbgHelp fills it.
bool fetch_type(DWORD id, typeinfoex_t& out) { return id != 0 && get_type_info_one(id, out); }

bool is_char_base(const typeinfoex_t& type) {
  return type.SymTag == SymTagBaseType && (type.BaseType == codeview::btChar || type.BaseType == codeview::btWChar);
}

uint32_t type_flags(const typeinfoex_t& type, uint32_t depth) {
  if (type.SymIndex == 0 || depth > max_chain_depth) return 0;
  switch (type.SymTag) {
  case SymTagBaseType:
    return base_type_flags(type.BaseType, type.Length);
  case SymTagPointerType:
    return pointer_data_flags(0x400);
  case SymTagEnum:
    return data_flags_for_size(type.Length) | 0x08800000u;
  case SymTagUDT:
    return 0x60000400u;
  case SymTagFunction:
    return 0x10000600u;
  case SymTagFunctionType:
    return 0;
  default: {
    typeinfoex_t next;
    if (!fetch_type(type.TypeId, next)) return 0;
    if (type.SymTag == SymTagArrayType && is_char_base(next)) return 0x50000400u;
    return type_flags(next, depth + 1);
  }
  }
}

uint8_t reference_type_at(uint32_t ea) {
  return host_default_reference_type(ea == 0xFFFFFFFFu ? host_database_info.min_address : ea);
}

host_operand_info_t* offset_form(host_operand_info_t* info, uint32_t ea) {
  info->ri.reference_type = reference_type_at(ea);
  info->ri.target = 0;
  info->ri.base = 0xFFFFFFFFu;
  info->ri.target_delta = 0;
  info->ri.flags = 0;
  return info;
}

// The id of the structure or enumeration, imported by reference; null when it cannot be.
host_operand_info_t* type_id_form(const typeinfoex_t& type, host_operand_info_t* info) {
  const int32_t id = ImportType(type, nullptr, true);
  if (id == -1) {
    info->tid = 0xFFFFFFFFu;
    return nullptr;
  }
  info->tid = id == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(id);
  return info;
}

host_operand_info_t* operand_info(const typeinfoex_t& type, host_operand_info_t* info, uint32_t ea,
                                  uint32_t depth) {
  if (host_address_in_program(ea) && host_segment_type_at(ea) == 1) return offset_form(info, ea);
  if (type.SymIndex == 0 || depth > max_chain_depth) return nullptr;
  switch (type.SymTag) {
  case SymTagPointerType:
    return offset_form(info, ea);
  case SymTagEnum: {
    host_operand_info_t* result = type_id_form(type, info);
    if (result) info->ec.serial = 0;
    return result;
  }
  case SymTagUDT:
    return type_id_form(type, info);
  case SymTagFunction: case SymTagFunctionType: case SymTagFunctionArgType:
    return nullptr;
  default: {
    typeinfoex_t next;
    if (!fetch_type(type.TypeId, next)) return nullptr;
    if (type.SymTag == SymTagArrayType && next.SymTag == SymTagBaseType) {
      if (next.BaseType == codeview::btChar) {
        info->string_type = string_type_c;
        return info;
      }
      if (next.BaseType == codeview::btWChar) {
        info->string_type = string_type_unicode;
        return info;
      }
    }
    return operand_info(next, info, ea, depth + 1);
  }
  }
}

// A record gives its own size unless it is a bit field (whose Length counts bits).
bool answers_size(const typeinfoex_t& record) {
  return record.Length != 0 && !record.is_bitfield() && record.BitPosition == 0;
}

} // namespace

uint32_t TypeFlags(const typeinfoex_t& type) { return type_flags(type, 0); }

host_operand_info_t* TypeOperandInfo(const typeinfoex_t& type, host_operand_info_t* info, uint32_t ea) {
  return operand_info(type, info, ea, 0);
}

uint64_t TypeSize(const typeinfoex_t& record) {
  if (record.SymIndex == 0) return 0;
  if (answers_size(record)) return record.Length;
  DWORD next_id = record.TypeId;
  typeinfoex_t current;
  for (uint32_t depth = 0; depth < max_chain_depth; ++depth) {
    if (!fetch_type(next_id, current)) return 0;
    if (answers_size(current)) return current.Length;
    next_id = current.TypeId;
  }
  return 0;
}

} // namespace ImageHlp

uint32_t pointer_data_flags(uint32_t pointer_type) {
  return data_flags_for_size(ptr_size_for_type(pointer_type)) | 0x05500000u;
}
