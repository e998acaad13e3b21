// The Debug Interface Access interfaces as our DIA engine (libzelk_dia.so) implements them and
// the plug-in's DIA back-end calls them. Declared here once, for both sides; the vtable order
// is ours (both sides are built from this header), the numbering of every enumeration is the
// one cvconst.h fixes, because the plug-in's tables and messages depend on it.
//
// Result conventions: S_OK means "answered", S_FALSE "no value for this symbol" (or "end of
// sequence" for Next/Skip, "nothing covers the address" for frameByRVA); a negative HRESULT is
// a failure. No method throws. Read an out-parameter only after S_OK (on S_FALSE pointers and
// BSTRs are set to null, other values left alone); Next always writes its count.
//
// Variables: Visual Studio (2015 on) writes each parameter and local twice in its scope, an
// S_LOCAL with its live ranges and the classic S_BPREL32 / S_REGREL32 / S_REGISTER. Twins are
// records of one name in the same immediate scope, the k-th S_LOCAL of a name with the k-th
// classic record of it. A pair is one data symbol: the S_LOCAL's id, name, type and parameter
// flag, at the classic record's place (it holds over the whole scope); the classic record's id
// names no symbol (no findChildren lists it, symbolById fails). An S_LOCAL alone is placed by
// its S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE, else by the first register or register-relative
// range that holds over the scope's code with no gap (a function's code from debug start to
// debug end when it records them, else all of it), else by the first such range listed, else by
// the register of its first part (a split variable). The DbgHelp face enumerates and places
// locals the same way.
#pragma once

#include "win32/com.h"

// ---------------------------------------------------------------------------------------------
// Enumerations (cvconst.h numbering)

enum SymTagEnum : int {
  SymTagNull, SymTagExe, SymTagCompiland, SymTagCompilandDetails, SymTagCompilandEnv,
  SymTagFunction, SymTagBlock, SymTagData, SymTagAnnotation, SymTagLabel, SymTagPublicSymbol,
  SymTagUDT, SymTagEnum, SymTagFunctionType, SymTagPointerType, SymTagArrayType, SymTagBaseType,
  SymTagTypedef, SymTagBaseClass, SymTagFriend, SymTagFunctionArgType, SymTagFuncDebugStart,
  SymTagFuncDebugEnd, SymTagUsingNamespace, SymTagVTableShape, SymTagVTable, SymTagCustom,
  SymTagThunk, SymTagCustomType, SymTagManagedType, SymTagDimension, SymTagCallSite,
  SymTagInlineSite, SymTagBaseInterface, SymTagVectorType, SymTagMatrixType, SymTagHLSLType,
  SymTagCaller, SymTagCallee, SymTagExport, SymTagHeapAllocationSite, SymTagCoffGroup,
  SymTagInlinee, SymTagTaggedUnionCase, SymTagMax
};

enum LocationType {
  LocIsNull, LocIsStatic, LocIsTLS, LocIsRegRel, LocIsThisRel, LocIsEnregistered, LocIsBitField,
  LocIsSlot, LocIsIlRel, LocInMetaData, LocIsConstant, LocTypeMax
};

enum DataKind {
  DataIsUnknown, DataIsLocal, DataIsStaticLocal, DataIsParam, DataIsObjectPtr, DataIsFileStatic,
  DataIsGlobal, DataIsMember, DataIsStaticMember, DataIsConstant
};

enum UdtKind { UdtStruct, UdtClass, UdtUnion, UdtInterface, UdtTaggedUnion };

enum BasicType {
  btNoType = 0, btVoid = 1, btChar = 2, btWChar = 3, btInt = 6, btUInt = 7, btFloat = 8,
  btBCD = 9, btBool = 10, btLong = 13, btULong = 14, btCurrency = 25, btDate = 26,
  btVariant = 27, btComplex = 28, btBit = 29, btBSTR = 30, btHresult = 31, btChar16 = 32,
  btChar32 = 33, btChar8 = 34, btVector = 35
};

