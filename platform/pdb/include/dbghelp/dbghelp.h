// The DbgHelp and old ImageHlp symbol-handler API: structures, constants, callbacks and the
// entry points of "DbgHelp.dll" (libzelk_dbghelp.so) and "ImageHlp.dll" (libzelk_imagehlp.so).
//
// Callers bind the entry points by name (LoadLibraryA + GetProcAddress), so the PFN_ types
// below are what they use; the functions themselves are declared for the libraries that
// define them. Layouts are those of the documented field lists, with pointer-wide members
// pointer-wide in this 64-bit process: always pass sizeof(the structure), never the byte
// counts of 32-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/com.h"
#include "win32/types.h"

#if defined(ZELK_DBGHELP_BUILD)
#define DBGHELP_API extern "C" __attribute__((visibility("default")))
#else
#define DBGHELP_API extern "C"
#endif

// Symbol tags (the DIA SymTagEnum values DbgHelp reports).
enum : DWORD {
  SymTagNull = 0, SymTagExe = 1, SymTagCompiland = 2, SymTagCompilandDetails = 3, SymTagCompilandEnv = 4,
  SymTagFunction = 5, SymTagBlock = 6, SymTagData = 7, SymTagAnnotation = 8, SymTagLabel = 9,
  SymTagPublicSymbol = 10, SymTagUDT = 11, SymTagEnum = 12, SymTagFunctionType = 13, SymTagPointerType = 14,
  SymTagArrayType = 15, SymTagBaseType = 16, SymTagTypedef = 17, SymTagBaseClass = 18, SymTagFriend = 19,
  SymTagFunctionArgType = 20, SymTagFuncDebugStart = 21, SymTagFuncDebugEnd = 22, SymTagUsingNamespace = 23,
  SymTagVTableShape = 24, SymTagVTable = 25, SymTagCustom = 26, SymTagThunk = 27, SymTagCustomType = 28,
  SymTagManagedType = 29, SymTagDimension = 30,
};

// SYMBOL_INFO::Flags.
constexpr ULONG SYMFLAG_VALUEPRESENT = 0x1, SYMFLAG_REGISTER = 0x8, SYMFLAG_REGREL = 0x10,
                SYMFLAG_FRAMEREL = 0x20, SYMFLAG_PARAMETER = 0x40, SYMFLAG_LOCAL = 0x80,
                SYMFLAG_CONSTANT = 0x100, SYMFLAG_EXPORT = 0x200, SYMFLAG_FORWARDER = 0x400,
                SYMFLAG_FUNCTION = 0x800, SYMFLAG_VIRTUAL = 0x1000, SYMFLAG_THUNK = 0x2000,
                SYMFLAG_TLSREL = 0x4000, SYMFLAG_SLOT = 0x8000, SYMFLAG_ILREL = 0x10000,
                SYMFLAG_METADATA = 0x20000, SYMFLAG_CLR_TOKEN = 0x40000, SYMFLAG_NULL = 0x80000;

// SymSetOptions.
constexpr DWORD SYMOPT_CASE_INSENSITIVE = 0x1, SYMOPT_UNDNAME = 0x2, SYMOPT_DEFERRED_LOADS = 0x4,
                SYMOPT_NO_CPP = 0x8, SYMOPT_LOAD_LINES = 0x10, SYMOPT_LOAD_ANYTHING = 0x40,
                SYMOPT_PUBLICS_ONLY = 0x4000, SYMOPT_NO_PUBLICS = 0x8000,
                SYMOPT_ALLOW_ZERO_ADDRESS = 0x1000000, SYMOPT_DEBUG = 0x80000000;

