// Host records that plug-ins read or fill by byte offset.
//
// They keep the byte layout of the 32-bit host: packed, fixed-width fields at fixed
// offsets. Bytes a plug-in never reads are reserved. The host owns every record it hands
// out; a pointer stays valid until the object it describes is deleted.
#pragma once

#include "zelk/host_types.h"

#pragma pack(push, 1)

// The processor module's description.
struct host_processor_record_t {
  uint32_t version;        // +0x00 host interface version
  uint32_t id;             // +0x04 processor id, 0 = x86
  uint8_t reserved1[0x18];
  uint32_t notify_slot;    // +0x20 the notification entry; a 32-bit code pointer on Windows,
                           //       here always 0: call host_processor_notify() instead
  uint8_t reserved2[0x7C];
  uint32_t tbyte_size;     // +0xA0 size of long double (tbyte) in bytes
  uint8_t reserved3[0x0C];
};
static_assert(offsetof(host_processor_record_t, id) == 0x04);
static_assert(offsetof(host_processor_record_t, notify_slot) == 0x20);
static_assert(offsetof(host_processor_record_t, tbyte_size) == 0xA0);

// Information about the database as a whole.
struct host_database_info_t {
  uint8_t reserved1[0x2B];
  uint32_t min_address;       // +0x2B lowest address of the database (unaligned)
  uint8_t reserved2[0x5F];
  uint32_t demangler_options; // +0x8E options for names shown by the demangler
  uint8_t reserved3[0x26];
  uint8_t compiler_model;     // +0xB8 bits 0-1 pointer size code, 2-3 memory model, 4-7 default cc
  uint8_t int_size;           // +0xB9 sizeof(int)
  uint8_t reserved4[0x06];
};
static_assert(offsetof(host_database_info_t, min_address) == 0x2B);
static_assert(offsetof(host_database_info_t, demangler_options) == 0x8E);
static_assert(offsetof(host_database_info_t, compiler_model) == 0xB8);
static_assert(offsetof(host_database_info_t, int_size) == 0xB9);

// One operand of a decoded instruction.
struct host_insn_operand_t {
  uint8_t n;          // +0x00 operand number
  uint8_t type;       // +0x01 0 void, 1 register, 2 direct memory, 3 base+index, 4 base+index+disp,
                      //       5 immediate, 6 far address, 7 near address
  uint8_t flags;      // +0x02
  uint8_t dtype;      // +0x03 operand width code (0 byte, 1 word, 2 dword, ...)
  uint8_t reserved1[2];
  uint16_t reg;       // +0x06 register (0 eax ... 4 esp ...; base register for memory forms)
  uint32_t value;     // +0x08 immediate value / displacement
  uint32_t addr;      // +0x0C memory or target address
  uint8_t index_reg;  // +0x10 index register for type 3/4, 0xFF none
  uint8_t scale;      // +0x11
  uint8_t reserved2[6];
};
static_assert(sizeof(host_insn_operand_t) == 24);
static_assert(offsetof(host_insn_operand_t, reg) == 0x06);
static_assert(offsetof(host_insn_operand_t, value) == 0x08);
static_assert(offsetof(host_insn_operand_t, addr) == 0x0C);

constexpr int HOST_MAX_OPERANDS = 6;

// The instruction last decoded by host_decode_insn().
struct host_decoded_insn_t {
  uint32_t cs;        // +0x00 code segment base
  uint32_t ip;        // +0x04 offset within it
  uint32_t ea;        // +0x08 linear address
  uint16_t instruction_type; // +0x0C instruction type (host_instruction_type_t)
  uint16_t size;      // +0x0E length in bytes
  uint32_t auxpref;   // +0x10 prefixes
  host_insn_operand_t ops[HOST_MAX_OPERANDS]; // +0x14, +0x2C, ...
};
static_assert(offsetof(host_decoded_insn_t, ea) == 0x08);
static_assert(offsetof(host_decoded_insn_t, instruction_type) == 0x0C);
static_assert(offsetof(host_decoded_insn_t, ops) == 0x14);
static_assert(offsetof(host_decoded_insn_t, ops) + sizeof(host_insn_operand_t) == 0x2C);

// A function (an area of the function container).
struct host_function_record_t {
  uint32_t start;       // +0x00
  uint32_t end;         // +0x04 exclusive
  uint16_t flags;       // +0x08 0x01 never returns, 0x02 far, 0x10 frame pointer, 0x80 thunk, 0x100 BP-based frame
  uint32_t frame;       // +0x0A id of the frame structure, NO_NODE when none
  uint32_t local_size;  // +0x0E size of the local variables area
  uint16_t saved_registers_size; // +0x12 size of the saved registers area
  uint32_t purged_bytes; // +0x14 bytes purged from the stack on return
  uint8_t reserved1[0x26];
  uint32_t owner_count; // +0x3E 0 for an ordinary function (a tail has owners)
  uint8_t reserved2[0x02];
};
static_assert(offsetof(host_function_record_t, flags) == 0x08);
static_assert(offsetof(host_function_record_t, local_size) == 0x0E);
static_assert(offsetof(host_function_record_t, owner_count) == 0x3E);

constexpr uint16_t HOST_FUNC_NORET = 0x01;  // calls to it never come back
constexpr uint16_t HOST_FUNC_FAR = 0x02;
constexpr uint16_t HOST_FUNC_FRAME = 0x10;
constexpr uint16_t HOST_FUNC_THUNK = 0x80;
constexpr uint16_t HOST_FUNC_BP_FRAME = 0x100;

