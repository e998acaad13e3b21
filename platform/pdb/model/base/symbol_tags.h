// The vocabulary of the PDB model: symbol tags, location types, data kinds and basic types,
// numbered as DIA numbers them, so that both faces pass them on unchanged.
#pragma once

#include <cstdint>

namespace zelk::pdb {

enum SymTag : uint8_t {
  tag_null = 0, tag_exe = 1, tag_compiland = 2, tag_compiland_details = 3, tag_compiland_env = 4,
  tag_function = 5, tag_block = 6, tag_data = 7, tag_annotation = 8, tag_label = 9,
  tag_public_symbol = 10, tag_udt = 11, tag_enum = 12, tag_function_type = 13,
  tag_pointer_type = 14, tag_array_type = 15, tag_base_type = 16, tag_typedef = 17,
  tag_base_class = 18, tag_friend = 19, tag_function_arg_type = 20, tag_func_debug_start = 21,
  tag_func_debug_end = 22, tag_using_namespace = 23, tag_vtable_shape = 24, tag_vtable = 25,
  tag_custom = 26, tag_thunk = 27, tag_custom_type = 28, tag_managed_type = 29,
  tag_dimension = 30, tag_max = 44
};

enum LocationType : uint8_t {
  loc_null = 0, loc_static = 1, loc_tls = 2, loc_reg_rel = 3, loc_this_rel = 4,
  loc_enregistered = 5, loc_bit_field = 6, loc_slot = 7, loc_il_rel = 8, loc_in_metadata = 9,
  loc_constant = 10
};

enum DataKind : uint8_t {
  data_unknown = 0, data_local = 1, data_static_local = 2, data_param = 3, data_object_ptr = 4,
  data_file_static = 5, data_global = 6, data_member = 7, data_static_member = 8,
  data_constant = 9
};

enum UdtKind : uint8_t { udt_struct = 0, udt_class = 1, udt_union = 2, udt_interface = 3 };

enum BasicType : uint8_t {
  bt_no_type = 0, bt_void = 1, bt_char = 2, bt_wchar = 3, bt_int = 6, bt_uint = 7,
  bt_float = 8, bt_bcd = 9, bt_bool = 10, bt_long = 13, bt_ulong = 14, bt_currency = 25,
  bt_date = 26, bt_variant = 27, bt_complex = 28, bt_bit = 29, bt_bstr = 30, bt_hresult = 31,
  bt_char16 = 32, bt_char32 = 33, bt_char8 = 34
};

// The tags of types and of the parts of types (base classes, friends, arguments, bounds).
constexpr bool is_type_tag(uint8_t tag) {
  return (tag >= tag_udt && tag <= tag_function_arg_type) || tag == tag_vtable_shape || tag == tag_vtable ||
         tag == tag_custom_type || tag == tag_managed_type || tag == tag_dimension;
}

// CodeView x86 registers the model names itself.
constexpr uint16_t reg_ebp = 22;
constexpr uint16_t reg_rbp = 334;
constexpr uint16_t reg_vframe = 30006;

// IDiaFrameData::get_type values.
enum FrameType : int8_t {
  frame_fpo = 0, frame_trap = 1, frame_tss = 2, frame_standard = 3, frame_frame_data = 4
};

}  // namespace zelk::pdb