// The symbol of an enumeration or a query; the name buffer follows the structure, so a
// caller allocates sizeof(SYMBOL_INFO) + MaxNameLen - 1 bytes.
struct SYMBOL_INFO {
  ULONG SizeOfStruct;
  ULONG TypeIndex;
  ULONG64 Reserved[2];
  ULONG Index;
  ULONG Size;
  ULONG64 ModBase;
  ULONG Flags;
  ULONG64 Value;
  ULONG64 Address;
  ULONG Register;
  ULONG Scope;
  ULONG Tag;
  ULONG NameLen;
  ULONG MaxNameLen;
  CHAR Name[1];
};
typedef SYMBOL_INFO* PSYMBOL_INFO;
static_assert(sizeof(SYMBOL_INFO) == 88 && offsetof(SYMBOL_INFO, Index) == 24 &&
              offsetof(SYMBOL_INFO, Flags) == 40 && offsetof(SYMBOL_INFO, Address) == 56 &&
              offsetof(SYMBOL_INFO, Register) == 64 && offsetof(SYMBOL_INFO, Tag) == 72 &&
              offsetof(SYMBOL_INFO, Name) == 84);

// The requests of SymGetTypeInfo / SymGetTypeInfoEx.
enum IMAGEHLP_SYMBOL_TYPE_INFO : uint32_t {
  TI_GET_SYMTAG = 0,
  TI_GET_SYMNAME = 1,
  TI_GET_LENGTH = 2,
  TI_GET_TYPE = 3,
  TI_GET_TYPEID = 4,
  TI_GET_BASETYPE = 5,
  TI_GET_ARRAYINDEXTYPEID = 6,
  TI_FINDCHILDREN = 7,
  TI_GET_DATAKIND = 8,
  TI_GET_ADDRESSOFFSET = 9,
  TI_GET_OFFSET = 10,
  TI_GET_VALUE = 11,
  TI_GET_COUNT = 12,
  TI_GET_CHILDRENCOUNT = 13,
  TI_GET_BITPOSITION = 14,
  TI_GET_VIRTUALBASECLASS = 15,
  TI_GET_VIRTUALTABLESHAPEID = 16,
  TI_GET_VIRTUALBASEPOINTEROFFSET = 17,
  TI_GET_CLASSPARENTID = 18,
  TI_GET_NESTED = 19,
  TI_GET_SYMINDEX = 20,
  TI_GET_LEXICALPARENT = 21,
  TI_GET_ADDRESS = 22,
  TI_GET_THISADJUST = 23,
  TI_GET_UDTKIND = 24,
  TI_IS_EQUIV_TO = 25,
  TI_GET_CALLING_CONVENTION = 26,
  TI_IS_CLOSE_EQUIV_TO = 27,
  TI_GTIEX_REQS_VALID = 28,
  TI_GET_VIRTUALBASEOFFSET = 29,
  TI_GET_VIRTUALBASEDISPINDEX = 30,
  TI_GET_IS_REFERENCE = 31,
};

// TI_FINDCHILDREN: Count ids wanted from Start on; the block is 8 + 4 * Count bytes.
struct TI_FINDCHILDREN_PARAMS {
  ULONG Count;
  ULONG Start;
  ULONG ChildId[1];
};
static_assert(offsetof(TI_FINDCHILDREN_PARAMS, ChildId) == 8);

constexpr DWORD IMAGEHLP_GET_TYPE_INFO_UNCACHED = 0x1, IMAGEHLP_GET_TYPE_INFO_CHILDREN = 0x2;

