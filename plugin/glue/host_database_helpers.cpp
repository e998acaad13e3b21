/*
 * Wraps calls to the host's kernel and to Windows in small functions. The import tests build on
 * each other: is_import_thunk checks the function's shape, then is_import_jump decodes the
 * instruction and resolves its operand through operand_target. Pointer sizes come from the memory
 * model in host_database_info. The node functions reach stored values by index and tag, and the
 * version functions fill a block the caller owns.
 */
#include "plugin/glue/host_database_helpers.h"

#include <cstring>
#include <memory>
#include <new>

#include "plugin/glue/guarded_memory.h"
#include "win32/windows.h"
#include "zelk/host_api.h"

namespace {

constexpr item_flags_t class_of(item_flags_t flags) { return flags & HOST_FF_CLASS_MASK; }
// The top four bits hold the width, bits 20 to 23 the representation of operand 0;
// create_data_item keeps both.
constexpr uint32_t width_code(item_flags_t flags) { return flags >> 28; }
constexpr uint32_t operand0_repr(item_flags_t flags) { return (flags >> 20) & 0xF; }

// Operand types that carry an address, and the immediate.
constexpr uint8_t op_memory = 2, op_immediate = 5;
constexpr bool carries_address(uint8_t type) { return type == 2 || type == 4 || type == 6 || type == 7; }

constexpr char import_prefix[] = "__imp_";

} // namespace

bool is_function_start(item_flags_t flags) { return class_of(flags) == HOST_FF_CODE && (flags & HOST_FF_FUNC) != 0; }

bool flags_have_name(item_flags_t flags) { return (flags & HOST_FF_NAME) != 0; }

bool byte_has_value(address_t ea) { return (host_get_flags(ea) & HOST_FF_VALUE) != 0; }

bool in_extern_segment(address_t ea) { return host_address_in_program(ea) && host_segment_type_at(ea) == HOST_SEG_XTRN; }

address_t operand_target(address_t ea, const host_insn_operand_t& operand) {
  const item_flags_t flags = host_get_flags(ea);
  if (!(flags & HOST_FF_VALUE) || class_of(flags) != HOST_FF_CODE) return NO_ADDRESS;
  address_t target;
  if (carries_address(operand.type))
    target = operand.addr;
  else if (operand.type == op_immediate)
    target = operand.value;
  else
    return NO_ADDRESS;
  host_reference_info_t reference;
  // For an operand shown as an offset, the host works out the target from the reference data,
  // which replaces the raw number.
  if (host_operand_is_offset(flags, operand.n) && host_get_reference_info(ea, operand.n, &reference))
    target = host_reference_target(ea, &reference, target);
  return host_address_in_program(target) ? target : NO_ADDRESS;
}

bool is_import_jump(address_t ea) {
  if (class_of(host_get_flags(ea)) != HOST_FF_CODE) return false;
  // Fills the global host_decoded_insn that the tests below read, replacing whatever a caller had
  // decoded there.
  if (host_decode_insn(ea) <= 0) return false;
  if (!host_insn_has_feature(host_decoded_insn.instruction_type, HOST_CF_JUMP)) return false;
  if (host_decoded_insn.ops[0].type != op_memory) return false;
  const address_t target = operand_target(host_decoded_insn.ea, host_decoded_insn.ops[0]);
  if (in_extern_segment(target)) return true;
  char name[512];
  if (host_get_name(ea, target, name, sizeof name) == 0) return false;
  // Outside an extern segment the target's name decides: its first six characters must be the
  // prefix.
  return std::strncmp(name, import_prefix, sizeof import_prefix - 1) == 0;
}

bool is_import_thunk(const host_function_record_t* function) {
  if (!function) return false;
  if (!flags_have_name(host_get_flags(function->start))) return false;
  if (function->owner_count != 0) return false;
  // The first item must end exactly where the function does, so a second instruction rules it out.
  if (host_item_end(function->start) != function->end) return false;
  return is_import_jump(function->start);
}

bool create_data_item(address_t ea, item_flags_t flags, const host_operand_info_t* info, address_size_t size) {
  if (!host_address_in_program(ea)) return false;
  const item_flags_t f = (flags & 0xF0F00000u) | HOST_FF_DATA;
  bool result = false;
  if (size == 0) size = host_data_element_size(f, info);
  if (size != 0) {
    host_undefine_range(ea, size, 0);
    const type_id_t structure = width_code(f) == HOST_DT_STRUCT && info ? info->tid : NO_NODE;
    result = host_create_data(ea, f, size, structure);
  }
  if (info) {
    // The call stands before result, so the operand information is set even when no item was
    // created; true needs both to succeed.
    result = host_set_operand_info(ea, 0, f, info) && result;
    if (operand0_repr(f) == HOST_REPR_OFFSET || width_code(f) == HOST_DT_STRUCT)
      host_analyze_range(ea, host_item_end(ea));
    if (width_code(f) == HOST_DT_STRUCT) host_clear_flag_bits(ea, HOST_FF_STRUCT_HINT);
  }
  return result;
}