enum CV_call_e {
  CV_CALL_NEAR_C = 0x00, CV_CALL_FAR_C = 0x01, CV_CALL_NEAR_PASCAL = 0x02,
  CV_CALL_FAR_PASCAL = 0x03, CV_CALL_NEAR_FAST = 0x04, CV_CALL_FAR_FAST = 0x05,
  CV_CALL_SKIPPED = 0x06, CV_CALL_NEAR_STD = 0x07, CV_CALL_FAR_STD = 0x08,
  CV_CALL_NEAR_SYS = 0x09, CV_CALL_FAR_SYS = 0x0a, CV_CALL_THISCALL = 0x0b,
  CV_CALL_MIPSCALL = 0x0c, CV_CALL_GENERIC = 0x0d, CV_CALL_ALPHACALL = 0x0e,
  CV_CALL_PPCCALL = 0x0f, CV_CALL_SHCALL = 0x10, CV_CALL_ARMCALL = 0x11, CV_CALL_AM33CALL = 0x12,
  CV_CALL_TRICALL = 0x13, CV_CALL_SH5CALL = 0x14, CV_CALL_M32RCALL = 0x15,
  CV_CALL_CLRCALL = 0x16, CV_CALL_INLINE = 0x17, CV_CALL_NEAR_VECTOR = 0x18,
  CV_CALL_SWIFT = 0x19
};

// x86 registers and the pseudo-registers shared by every processor.
enum CV_HREG_e {
  CV_REG_NONE = 0, CV_REG_AL = 1, CV_REG_CL = 2, CV_REG_DL = 3, CV_REG_BL = 4, CV_REG_AH = 5,
  CV_REG_CH = 6, CV_REG_DH = 7, CV_REG_BH = 8, CV_REG_AX = 9, CV_REG_CX = 10, CV_REG_DX = 11,
  CV_REG_BX = 12, CV_REG_SP = 13, CV_REG_BP = 14, CV_REG_SI = 15, CV_REG_DI = 16,
  CV_REG_EAX = 17, CV_REG_ECX = 18, CV_REG_EDX = 19, CV_REG_EBX = 20, CV_REG_ESP = 21,
  CV_REG_EBP = 22, CV_REG_ESI = 23, CV_REG_EDI = 24, CV_REG_ES = 25, CV_REG_CS = 26,
  CV_REG_SS = 27, CV_REG_DS = 28, CV_REG_FS = 29, CV_REG_GS = 30, CV_REG_IP = 31,
  CV_REG_FLAGS = 32, CV_REG_EIP = 33, CV_REG_EFLAGS = 34, CV_REG_TEMP = 40, CV_REG_TEMPH = 41,
  CV_REG_QUOTE = 42, CV_REG_PCDR3 = 43, CV_REG_PCDR4 = 44, CV_REG_PCDR5 = 45, CV_REG_PCDR6 = 46,
  CV_REG_PCDR7 = 47, CV_REG_CR0 = 80, CV_REG_CR1 = 81, CV_REG_CR2 = 82, CV_REG_CR3 = 83,
  CV_REG_CR4 = 84, CV_REG_DR0 = 90, CV_REG_DR1 = 91, CV_REG_DR2 = 92, CV_REG_DR3 = 93,
  CV_REG_DR4 = 94, CV_REG_DR5 = 95, CV_REG_DR6 = 96, CV_REG_DR7 = 97, CV_REG_GDTR = 110,
  CV_REG_GDTL = 111, CV_REG_IDTR = 112, CV_REG_IDTL = 113, CV_REG_LDTR = 114, CV_REG_TR = 115,
  CV_REG_PSEUDO1 = 116, CV_REG_PSEUDO2 = 117, CV_REG_PSEUDO3 = 118, CV_REG_PSEUDO4 = 119,
  CV_REG_PSEUDO5 = 120, CV_REG_PSEUDO6 = 121, CV_REG_PSEUDO7 = 122, CV_REG_PSEUDO8 = 123,
  CV_REG_PSEUDO9 = 124, CV_REG_ST0 = 128, CV_REG_ST1 = 129, CV_REG_ST2 = 130, CV_REG_ST3 = 131,
  CV_REG_ST4 = 132, CV_REG_ST5 = 133, CV_REG_ST6 = 134, CV_REG_ST7 = 135, CV_REG_CTRL = 136,
  CV_REG_STAT = 137, CV_REG_TAG = 138, CV_REG_FPIP = 139, CV_REG_FPCS = 140, CV_REG_FPDO = 141,
  CV_REG_FPDS = 142, CV_REG_ISEM = 143, CV_REG_FPEIP = 144, CV_REG_FPEDO = 145, CV_REG_MM0 = 146,
  CV_REG_MM1 = 147, CV_REG_MM2 = 148, CV_REG_MM3 = 149, CV_REG_MM4 = 150, CV_REG_MM5 = 151,
  CV_REG_MM6 = 152, CV_REG_MM7 = 153, CV_REG_XMM0 = 154, CV_REG_XMM1 = 155, CV_REG_XMM2 = 156,
  CV_REG_XMM3 = 157, CV_REG_XMM4 = 158, CV_REG_XMM5 = 159, CV_REG_XMM6 = 160, CV_REG_XMM7 = 161,
  CV_REG_XMM00 = 162,  // XMMij = 162 + 4*i + j, up to XMM73 = 193
  CV_REG_XMM0L = 194,  // XMMiL = 194 + i
  CV_REG_XMM0H = 202,  // XMMiH = 202 + i
  CV_REG_MXCSR = 211, CV_REG_EDXEAX = 212,
  CV_REG_EMM0L = 220,  // EMMiL = 220 + i, EMMiH = 228 + i
  CV_REG_EMM0H = 228,
  CV_REG_MM00 = 236,   // MMij = 236 + 2*i + j, up to MM71 = 251
  CV_REG_YMM0 = 252,
  CV_ALLREG_ERR = 30000, CV_ALLREG_TEB = 30001, CV_ALLREG_TIMER = 30002, CV_ALLREG_EFAD1 = 30003,
  CV_ALLREG_EFAD2 = 30004, CV_ALLREG_EFAD3 = 30005, CV_ALLREG_VFRAME = 30006,
  CV_ALLREG_HANDLE = 30007, CV_ALLREG_PARAMS = 30008, CV_ALLREG_LOCALS = 30009,
  CV_ALLREG_TID = 30010, CV_ALLREG_ENV = 30011, CV_ALLREG_CMDLN = 30012
};