// The batched query: NumReqs answers for each of NumIds ids, written at ReqOffsets[k] (ReqSizes[k]
// bytes) of row i at Buffer + i * ReqStride.
struct IMAGEHLP_GET_TYPE_INFO_PARAMS {
  ULONG SizeOfStruct;
  ULONG Flags;
  ULONG NumIds;
  ULONG* TypeIds;
  ULONG64 TagFilter;
  ULONG NumReqs;
  IMAGEHLP_SYMBOL_TYPE_INFO* ReqKinds;
  ULONG_PTR* ReqOffsets;
  ULONG* ReqSizes;
  ULONG_PTR ReqStride;
  ULONG_PTR BufferSize;
  PVOID Buffer;
  ULONG EntriesMatched;
  ULONG EntriesFilled;
  ULONG64 TagsFound;
  ULONG64 AllReqsValid;
  ULONG NumReqsValid;
  ULONG64* ReqsValid;
};
typedef IMAGEHLP_GET_TYPE_INFO_PARAMS* PIMAGEHLP_GET_TYPE_INFO_PARAMS;
static_assert(sizeof(IMAGEHLP_GET_TYPE_INFO_PARAMS) == 128 && offsetof(IMAGEHLP_GET_TYPE_INFO_PARAMS, Buffer) == 80 &&
              offsetof(IMAGEHLP_GET_TYPE_INFO_PARAMS, EntriesFilled) == 92);

// SymSetContext: only InstructionOffset selects the scope. The locals SymEnumSymbols then
// reports (and TI_FINDCHILDREN of a function) are one symbol per variable: twin records count
// once, placed as dia/dia_interfaces.h decides ("Variables").
struct IMAGEHLP_STACK_FRAME {
  ULONG64 InstructionOffset;
  ULONG64 ReturnOffset;
  ULONG64 FrameOffset;
  ULONG64 StackOffset;
  ULONG64 BackingStoreOffset;
  ULONG64 FuncTableEntry;
  ULONG64 Params[4];
  ULONG64 Reserved[5];
  BOOL Virtual;
  ULONG Reserved2;
};
typedef IMAGEHLP_STACK_FRAME* PIMAGEHLP_STACK_FRAME;
typedef void* PIMAGEHLP_CONTEXT;
static_assert(sizeof(IMAGEHLP_STACK_FRAME) == 128);

#include "win32/files.h"  // MAX_PATH

// One line record of SymEnumLines.
struct SRCCODEINFO {
  DWORD SizeOfStruct;
  PVOID Key;
  DWORD64 ModBase;
  CHAR Obj[MAX_PATH + 1];
  CHAR FileName[MAX_PATH + 1];
  DWORD LineNumber;
  DWORD64 Address;
};
typedef SRCCODEINFO* PSRCCODEINFO;

// SymGetLineFromAddr64.
struct IMAGEHLP_LINE64 {
  DWORD SizeOfStruct;
  PVOID Key;
  DWORD LineNumber;
  CHAR* FileName;
  DWORD64 Address;
};
typedef IMAGEHLP_LINE64* PIMAGEHLP_LINE64;

// SymGetModuleInfo64: what DbgHelp knows of a loaded module and its PDB. SizeOfStruct must
// be set; PdbSig70 and PdbAge are the identity of the PDB that was loaded.
struct IMAGEHLP_MODULE64 {
  DWORD SizeOfStruct;
  DWORD64 BaseOfImage;
  DWORD ImageSize;
  DWORD TimeDateStamp;
  DWORD CheckSum;
  DWORD NumSyms;
  DWORD SymType;
  CHAR ModuleName[32];
  CHAR ImageName[256];
  CHAR LoadedImageName[256];
  CHAR LoadedPdbName[256];
  DWORD CVSig;
  CHAR CVData[MAX_PATH * 3];
  DWORD PdbSig;
  GUID PdbSig70;
  DWORD PdbAge;
  BOOL PdbUnmatched;
  BOOL DbgUnmatched;
  BOOL LineNumbers;
  BOOL GlobalSymbols;
  BOOL TypeInfo;
  BOOL SourceIndexed;
  BOOL Publics;
};
typedef IMAGEHLP_MODULE64* PIMAGEHLP_MODULE64;

// ImagehlpApiVersion.
struct API_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
  USHORT Revision;
  USHORT Reserved;
};
typedef API_VERSION* LPAPI_VERSION;
static_assert(sizeof(API_VERSION) == 8);