uint32_t near_ptr_size() {
  switch (host_database_info.compiler_model & 3) {
  // The int size decides between 8 bytes and 1 here. A model whose low two bits are 0 gives size
  // 0, which callers must expect.
  case 1: return host_database_info.int_size > 2 ? 8 : 1;
  case 2: return 2;
  case 3: return 4;
  default: return 0;
  }
}

uint32_t far_ptr_size() {
  switch (host_database_info.compiler_model & 3) {
  case 1: return host_database_info.int_size > 2 ? 8 : 2;
  case 2: return 4;
  case 3: return 6;
  default: return 0;
  }
}

uint32_t ptr_size_for_type(item_flags_t flags) {
  // Bits 2 and 3 choose by class: 0 is near for all, 4 far for all, 8 near code and far data, 12
  // the reverse. With compiler_model 0x0B, code pointers take 4 bytes and data pointers 6.
  const uint32_t model = host_database_info.compiler_model & 0x0C;
  if (model == 0) return near_ptr_size();
  switch (class_of(flags)) {
  case HOST_FF_CODE: return model == 8 ? near_ptr_size() : far_ptr_size();
  case HOST_FF_DATA: return model == 12 ? near_ptr_size() : far_ptr_size();
  default: return model == 4 ? far_ptr_size() : static_cast<uint32_t>(host_processor_notify(503) - 1);
  }
}

node_t open_node(const char* name, size_t length, bool create) {
  node_t node;
  host_node_by_name(&node.id, name, length, create ? 1 : 0);
  return node;
}

uint32_t node_read_value(const node_t& node, uint32_t index, char tag) { return host_node_altval(node.id, index, tag); }

bool node_write_value(const node_t& node, uint32_t index, const void* data, size_t size, char tag) {
  return host_node_set_value(node.id, index, data, size, tag);
}

uint32_t node_first_index(const node_t& node, char tag) { return host_node_first_index(node.id, tag); }

uint32_t node_next_index(const node_t& node, uint32_t index, char tag) {
  return host_node_next_index(node.id, index, tag);
}

int32_t node_string(const node_t& node, uint32_t index, char* buffer, uint32_t size, char tag) {
  const void* value = host_node_get_value(node.id, index, tag, nullptr);
  // The buffer is left untouched here; otherwise safe_strncpy zero-fills it first, and a null
  // buffer just yields the string's length.
  if (!value) return -1;
  return safe_strncpy(buffer, static_cast<const char*>(value), size);
}

bool node_update_flags(node_id_t id, uint32_t bits, bool set) {
  if (id == NO_NODE) return false;
  const node_t node{id};
  // Index -5 becomes 0xFFFFFFFB. The word is read, changed and written back whole, so other bits
  // keep their values: clearing 0x2 in 0x7 gives 0x5.
  uint32_t value = node_read_value(node, static_cast<uint32_t>(-5), 'A');
  value = set ? value | bits : value & ~bits;
  return node_write_value(node, static_cast<uint32_t>(-5), &value, sizeof value, 'A');
}

uint32_t member_offset(const host_member_record_t* member) {
  return (member->props & member_of_union) ? 0 : member->start_offset;
}

void* local_alloc(size_t bytes) { return LocalAlloc(LMEM_FIXED, bytes); }

// Resets the caller's pointer, so a second call finds null and frees nothing.
void local_mem_release(void*& block) {
  if (block) {
    LocalFree(block);
    block = nullptr;
  }
}

// May receive null, which LocalFree accepts: shared_ptr runs its deleter even then.
void local_free_deleter(void* block) { LocalFree(block); }

int32_t get_file_version(const char* path, VS_FIXEDFILEINFO* out) {
  std::memset(out, 0, sizeof(VS_FIXEDFILEINFO));
  if (!path || !host_file_exists(path)) return 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return 0;
  std::shared_ptr<void> block(LocalAlloc(LMEM_FIXED, size), local_free_deleter);
  // Lack of memory throws, while a missing file or version block returns 0.
  if (!block) throw std::bad_alloc();
  if (!GetFileVersionInfoA(path, handle, size, block.get())) return 0;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.get(), "\\", &fixed, &length) || !fixed) return 0;
  // fixed points into block, so the contents are copied before block is freed on return.
  std::memcpy(out, fixed, sizeof(VS_FIXEDFILEINFO));
  return 1;
}

int32_t get_module_version(HMODULE module, VS_FIXEDFILEINFO* out) {
  std::memset(out, 0, sizeof(VS_FIXEDFILEINFO));
  char name[260];
  // A null module stands for the process's executable.
  if (GetModuleFileNameA(module, name, sizeof name) == 0) return 0;
  return get_file_version(name, out);
}