enum NameSearchOptions {
  nsNone = 0x00, nsfCaseSensitive = 0x01, nsfCaseInsensitive = 0x02, nsfFNameExt = 0x04,
  nsfRegularExpression = 0x08, nsfUndecoratedName = 0x10,
  nsCaseSensitive = nsfCaseSensitive, nsCaseInsensitive = nsfCaseInsensitive,
  nsFNameExt = nsfCaseInsensitive | nsfFNameExt,
  nsRegularExpression = nsfRegularExpression | nsfCaseSensitive,
  nsCaseInRegularExpression = nsfRegularExpression | nsfCaseInsensitive
};

enum CV_SourceChksum_t {
  CHKSUM_TYPE_NONE = 0, CHKSUM_TYPE_MD5 = 1, CHKSUM_TYPE_SHA1 = 2, CHKSUM_TYPE_SHA_256 = 3
};

enum THUNK_ORDINAL {
  THUNK_ORDINAL_NOTYPE, THUNK_ORDINAL_ADJUSTOR, THUNK_ORDINAL_VCALL, THUNK_ORDINAL_PCODE,
  THUNK_ORDINAL_LOAD, THUNK_ORDINAL_TRAMP_INCREMENTAL, THUNK_ORDINAL_TRAMP_BRANCHISLAND
};

enum CV_access_e { CV_private = 1, CV_protected = 2, CV_public = 3 };

enum CV_CFL_LANG {
  CV_CFL_C = 0x00, CV_CFL_CXX = 0x01, CV_CFL_FORTRAN = 0x02, CV_CFL_MASM = 0x03,
  CV_CFL_PASCAL = 0x04, CV_CFL_BASIC = 0x05, CV_CFL_COBOL = 0x06, CV_CFL_LINK = 0x07,
  CV_CFL_CVTRES = 0x08, CV_CFL_CVTPGD = 0x09, CV_CFL_CSHARP = 0x0A, CV_CFL_VB = 0x0B,
  CV_CFL_ILASM = 0x0C, CV_CFL_JAVA = 0x0D, CV_CFL_JSCRIPT = 0x0E, CV_CFL_MSIL = 0x0F,
  CV_CFL_HLSL = 0x10, CV_CFL_OBJC = 0x11, CV_CFL_OBJCXX = 0x12, CV_CFL_SWIFT = 0x13,
  CV_CFL_ALIASOBJ = 0x14, CV_CFL_RUST = 0x15, CV_CFL_GO = 0x16
};

