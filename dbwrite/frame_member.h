// One stack variable of a function's scope placed in the host's frame of the function: the
// route both back-ends' frames passes take. The variable comes as a plain record; what the
// back-end knows of its type comes through a small adapter, so the placement (the frame
// offset, the places a member may not take, a clashing name, the member, its type, a name
// for the host's own member) is decided once for both.
#pragma once

#include <cstdint>
#include <string>

#include "dbwrite/type_string.h"
#include "zelk/host_records.h"

// A variable the scope data place relative to a register.
struct frame_local_t {
  const std::string& name;
  uint32_t register_id;      // CodeView number of the register the offset is from
  uint32_t register_offset;  // from the register, added modulo 2^32
  uint32_t size;             // bytes the record gives; 0: the type's size
};

// What a back-end knows of the variable's type. Without a type, only has_type and size are
// asked.
class frame_local_type_t {
public:
  virtual bool has_type() const = 0;
  virtual uint64_t size() const = 0;
  virtual item_flags_t data_flags() const = 0;
  // storage holds the information when there is some; nullptr when there is none.
  virtual host_operand_info_t* operand_info(host_operand_info_t& storage, uint32_t function_address) const = 0;
  virtual bool set_member_type(host_struct_record_t* frame, host_member_record_t* member) const = 0;
  // The type as a host type string, for the member's comment when set_member_type failed.
  virtual bool type_text(type_string_t& text) const = 0;

protected:
  ~frame_local_type_t() = default;
};

// The frame of one function while its variables are placed.
struct function_frame_t {
  host_function_record_t* function;
  host_struct_record_t* frame;
  uint32_t address;  // the function's, for the operand information
  uint32_t delta;    // the host's local size less the one the PDB or the prologue gives; >= 0
  bool changed = false;  // the frame was altered: it is saved and the function analysed again
};

// Where a variable relative to this register lies in the frame: from EBP/BP in a function
// with a frame pointer, from ESP/SP in any. False for another register, and for a place that
// is no place of a frame member: before the frame's start, wrapping past 4 GiB, or over the
// saved registers and the return address, which the host's frame keeps for itself.
bool frame_member_offset(const host_function_record_t& function, uint32_t delta, uint32_t register_id,
                         uint32_t register_offset, uint32_t size, uint32_t& offset);

// Places the variable: a member of its data type over whatever the frame held in its range,
// or, for a variable without a data type, its name on the host's own member at that offset.
// A member of the same name elsewhere is renamed "<name>_<n>" first. Counts named_count,
// data_count and typeinfo_count.
void place_frame_member(function_frame_t& frame, const frame_local_t& local, const frame_local_type_t& type);
