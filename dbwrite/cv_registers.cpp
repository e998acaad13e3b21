/*
 * Answers two questions about a CodeView register number: its printable name, by direct index into
 * a table, and the host's number for it, by a search through a short list of ranges. The two cover
 * different sets. The table names many registers the ranges leave out, such as the control,
 * floating-point and vector ones, so a name does not imply a host number. The tables are constant;
 * only the host number depends on outside state, the current processor.
 */
#include "dbwrite/cv_registers.h"

#include <iterator>

#include "zelk/host_code.h"
#include "zelk/host_records.h"

namespace {

// Indexed by the CodeView number; gaps of the numbering are null.
constexpr const char* cv_register_names[368] = {
    /*   0 */ "<none>", "al", "cl", "dl", "bl", "ah", "ch", "dh",
    /*   8 */ "bh", "ax", "cx", "dx", "bx", "sp", "bp", "si",
    /*  16 */ "di", "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi",
    /*  24 */ "edi", "es", "cs", "ss", "ds", "fs", "gs", "ip",
    /*  32 */ "flags", "eip", "eflags", nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  40 */ "temp", "temph", "quote", "pcdr(3)", "pcdr(4)", "pcdr(5)", "pcdr(6)", "pcdr(7)",
    /*  48 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  56 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  64 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  72 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*  80 */ "cr(0)", "cr(1)", "cr(2)", "cr(3)", "cr(4)", nullptr, nullptr, nullptr,
    /*  88 */ nullptr, nullptr, "dr(0)", "dr(1)", "dr(2)", "dr(3)", "dr(4)", "dr(5)",
    /*  96 */ "dr(6)", "dr(7)", "dr(8)", "dr(9)", "dr(10)", "dr(11)", "dr(12)", "dr(13)",
    /* 104 */ "dr(14)", "dr(15)", nullptr, nullptr, nullptr, nullptr, "gdtr", "gdtl",
    /* 112 */ "idtr", "idtl", "ldtr", "tr", "pseudo(1)", "pseudo(2)", "pseudo(3)", "pseudo(4)",
    /* 120 */ "pseudo(5)", "pseudo(6)", "pseudo(7)", "pseudo(8)", "pseudo(9)", nullptr, nullptr, nullptr,
    /* 128 */ "st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)",
    /* 136 */ "ctrl", "stat", "tag", "fpip", "fpcs", "fpdo", "fpds", "isem",
    /* 144 */ "fpeip", "fpedo", "mm(0)", "mm(1)", "mm(2)", "mm(3)", "mm(4)", "mm(5)",
    /* 152 */ "mm(6)", "mm(7)", "xmm(0)", "xmm(1)", "xmm(2)", "xmm(3)", "xmm(4)", "xmm(5)",
    /* 160 */ "xmm(6)", "xmm(7)", "xmm(0)", "xmm(1)", "xmm(2)", "xmm(3)", "xmm(10)", "xmm(11)",
    /* 168 */ "xmm(12)", "xmm(13)", "xmm(20)", "xmm(21)", "xmm(22)", "xmm(23)", "xmm(30)", "xmm(31)",
    /* 176 */ "xmm(32)", "xmm(33)", "xmm(40)", "xmm(41)", "xmm(42)", "xmm(43)", "xmm(50)", "xmm(51)",
    /* 184 */ "xmm(52)", "xmm(53)", "xmm(60)", "xmm(61)", "xmm(62)", "xmm(63)", "xmm(70)", "xmm(71)",
    /* 192 */ "xmm(72)", "xmm(73)", "xmm(0l)", "xmm(1l)", "xmm(2l)", "xmm(3l)", "xmm(4l)", "xmm(5l)",
    /* 200 */ "xmm(6l)", "xmm(7l)", "xmm(0h)", "xmm(1h)", "xmm(2h)", "xmm(3h)", "xmm(4h)", "xmm(5h)",
    /* 208 */ "xmm(6h)", "xmm(7h)", nullptr, "mxcsr", "edx:eax", nullptr, nullptr, nullptr,
    /* 216 */ nullptr, nullptr, nullptr, nullptr, "emm(0l)", "emm(1l)", "emm(2l)", "emm(3l)",
    /* 224 */ "emm(4l)", "emm(5l)", "emm(6l)", "emm(7l)", "emm(0h)", "emm(1h)", "emm(2h)", "emm(3h)",
    /* 232 */ "emm(4h)", "emm(5h)", "emm(6h)", "emm(7h)", "mm(0)", "mm(1)", "mm(10)", "mm(11)",
    /* 240 */ "mm(20)", "mm(21)", "mm(30)", "mm(31)", "mm(40)", "mm(41)", "mm(50)", "mm(51)",
    /* 248 */ "mm(60)", "mm(61)", "mm(70)", "mm(71)", "xmm(8)", "xmm(9)", "xmm(10)", "xmm(11)",
    /* 256 */ "xmm(12)", "xmm(13)", "xmm(14)", "xmm(15)", "xmm(8_0)", "xmm(8_1)", "xmm(8_2)", "xmm(8_3)",
    /* 264 */ "xmm(9_0)", "xmm(9_1)", "xmm(9_2)", "xmm(9_3)", "xmm(10_0)", "xmm(10_1)", "xmm(10_2)", "xmm(10_3)",
    /* 272 */ "xmm(11_0)", "xmm(11_1)", "xmm(11_2)", "xmm(11_3)", "xmm(12_0)", "xmm(12_1)", "xmm(12_2)", "xmm(12_3)",
    /* 280 */ "xmm(13_0)", "xmm(13_1)", "xmm(13_2)", "xmm(13_3)", "xmm(14_0)", "xmm(14_1)", "xmm(14_2)", "xmm(14_3)",
    /* 288 */ "xmm(15_0)", "xmm(15_1)", "xmm(15_2)", "xmm(15_3)", "xmm(8l)", "xmm(9l)", "xmm(10l)", "xmm(11l)",
    /* 296 */ "xmm(12l)", "xmm(13l)", "xmm(14l)", "xmm(15l)", "xmm(8h)", "xmm(9h)", "xmm(10h)", "xmm(11h)",
    /* 304 */ "xmm(12h)", "xmm(13h)", "xmm(14h)", "xmm(15h)", "emm(8l)", "emm(9l)", "emm(10l)", "emm(11l)",
    /* 312 */ "emm(12l)", "emm(13l)", "emm(14l)", "emm(15l)", "emm(8h)", "emm(9h)", "emm(10h)", "emm(11h)",
    /* 320 */ "emm(12h)", "emm(13h)", "emm(14h)", "emm(15h)", "sil", "dil", "bpl", "spl",
    /* 328 */ "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
    /* 336 */ "r(8)", "r(9)", "r(10)", "r(11)", "r(12)", "r(13)", "r(14)", "r(15)",
    /* 344 */ "r(8b)", "r(9b)", "r(10b)", "r(11b)", "r(12b)", "r(13b)", "r(14b)", "r(15b)",
    /* 352 */ "r(8w)", "r(9w)", "r(10w)", "r(11w)", "r(12w)", "r(13w)", "r(14w)", "r(15w)",
    /* 360 */ "r(8d)", "r(9d)", "r(10d)", "r(11d)", "r(12d)", "r(13d)", "r(14d)", "r(15d)",
};

// One row covers a run of registers that both numberings list in the same order. A register whose
// host number does not continue such a run needs a row of its own, as sil, dil, bpl and spl have
// here.
struct cv_to_host_range {
  // The rows do not overlap, so their order in the list has no effect on the result.
  uint32_t first, last;  // CodeView numbers, inclusive
  // The 16-bit and 32-bit rows both start at HOST_R_EAX, which is how bp (14) and ebp (22) both
  // come out as HOST_R_EAX + 5.
  int host_first;        // the host number of `first`; the rest follow in steps of one
};

// Registers the host's x86 processor knows; the 16-bit forms share the 32-bit numbers.
constexpr cv_to_host_range cv_to_host[] = {
    {1, 8, HOST_R_AL},      // al .. bh
    {9, 16, HOST_R_EAX},    // ax .. di
    {17, 24, HOST_R_EAX},   // eax .. edi
    {25, 30, HOST_R_ES},    // es .. gs
    {31, 31, HOST_R_IP},    // ip
    {33, 33, HOST_R_IP},    // eip
    {324, 324, HOST_R_SIL},
    {325, 325, HOST_R_DIL},
    {326, 326, HOST_R_BPL},
    {327, 327, HOST_R_SPL},
    {336, 343, HOST_R_R8},  // r8 .. r15
};

}  // namespace

const char* cv_reg_name(uint32_t reg) {
  // Taking the bound from the table itself keeps the check right if the table grows. The number is
  // unsigned, so a negative value converted to it becomes huge and gives null as well.
  return reg < std::size(cv_register_names) ? cv_register_names[reg] : nullptr;
}

// Returns -1 when there is no single host register. make_arg_location treats a negative first
// register as no location, but a negative second one as a plain single register, so a caller
// building a pair has to tell these apart.
int cv_reg_to_host_reg(uint32_t reg) {
  // The host numbers in the ranges belong to one processor module; under another the same numbers
  // could mean other registers, so nothing is translated.
  if (host_processor.id != 0) return -1;
  for (const cv_to_host_range& r : cv_to_host)
    if (reg >= r.first && reg <= r.last) return r.host_first + static_cast<int>(reg - r.first);
  // Reached by numbers the table can name but no range holds: flags (32), the pair edx:eax (212),
  // which is two registers, and rax to rsp (328 to 335). By contrast r(12), number 340, is found
  // as HOST_R_R8 + 4.
  return -1;
}