enum CV_CPU_TYPE_e {
  CV_CFL_8080 = 0x00, CV_CFL_8086 = 0x01, CV_CFL_80286 = 0x02, CV_CFL_80386 = 0x03,
  CV_CFL_80486 = 0x04, CV_CFL_PENTIUM = 0x05, CV_CFL_PENTIUMPRO = 0x06,
  CV_CFL_PENTIUMII = 0x06, CV_CFL_PENTIUMIII = 0x07, CV_CFL_MIPS = 0x10, CV_CFL_M68000 = 0x20,
  CV_CFL_ALPHA = 0x30, CV_CFL_PPC601 = 0x40, CV_CFL_SH3 = 0x50, CV_CFL_ARM3 = 0x60,
  CV_CFL_OMNI = 0x70, CV_CFL_IA64 = 0x80, CV_CFL_CEE = 0x90, CV_CFL_AM33 = 0xA0,
  CV_CFL_M32R = 0xB0, CV_CFL_TRICORE = 0xC0, CV_CFL_X64 = 0xD0, CV_CFL_AMD64 = 0xD0,
  CV_CFL_EBC = 0xE0, CV_CFL_THUMB = 0xF0, CV_CFL_ARMNT = 0xF4, CV_CFL_ARM64 = 0xF6,
  CV_CFL_D3D11_SHADER = 0x100
};

enum StackFrameTypeEnum {
  FrameTypeFPO = 0, FrameTypeTrap = 1, FrameTypeTSS = 2, FrameTypeStandard = 3,
  FrameTypeFrameData = 4, FrameTypeUnknown = -1
};

// Failure results of the engine.
constexpr HRESULT E_PDB_USAGE = static_cast<HRESULT>(0x806D0002u);
constexpr HRESULT E_PDB_FILE_SYSTEM = static_cast<HRESULT>(0x806D0004u);
constexpr HRESULT E_PDB_NOT_FOUND = static_cast<HRESULT>(0x806D0005u);
constexpr HRESULT E_PDB_INVALID_SIG = static_cast<HRESULT>(0x806D0006u);
constexpr HRESULT E_PDB_INVALID_AGE = static_cast<HRESULT>(0x806D0007u);
constexpr HRESULT E_PDB_FORMAT = static_cast<HRESULT>(0x806D000Cu);
constexpr HRESULT E_PDB_LIMIT = static_cast<HRESULT>(0x806D000Du);
constexpr HRESULT E_PDB_CORRUPT = static_cast<HRESULT>(0x806D000Eu);
constexpr HRESULT E_PDB_INVALID_EXECUTABLE = static_cast<HRESULT>(0x806D0012u);
constexpr HRESULT E_PDB_NO_DEBUG_INFO = static_cast<HRESULT>(0x806D0014u);
constexpr HRESULT E_PDB_DEBUG_INFO_NOT_IN_PDB = static_cast<HRESULT>(0x806D0017u);

// Table names for IDiaEnumTables::Item (VT_BSTR) and IDiaTable::get_name.
inline constexpr const OLECHAR DiaTable_Symbols[] = u"Symbols";
inline constexpr const OLECHAR DiaTable_Sections[] = u"Sections";
inline constexpr const OLECHAR DiaTable_SrcFiles[] = u"SourceFiles";
inline constexpr const OLECHAR DiaTable_LineNums[] = u"LineNumbers";
inline constexpr const OLECHAR DiaTable_SegMap[] = u"SegmentMap";
inline constexpr const OLECHAR DiaTable_Dbg[] = u"Dbg";
inline constexpr const OLECHAR DiaTable_InjSrc[] = u"InjectedSource";
inline constexpr const OLECHAR DiaTable_FrameData[] = u"FrameData";

// ---------------------------------------------------------------------------------------------
// Class and interface ids. The data source class, IDiaDataSource and IDiaEnumSymbols carry the
// ids the plug-in's loaders are written against; the others are this engine's own (any distinct
// value works, since both sides take them from this header).

inline constexpr CLSID CLSID_DiaSource =  // {e60afbee-502d-46ae-858f-8272a09bd707}
    {0xe60afbee, 0x502d, 0x46ae, {0x85, 0x8f, 0x82, 0x72, 0xa0, 0x9b, 0xd7, 0x07}};
inline constexpr IID IID_IDiaDataSource =  // {79f1bb5f-b66e-48e5-b6a9-1545c323ca3d}
    {0x79f1bb5f, 0xb66e, 0x48e5, {0xb6, 0xa9, 0x15, 0x45, 0xc3, 0x23, 0xca, 0x3d}};
inline constexpr IID IID_IDiaEnumSymbols =  // {cab72c48-443b-48f5-9b0b-42f0820ab29a}
    {0xcab72c48, 0x443b, 0x48f5, {0x9b, 0x0b, 0x42, 0xf0, 0x82, 0x0a, 0xb2, 0x9a}};
inline constexpr IID IID_IDiaSession =  // {4459367a-ea87-4928-9e0c-b3ddf1435a34}
    {0x4459367a, 0xea87, 0x4928, {0x9e, 0x0c, 0xb3, 0xdd, 0xf1, 0x43, 0x5a, 0x34}};