// The DbgHelp library's own file version and API version.
constexpr WORD DBGHELP_FILE_VERSION[4] = {6, 12, 2, 633};
constexpr USHORT DBGHELP_API_MAJOR = 4, DBGHELP_API_MINOR = 0, DBGHELP_API_REVISION = 5;

// Callbacks. An enumeration stops when its callback answers FALSE; the enumerator then
// answers FALSE with last error 0.
typedef BOOL (*PSYM_ENUMERATESYMBOLS_CALLBACK)(PSYMBOL_INFO symbol, ULONG symbol_size, PVOID context);
typedef BOOL (*PSYM_ENUMLINES_CALLBACK)(PSRCCODEINFO line, PVOID context);
typedef BOOL (*PSYM_ENUMSYMBOLS_CALLBACK)(LPCSTR name, ULONG address, ULONG size, PVOID context);

// DbgHelp.dll.
DBGHELP_API DWORD SymSetOptions(DWORD options);
DBGHELP_API DWORD SymGetOptions();
DBGHELP_API BOOL SymInitialize(HANDLE process, LPCSTR search_path, BOOL invade);
DBGHELP_API BOOL SymCleanup(HANDLE process);
DBGHELP_API DWORD64 SymLoadModule64(HANDLE process, HANDLE file, LPCSTR image, LPCSTR module, DWORD64 base,
                                    DWORD size);
DBGHELP_API BOOL SymUnloadModule64(HANDLE process, DWORD64 base);
DBGHELP_API BOOL SymGetModuleInfo64(HANDLE process, DWORD64 address, PIMAGEHLP_MODULE64 info);
DBGHELP_API BOOL SymEnumSymbols(HANDLE process, ULONG64 base, LPCSTR mask, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                                PVOID context);
DBGHELP_API BOOL SymEnumTypes(HANDLE process, ULONG64 base, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                              PVOID context);
DBGHELP_API BOOL SymGetTypeInfo(HANDLE process, DWORD64 base, ULONG type_id, IMAGEHLP_SYMBOL_TYPE_INFO request,
                                PVOID info);
DBGHELP_API BOOL SymGetTypeInfoEx(HANDLE process, DWORD64 base, PIMAGEHLP_GET_TYPE_INFO_PARAMS params);
DBGHELP_API BOOL SymEnumLines(HANDLE process, ULONG64 base, LPCSTR obj, LPCSTR file,
                              PSYM_ENUMLINES_CALLBACK callback, PVOID context);
DBGHELP_API BOOL SymSetContext(HANDLE process, PIMAGEHLP_STACK_FRAME frame, PIMAGEHLP_CONTEXT context);
DBGHELP_API BOOL SymGetScope(HANDLE process, ULONG64 base, DWORD index, PSYMBOL_INFO symbol);
// The checksum the PDB records for a source file named as SymEnumLines gives it: its kind
// (CHKSUM_TYPE_*) and up to size bytes of it, written the count; FALSE for a file unknown.
DBGHELP_API BOOL SymGetSourceFileChecksum(HANDLE process, ULONG64 base, LPCSTR file, DWORD* type, BYTE* checksum,
                                          DWORD size, DWORD* written);
DBGHELP_API BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol);
DBGHELP_API BOOL SymFromName(HANDLE process, LPCSTR name, PSYMBOL_INFO symbol);
DBGHELP_API BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 address, DWORD* displacement, PIMAGEHLP_LINE64 line);
DBGHELP_API PVOID SymFunctionTableAccess64(HANDLE process, DWORD64 address);
DBGHELP_API BOOL SymEnumSymbolsForAddr(HANDLE process, DWORD64 address, PSYM_ENUMERATESYMBOLS_CALLBACK callback,
                                       PVOID context);
