// The numbers CodeView and DIA give basic types, calling conventions, UDT kinds, data kinds
// and the registers the loaders look for, as DbgHelp reports them and the shared helpers
// take them. The DIA back-end has the same numbers from the DIA interfaces; those are
// global names that the DbgHelp declarations cannot sit beside, hence the namespace here
// (dia/dia_symbol.cpp checks that the two agree).
#pragma once

#include <cstdint>

namespace codeview {

enum BasicType : uint32_t {
  btNoType = 0, btVoid = 1, btChar = 2, btWChar = 3, btInt = 6, btUInt = 7, btFloat = 8, btBCD = 9,
  btBool = 10, btLong = 13, btULong = 14, btCurrency = 25, btDate = 26, btVariant = 27, btComplex = 28,
  btBit = 29, btBSTR = 30, btHresult = 31, btChar16 = 32, btChar32 = 33, btChar8 = 34,
};

enum CV_call_e : uint32_t {
  CV_CALL_NEAR_C = 0, CV_CALL_FAR_C = 1, CV_CALL_NEAR_PASCAL = 2, CV_CALL_FAR_PASCAL = 3,
  CV_CALL_NEAR_FAST = 4, CV_CALL_FAR_FAST = 5, CV_CALL_SKIPPED = 6, CV_CALL_NEAR_STD = 7,
  CV_CALL_FAR_STD = 8, CV_CALL_NEAR_SYS = 9, CV_CALL_FAR_SYS = 10, CV_CALL_THISCALL = 11,
  CV_CALL_MIPSCALL = 12, CV_CALL_GENERIC = 13,
};

enum UdtKind : uint32_t { UdtStruct = 0, UdtClass = 1, UdtUnion = 2, UdtInterface = 3 };

enum DataKind : uint32_t {
  DataIsUnknown = 0, DataIsLocal = 1, DataIsStaticLocal = 2, DataIsParam = 3, DataIsObjectPtr = 4,
  DataIsFileStatic = 5, DataIsGlobal = 6, DataIsMember = 7, DataIsStaticMember = 8, DataIsConstant = 9,
};

// x86 registers: the stack and frame pointers, and the pair a 64-bit result comes back in.
enum CV_HREG_e : uint32_t {
  CV_REG_SP = 13, CV_REG_BP = 14, CV_REG_ESP = 21, CV_REG_EBP = 22, CV_REG_EDXEAX = 212,
  // The virtual frame: the stack pointer at the function's entry.
  CV_ALLREG_VFRAME = 30006,
};

} // namespace codeview