inline constexpr IID IID_IDiaSymbol =  // {a7636c89-6663-447c-9dc5-4808575ab1a3}
    {0xa7636c89, 0x6663, 0x447c, {0x9d, 0xc5, 0x48, 0x08, 0x57, 0x5a, 0xb1, 0xa3}};
inline constexpr IID IID_IDiaEnumTables =  // {054eb35d-42d7-41f9-af9a-038709008047}
    {0x054eb35d, 0x42d7, 0x41f9, {0xaf, 0x9a, 0x03, 0x87, 0x09, 0x00, 0x80, 0x47}};
inline constexpr IID IID_IDiaTable =  // {fba16ce3-5cc8-4cbd-9252-815e244616db}
    {0xfba16ce3, 0x5cc8, 0x4cbd, {0x92, 0x52, 0x81, 0x5e, 0x24, 0x46, 0x16, 0xdb}};
inline constexpr IID IID_IDiaSourceFile =  // {ec42c81b-1f43-4665-8264-28df43b6d6e3}
    {0xec42c81b, 0x1f43, 0x4665, {0x82, 0x64, 0x28, 0xdf, 0x43, 0xb6, 0xd6, 0xe3}};
inline constexpr IID IID_IDiaEnumSourceFiles =  // {02a686ae-d472-4bde-9807-06a4a120a9ee}
    {0x02a686ae, 0xd472, 0x4bde, {0x98, 0x07, 0x06, 0xa4, 0xa1, 0x20, 0xa9, 0xee}};
inline constexpr IID IID_IDiaLineNumber =  // {853a3e66-b975-41e7-950a-07d9628bb792}
    {0x853a3e66, 0xb975, 0x41e7, {0x95, 0x0a, 0x07, 0xd9, 0x62, 0x8b, 0xb7, 0x92}};
inline constexpr IID IID_IDiaEnumLineNumbers =  // {3902c548-f14c-4993-a577-e62d4d2d24fc}
    {0x3902c548, 0xf14c, 0x4993, {0xa5, 0x77, 0xe6, 0x2d, 0x4d, 0x2d, 0x24, 0xfc}};
inline constexpr IID IID_IDiaFrameData =  // {f41d1f2e-7f9f-4dca-9ef9-d3d2553d1a84}
    {0xf41d1f2e, 0x7f9f, 0x4dca, {0x9e, 0xf9, 0xd3, 0xd2, 0x55, 0x3d, 0x1a, 0x84}};
inline constexpr IID IID_IDiaEnumFrameData =  // {66554a0a-46ed-4ea0-aca9-7c815f67a379}
    {0x66554a0a, 0x46ed, 0x4ea0, {0xac, 0xa9, 0x7c, 0x81, 0x5f, 0x67, 0xa3, 0x79}};
inline constexpr IID IID_IDiaSegment =  // {a3f199d9-d68f-489c-bf76-761b15f43f43}
    {0xa3f199d9, 0xd68f, 0x489c, {0xbf, 0x76, 0x76, 0x1b, 0x15, 0xf4, 0x3f, 0x43}};
inline constexpr IID IID_IDiaEnumSegments =  // {2bde8dc9-8e4e-451d-a842-b1de0057f57b}
    {0x2bde8dc9, 0x8e4e, 0x451d, {0xa8, 0x42, 0xb1, 0xde, 0x00, 0x57, 0xf5, 0x7b}};
inline constexpr IID IID_IDiaSectionContrib =  // {752b5736-a0b6-4e9c-a2f9-fa2ade9ddae0}
    {0x752b5736, 0xa0b6, 0x4e9c, {0xa2, 0xf9, 0xfa, 0x2a, 0xde, 0x9d, 0xda, 0xe0}};
inline constexpr IID IID_IDiaEnumSectionContribs =  // {5c8dd1b1-32ff-4481-97f1-d7dfecb6abe2}
    {0x5c8dd1b1, 0x32ff, 0x4481, {0x97, 0xf1, 0xd7, 0xdf, 0xec, 0xb6, 0xab, 0xe2}};
inline constexpr IID IID_IDiaInjectedSource =  // {c099a009-e61c-4d6e-8a0d-ed8042dfb688}
    {0xc099a009, 0xe61c, 0x4d6e, {0x8a, 0x0d, 0xed, 0x80, 0x42, 0xdf, 0xb6, 0x88}};
inline constexpr IID IID_IDiaEnumInjectedSources =  // {89480712-94c6-4e3a-bdd9-ad49970f50ef}
    {0x89480712, 0x94c6, 0x4e3a, {0xbd, 0xd9, 0xad, 0x49, 0x97, 0x0f, 0x50, 0xef}};