DBGHELP_API LPAPI_VERSION ImagehlpApiVersion();
// Not Windows: the report of the last module load that found no PDB ("" after a success), e.g.
// the places searched and the symbol server that was not contacted.
DBGHELP_API const char* zelk_dbghelp_last_load_report();
// Not Windows: what the damage of a loaded module's PDB has left out so far, as
// "<pdb>: damaged, left out: ..." ("" for an intact PDB or an unknown module). The text stays
// valid until the next call on the same thread.
DBGHELP_API const char* zelk_dbghelp_left_out(HANDLE process, DWORD64 base);

// ImageHlp.dll, the old interface: 32-bit bases and narrow names only.
// (Same names as DbgHelp's, so they are declared only as pointer types here.)
typedef DWORD (*PFN_SymLoadModule)(HANDLE process, HANDLE file, LPCSTR image, LPCSTR module, DWORD base,
                                   DWORD size);
typedef BOOL (*PFN_SymEnumerateSymbols)(HANDLE process, ULONG base, PSYM_ENUMSYMBOLS_CALLBACK callback,
                                        PVOID context);
typedef BOOL (*PFN_SymGetModuleInfo)(HANDLE process, DWORD address, PVOID module_info);
typedef BOOL (*PFN_SymUnloadModule)(HANDLE process, DWORD base);

// Pointer types of the DbgHelp entry points, for binding by name.
typedef DWORD (*PFN_SymSetOptions)(DWORD);
typedef DWORD (*PFN_SymGetOptions)();
typedef BOOL (*PFN_SymInitialize)(HANDLE, LPCSTR, BOOL);
typedef BOOL (*PFN_SymCleanup)(HANDLE);
typedef DWORD64 (*PFN_SymLoadModule64)(HANDLE, HANDLE, LPCSTR, LPCSTR, DWORD64, DWORD);
typedef BOOL (*PFN_SymUnloadModule64)(HANDLE, DWORD64);
typedef BOOL (*PFN_SymGetModuleInfo64)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
typedef BOOL (*PFN_SymEnumSymbols)(HANDLE, ULONG64, LPCSTR, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID);
typedef BOOL (*PFN_SymEnumTypes)(HANDLE, ULONG64, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID);
typedef BOOL (*PFN_SymGetTypeInfo)(HANDLE, DWORD64, ULONG, IMAGEHLP_SYMBOL_TYPE_INFO, PVOID);
typedef BOOL (*PFN_SymGetTypeInfoEx)(HANDLE, DWORD64, PIMAGEHLP_GET_TYPE_INFO_PARAMS);
typedef BOOL (*PFN_SymEnumLines)(HANDLE, ULONG64, LPCSTR, LPCSTR, PSYM_ENUMLINES_CALLBACK, PVOID);
typedef BOOL (*PFN_SymSetContext)(HANDLE, PIMAGEHLP_STACK_FRAME, PIMAGEHLP_CONTEXT);
typedef BOOL (*PFN_SymGetScope)(HANDLE, ULONG64, DWORD, PSYMBOL_INFO);
typedef BOOL (*PFN_SymGetSourceFileChecksum)(HANDLE, ULONG64, LPCSTR, DWORD*, BYTE*, DWORD, DWORD*);
typedef BOOL (*PFN_SymFromAddr)(HANDLE, DWORD64, DWORD64*, PSYMBOL_INFO);
typedef BOOL (*PFN_SymFromName)(HANDLE, LPCSTR, PSYMBOL_INFO);
typedef BOOL (*PFN_SymGetLineFromAddr64)(HANDLE, DWORD64, DWORD*, PIMAGEHLP_LINE64);
typedef PVOID (*PFN_SymFunctionTableAccess64)(HANDLE, DWORD64);
typedef BOOL (*PFN_SymEnumSymbolsForAddr)(HANDLE, DWORD64, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID);
typedef LPAPI_VERSION (*PFN_ImagehlpApiVersion)();
typedef const char* (*PFN_zelk_dbghelp_last_load_report)();
typedef const char* (*PFN_zelk_dbghelp_left_out)(HANDLE, DWORD64);
