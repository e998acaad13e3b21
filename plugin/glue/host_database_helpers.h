// Small operations over the host kernel that both back-ends share: item-flag predicates,
// import jumps, data items, pointer sizes, storage nodes, local memory and version blocks.
#pragma once

#include <cstdint>

#include "win32/types.h"
#include "zelk/host_records.h"

struct VS_FIXEDFILEINFO;

// Item flags.
bool is_function_start(item_flags_t flags);
bool flags_have_name(item_flags_t flags);
bool byte_has_value(address_t ea);
bool in_extern_segment(address_t ea);

// String literal types: 8-bit characters, UTF-16.
constexpr int string_type_c = 0;
constexpr int string_type_unicode = 3;

// The address an operand of the instruction at ea refers to, NO_ADDRESS when none.
address_t operand_target(address_t ea, const host_insn_operand_t& operand);
// The code item at ea is a jump through a pointer of an import.
bool is_import_jump(address_t ea);
// The function is a named one-instruction jump through an import.
bool is_import_thunk(const host_function_record_t* function);

// Creates a data item (class data, width and operand 0's representation kept from flags),
// with its operand information when one is given; size 0 asks the host for one element.
bool create_data_item(address_t ea, item_flags_t flags, const host_operand_info_t* info, address_size_t size);

// Pointer sizes of the database's memory model, in bytes.
uint32_t near_ptr_size();
uint32_t far_ptr_size();
uint32_t ptr_size_for_type(item_flags_t flags);

// A storage node of the host; id NO_NODE when it does not exist.
struct node_t {
  node_id_t id = NO_NODE;
};

node_t open_node(const char* name, size_t length, bool create);
uint32_t node_read_value(const node_t& node, uint32_t index, char tag);
bool node_write_value(const node_t& node, uint32_t index, const void* data, size_t size, char tag);
uint32_t node_first_index(const node_t& node, char tag);
uint32_t node_next_index(const node_t& node, uint32_t index, char tag);
// Copies the string stored at (index, tag): the length copied, -1 when nothing is stored.
int32_t node_string(const node_t& node, uint32_t index, char* buffer, uint32_t size, char tag);
// Sets (set = true) or clears bits in the value at index -5, tag 'A', of a node.
bool node_update_flags(node_id_t node, uint32_t bits, bool set);
// The bit of an enumeration's attribute word there that collapses it in listings.
constexpr uint32_t enum_collapsed = 0x2;

// The bit of a structure's property word that a plug-in sets once the members are in.
constexpr uint32_t struct_members_set = 0x20;
// The bit of a member's property word that places it in a union.
constexpr uint32_t member_of_union = 0x2;

// A member's start offset; 0 for a member of a union.
uint32_t member_offset(const host_member_record_t* member);

// Windows local memory.
void* local_alloc(size_t bytes);
void local_mem_release(void*& block);
void local_free_deleter(void* block);

// The fixed version block of a file or of a module's file: 1 when read, else 0 (out zeroed).
int32_t get_file_version(const char* path, VS_FIXEDFILEINFO* out);
int32_t get_module_version(HMODULE module, VS_FIXEDFILEINFO* out);