// ---------------------------------------------------------------------------------------------
// The properties of IDiaSymbol, one line each: snapshot bit (the position the plug-in's
// DiaSymbol record keeps it at), name (the getter is get_<name>), out type. The vtable of
// IDiaSymbol holds these getters in this order, then the methods declared after them.

struct IDiaSymbol;

#define ZELK_DIA_SYMBOL_PROPERTIES(X)                 \
  X(0, symIndexId, DWORD)                             \
  X(1, symTag, DWORD)                                 \
  X(2, locationType, DWORD)                           \
  X(3, length, ULONGLONG)                             \
  X(4, name, BSTR)                                    \
  X(5, addressSection, DWORD)                         \
  X(6, addressOffset, DWORD)                          \
  X(7, relativeVirtualAddress, DWORD)                 \
  X(8, virtualAddress, ULONGLONG)                     \
  X(9, offset, LONG)                                  \
  X(10, dataKind, DWORD)                              \
  X(11, baseType, DWORD)                              \
  X(12, count, DWORD)                                 \
  X(13, registerId, DWORD)                            \
  X(14, value, VARIANT)                               \
  X(15, bitPosition, DWORD)                           \
  X(16, typeId, DWORD)                                \
  X(17, udtKind, DWORD)                               \
  X(18, type, IDiaSymbol*)                            \
  X(19, lexicalParent, IDiaSymbol*)                   \
  X(20, classParent, IDiaSymbol*)                     \
  X(21, slot, DWORD)                                  \
  X(22, volatileType, BOOL)                           \
  X(23, constType, BOOL)                              \
  X(24, unalignedType, BOOL)                          \
  X(25, access, DWORD)                                \
  X(26, libraryName, BSTR)                            \
  X(27, platform, DWORD)                              \
  X(28, language, DWORD)                              \
  X(29, editAndContinueEnabled, BOOL)                 \
  X(30, frontEndMajor, DWORD)                         \
  X(31, frontEndMinor, DWORD)                         \
  X(32, frontEndBuild, DWORD)                         \
  X(33, backEndMajor, DWORD)                          \
  X(34, backEndMinor, DWORD)                          \
  X(35, backEndBuild, DWORD)                          \
  X(36, sourceFileName, BSTR)                         \
  X(39, thunkOrdinal, DWORD)                          \
  X(40, thisAdjust, LONG)                             \
  X(41, virtual, BOOL)                                \
  X(42, intro, BOOL)                                  \
  X(43, pure, BOOL)                                   \
  X(44, callingConvention, DWORD)                     \
  X(45, token, DWORD)                                 \
  X(46, timeStamp, DWORD)                             \
  X(47, guid, GUID)                                   \
  X(48, symbolsFileName, BSTR)                        \
  X(49, reference, BOOL)                              \
  X(50, arrayIndexType, IDiaSymbol*)                  \
  X(51, packed, BOOL)                                 \
  X(52, constructor, BOOL)                            \
  X(53, overloadedOperator, BOOL)                     \
  X(54, nested, BOOL)                                 \
  X(55, hasNestedTypes, BOOL)                         \
  X(56, hasAssignmentOperator, BOOL)                  \
  X(57, hasCastOperator, BOOL)                        \
  X(58, scoped, BOOL)                                 \
  X(59, virtualBaseClass, BOOL)                       \
  X(60, indirectVirtualBaseClass, BOOL)               \
  X(61, virtualTableShape, IDiaSymbol*)               \
  X(62, lexicalParentId, DWORD)                       \
  X(63, classParentId, DWORD)                         \
  X(64, arrayIndexTypeId, DWORD)                      \
  X(65, virtualTableShapeId, DWORD)                   \
  X(66, code, BOOL)                                   \
  X(67, function, BOOL)                               \
  X(68, managed, BOOL)                                \
  X(69, msil, BOOL)                                   \
  X(70, virtualBasePointerOffset, LONG)               \
  X(71, virtualBaseOffset, DWORD)                     \
  X(72, virtualBaseDispIndex, DWORD)                  \
  X(73, undecoratedName, BSTR)                        \
  X(74, age, DWORD)                                   \
  X(75, signature, DWORD)                             \
  X(76, compilerGenerated, BOOL)                      \
  X(77, addressTaken, BOOL)                           \
  X(78, rank, DWORD)                                  \
  X(79, lowerBound, IDiaSymbol*)                      \
  X(80, upperBound, IDiaSymbol*)                      \
  X(81, lowerBoundId, DWORD)                          \
  X(82, upperBoundId, DWORD)                          \
  X(84, targetSection, DWORD)                         \
  X(85, targetOffset, DWORD)                          \
  X(86, targetRelativeVirtualAddress, DWORD)          \
  X(87, targetVirtualAddress, ULONGLONG)              \
  X(88, machineType, DWORD)                           \
  X(89, oemId, DWORD)                                 \
  X(90, oemSymbolId, DWORD)                           \
  X(91, objectPointerType, IDiaSymbol*)               \
  X(100, unmodifiedTypeId, DWORD)                     \
  X(101, isStatic, BOOL)                              \
  X(102, objectFileName, BSTR)