// A segment (an area of the segment container).
struct host_segment_record_t {
  uint32_t start;      // +0x00
  uint32_t end;        // +0x04 exclusive
  uint32_t name_id;    // +0x08 host's own
  uint8_t reserved1[0x52];
  uint8_t type;        // +0x5E 1 = external definitions, 2 = code, 3 = data, 0 = normal
  uint8_t reserved2;
};
static_assert(offsetof(host_segment_record_t, type) == 0x5E);

constexpr uint8_t HOST_SEG_NORMAL = 0;
constexpr uint8_t HOST_SEG_XTRN = 1;
constexpr uint8_t HOST_SEG_CODE = 2;
constexpr uint8_t HOST_SEG_DATA = 3;

// A structure, union or function frame.
struct host_struct_record_t {
  uint32_t id;         // +0x00 its node id
  uint32_t member_count; // +0x04
  uint8_t reserved1[6];
  uint32_t props;      // +0x0E 0x2 union, 0x20 set by plug-ins once the members are in
  uint8_t reserved2[2];
};
static_assert(offsetof(host_struct_record_t, props) == 0x0E);

constexpr uint32_t HOST_STRUCT_UNION = 0x2;

// One member of a structure.
struct host_member_record_t {
  uint32_t id;         // +0x00 its node id
  uint32_t start_offset; // +0x04 start offset (ordinal in a union)
  uint32_t end_offset; // +0x08 end offset
  uint32_t flag;       // +0x0C data flags
  uint32_t props;      // +0x10 0x2 member of a union
  uint8_t reserved[4];
};
static_assert(offsetof(host_member_record_t, start_offset) == 0x04);
static_assert(offsetof(host_member_record_t, props) == 0x10);

// Extra information on an operand or data item (17 bytes; which form applies depends on
// the representation bits of the flags it goes with).
union host_operand_info_t {
  struct {
    uint8_t reference_type; // +0 reference type
    uint32_t target;   // +1
    uint32_t base;     // +5
    uint32_t target_delta; // +9
    uint32_t flags;    // +13
  } ri;
  uint32_t tid;        // structure id (NO_NODE none)
  struct {
    uint32_t tid;      // enumeration id
    uint8_t serial;    // +4
  } ec;
  uint32_t string_type; // string literal type: 0 8-bit, 3 UTF-16
  uint8_t raw[17];
};
static_assert(sizeof(host_operand_info_t) == 17);

// A reference being walked by host_first_xref_to / host_next_xref_to.
struct host_xref_walk_t {
  uint32_t from;       // +0 the referring address
  uint32_t to;
  uint8_t iscode;
  uint8_t type;
  uint8_t user;
  uint8_t reserved;
  uint32_t cursor;     // host's own
};

// Reference information of an offset operand (opaque to plug-ins).
struct host_reference_info_t {
  uint8_t raw[20];
};

#pragma pack(pop)

// Flag word bits.
constexpr item_flags_t HOST_FF_VALUE = 0x00000100; // byte has a value
constexpr item_flags_t HOST_FF_CLASS_MASK = 0x00000600;
constexpr item_flags_t HOST_FF_CODE = 0x00000600;
constexpr item_flags_t HOST_FF_DATA = 0x00000400;
constexpr item_flags_t HOST_FF_TAIL = 0x00000200; // not the first byte of an item
constexpr item_flags_t HOST_FF_COMMENT = 0x00000800;
constexpr item_flags_t HOST_FF_REF = 0x00001000; // referenced
constexpr item_flags_t HOST_FF_LINE = 0x00002000; // has extra lines
constexpr item_flags_t HOST_FF_NAME = 0x00004000; // has a name
constexpr item_flags_t HOST_FF_STRUCT_HINT = 0x00080000;
constexpr item_flags_t HOST_FF_FUNC = 0x10000000; // function start (with class code)
constexpr item_flags_t HOST_FF_OP0_MASK = 0x00F00000;
constexpr item_flags_t HOST_FF_OP1_MASK = 0x0F000000;
constexpr item_flags_t HOST_FF_WIDTH_MASK = 0xF0000000;

// Operand representation nibbles (shifted by 20 for operand 0, by 24 for operand 1).
constexpr uint32_t HOST_REPR_NUMBER = 0x1;
constexpr uint32_t HOST_REPR_CHAR = 0x3;
constexpr uint32_t HOST_REPR_OFFSET = 0x5;
constexpr uint32_t HOST_REPR_ENUM = 0x8;
constexpr uint32_t HOST_REPR_FLOAT = 0xC;

// Data width codes (bits 28-31 of a data item's flags).
constexpr uint32_t HOST_DT_BYTE = 0, HOST_DT_WORD = 1, HOST_DT_DWORD = 2, HOST_DT_QWORD = 3,
                   HOST_DT_TBYTE = 4, HOST_DT_STRING = 5, HOST_DT_STRUCT = 6, HOST_DT_OWORD = 7,
                   HOST_DT_FLOAT = 8, HOST_DT_DOUBLE = 9;

extern "C" {
ZELK_HOST_API extern host_processor_record_t host_processor;
ZELK_HOST_API extern host_database_info_t host_database_info;
ZELK_HOST_API extern host_decoded_insn_t host_decoded_insn;

// The processor module's notification entry (slot +0x20 of host_processor).
// Code 503 answers the pointer size + 1.
ZELK_HOST_API int host_processor_notify(int code);
}