// Bit 83, dataBytes, has its own getter (size query, then fill); bits 100 and up are read by
// no snapshot (the inspector and the DbgHelp face use them).

// ---------------------------------------------------------------------------------------------
// Interfaces

struct IDiaSession;
struct IDiaEnumSymbols;
struct IDiaEnumTables;
struct IDiaTable;
struct IDiaSourceFile;
struct IDiaEnumSourceFiles;
struct IDiaLineNumber;
struct IDiaEnumLineNumbers;
struct IDiaFrameData;
struct IDiaEnumFrameData;
struct IDiaSegment;
struct IDiaEnumSegments;
struct IDiaSectionContrib;
struct IDiaEnumSectionContribs;
struct IDiaInjectedSource;
struct IDiaEnumInjectedSources;

struct IDiaDataSource : IUnknown {
  // The text of the last failure of this data source (S_FALSE when there was none).
  virtual HRESULT STDMETHODCALLTYPE get_lastError(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadDataFromPdb(LPCOLESTR pdbPath) = 0;
  // Opens the PDB only when its GUID (or, with a null GUID, the old signature) and age match.
  virtual HRESULT STDMETHODCALLTYPE loadAndValidateDataFromPdb(LPCOLESTR pdbPath, GUID* pcsig70,
                                                               DWORD sig, DWORD age) = 0;
  // Reads the executable's CodeView record and opens the matching PDB: beside the executable,
  // then at the recorded path, then in each directory of searchPath (';'-separated).
  virtual HRESULT STDMETHODCALLTYPE loadDataForExe(LPCOLESTR executable, LPCOLESTR searchPath,
                                                   IUnknown* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE openSession(IDiaSession** session) = 0;
};

struct IDiaSession : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_loadAddress(ULONGLONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_loadAddress(ULONGLONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_globalScope(IDiaSymbol** scope) = 0;
  virtual HRESULT STDMETHODCALLTYPE getEnumTables(IDiaEnumTables** tables) = 0;
  virtual HRESULT STDMETHODCALLTYPE findChildren(IDiaSymbol* parent, enum SymTagEnum symtag,
                                                 LPCOLESTR name, DWORD compareFlags,
                                                 IDiaEnumSymbols** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE findSymbolByAddr(DWORD isect, DWORD offset,
                                                     enum SymTagEnum symtag,
                                                     IDiaSymbol** symbol) = 0;
  virtual HRESULT STDMETHODCALLTYPE findSymbolByRVA(DWORD rva, enum SymTagEnum symtag,
                                                    IDiaSymbol** symbol) = 0;
  virtual HRESULT STDMETHODCALLTYPE findSymbolByVA(ULONGLONG va, enum SymTagEnum symtag,
                                                   IDiaSymbol** symbol) = 0;
  virtual HRESULT STDMETHODCALLTYPE findFile(IDiaSymbol* compiland, LPCOLESTR name,
                                             DWORD compareFlags,
                                             IDiaEnumSourceFiles** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE findLines(IDiaSymbol* compiland, IDiaSourceFile* file,
                                              IDiaEnumLineNumbers** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE findLinesByAddr(DWORD seg, DWORD offset, DWORD length,
                                                    IDiaEnumLineNumbers** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE findLinesByRVA(DWORD rva, DWORD length,
                                                   IDiaEnumLineNumbers** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE findLinesByVA(ULONGLONG va, DWORD length,
                                                  IDiaEnumLineNumbers** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE symbolById(DWORD id, IDiaSymbol** symbol) = 0;
};

#define ZELK_DIA_DECLARE_GETTER(bit, name, type) \
  virtual HRESULT STDMETHODCALLTYPE get_##name(type* value) = 0;

struct IDiaSymbol : IUnknown {
  ZELK_DIA_SYMBOL_PROPERTIES(ZELK_DIA_DECLARE_GETTER)
  virtual HRESULT STDMETHODCALLTYPE get_dataBytes(DWORD cbData, DWORD* pcbData, BYTE* data) = 0;
  // S_OK with at least one child, S_FALSE with an empty enumerator when none matches.
  virtual HRESULT STDMETHODCALLTYPE findChildren(enum SymTagEnum symtag, LPCOLESTR name,
                                                 DWORD compareFlags,
                                                 IDiaEnumSymbols** result) = 0;
};

#undef ZELK_DIA_DECLARE_GETTER

// The seven methods every enumerator has, in this order.
#define ZELK_DIA_ENUMERATOR(Self, Elem)                                                   \
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) = 0;                   \
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;                           \
  virtual HRESULT STDMETHODCALLTYPE Item(DWORD index, Elem** element) = 0;                \
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, Elem** rgelt, ULONG* fetched) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;                                 \
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;                                          \
  virtual HRESULT STDMETHODCALLTYPE Clone(Self** clone) = 0;

struct IDiaEnumSymbols : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumSymbols, IDiaSymbol)
};

// A table enumerates its entries as IUnknown (Next/Skip/Reset/Clone of IEnumUnknown) and
// answers QueryInterface for its typed enumerator.
struct IDiaTable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IUnknown** rgelt, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IDiaTable** clone) = 0;
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(DWORD index, IUnknown** element) = 0;
};

struct IDiaEnumTables : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;
  // index: an integer VARIANT (position) or VT_BSTR (a DiaTable_* name).
  virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDiaTable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IDiaTable** rgelt, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IDiaEnumTables** clone) = 0;
};

struct IDiaSourceFile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_uniqueId(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fileName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_checksumType(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_compilands(IDiaEnumSymbols** value) = 0;
  // With data null, *pcbData receives the size; otherwise cbData must hold the whole checksum.
  virtual HRESULT STDMETHODCALLTYPE get_checksum(DWORD cbData, DWORD* pcbData, BYTE* data) = 0;
};

struct IDiaEnumSourceFiles : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumSourceFiles, IDiaSourceFile)
};

struct IDiaLineNumber : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_compiland(IDiaSymbol** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_sourceFile(IDiaSourceFile** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lineNumber(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lineNumberEnd(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_columnNumber(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_columnNumberEnd(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_sourceFileId(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_statement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_compilandId(DWORD* value) = 0;
};

struct IDiaEnumLineNumbers : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumLineNumbers, IDiaLineNumber)
};

struct IDiaFrameData : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lengthBlock(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lengthLocals(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lengthParams(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_maxStack(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lengthProlog(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lengthSavedRegisters(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_program(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_systemExceptionHandling(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_cplusplusExceptionHandling(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_functionStart(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_allocatesBasePointer(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_type(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_functionParent(IDiaFrameData** value) = 0;
};

struct IDiaEnumFrameData : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumFrameData, IDiaFrameData)
  // S_OK with the record whose [start, start + lengthBlock) holds the address, else S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE frameByRVA(DWORD rva, IDiaFrameData** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE frameByVA(ULONGLONG va, IDiaFrameData** frame) = 0;
};

struct IDiaSegment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_frame(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_offset(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_read(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_write(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_execute(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* value) = 0;
};

struct IDiaEnumSegments : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumSegments, IDiaSegment)
};

struct IDiaSectionContrib : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_compiland(IDiaSymbol** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressSection(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_addressOffset(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_relativeVirtualAddress(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_virtualAddress(ULONGLONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_notPaged(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_code(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_initializedData(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_uninitializedData(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_remove(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_comdat(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_discardable(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_notCached(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_share(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_execute(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_read(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_write(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_dataCrc(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_relocationsCrc(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_compilandId(DWORD* value) = 0;
};

struct IDiaEnumSectionContribs : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumSectionContribs, IDiaSectionContrib)
};

struct IDiaInjectedSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_crc(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(ULONGLONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_filename(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_objectFilename(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_virtualFilename(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_sourceCompression(DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_source(DWORD cbData, DWORD* pcbData, BYTE* data) = 0;
};

struct IDiaEnumInjectedSources : IUnknown {
  ZELK_DIA_ENUMERATOR(IDiaEnumInjectedSources, IDiaInjectedSource)
};

#undef ZELK_DIA_ENUMERATOR

// The entry the win32 layer's CoCreateInstance calls in libzelk_dia.so.
extern "C" HRESULT zelk_com_create_instance(REFCLSID clsid, REFIID iid, void** object);
