// Structured exceptions: processor faults delivered to C++ as the exception a translator throws.
//
// _set_se_translator installs a translator for the calling thread. A processor fault on that
// thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL raised by the processor, not sent by kill) then calls
// the translator from the signal handler with the Windows exception code and the record; the
// exception it throws travels from the faulting instruction to the nearest try block. The code
// must be built with -fnon-call-exceptions where a fault may arise in the same function as the
// try block. On a thread without a translator, or when the translator returns, the handler that
// was in place before runs, so a real crash still crashes. A stack overflow is not translated
// (there is no alternate stack to run on: throwing from one cannot work).
#pragma once

#include "win32/types.h"

#include <exception>
#include <utility>

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;

constexpr DWORD EXCEPTION_GUARD_PAGE = 0x80000001u;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004u;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_INVALID_HANDLE = 0xC0000008u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr DWORD EXCEPTION_INVALID_DISPOSITION = 0xC0000026u;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092u;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;
// The code under which the MS runtime raises C++ exceptions.
constexpr DWORD EXCEPTION_MSVC_CPP = 0xE06D7363u;

// Access kinds in ExceptionInformation[0] of an access violation or in-page error.
constexpr ULONG_PTR EXCEPTION_READ_FAULT = 0;
constexpr ULONG_PTR EXCEPTION_WRITE_FAULT = 1;
constexpr ULONG_PTR EXCEPTION_EXECUTE_FAULT = 8;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord; // nested record; always null here
  PVOID ExceptionAddress;            // the faulting instruction
  DWORD NumberParameters;
  // Access violation: [0] access kind, [1] address. In-page error: the same and [2] the status.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

constexpr DWORD CONTEXT_AMD64 = 0x00100000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4;

// The processor's registers at the fault (this process runs on x86-64).
struct CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
};
typedef CONTEXT* PCONTEXT;

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

typedef void (*_se_translator_function)(unsigned int code, EXCEPTION_POINTERS* pointers);

extern "C" {
// Installs the calling thread's translator (null removes it); returns the one it replaces.
WIN32_API _se_translator_function _set_se_translator(_se_translator_function translator);
}

namespace win32 {

// What seh_guard's own translator throws: the record of the fault.
class structured_exception : public std::exception {
 public:
  explicit structured_exception(const EXCEPTION_RECORD& record) : record_(record) {}
  DWORD code() const noexcept { return record_.ExceptionCode; }
  const EXCEPTION_RECORD& record() const noexcept { return record_; }
  const char* what() const noexcept override { return "structured exception"; }

 private:
  EXCEPTION_RECORD record_;
};

// Throws structured_exception; null pointers give a record with the code alone.
[[noreturn]] WIN32_API void throw_structured_exception(unsigned int code, EXCEPTION_POINTERS* pointers);

// A guard in the manner of __try/__except(EXCEPTION_EXECUTE_HANDLER): runs body with a
// translator of its own in force and takes every exception. Returns 0 when body completed,
// the exception code after a processor fault, EXCEPTION_MSVC_CPP after a C++ exception.
// The thread's translator is handed back on every path.
template <typename Body>
DWORD seh_guard(Body&& body) noexcept {
  struct restore_t {
    _se_translator_function previous;
    ~restore_t() { _set_se_translator(previous); }
  } restore{_set_se_translator(&throw_structured_exception)};
  try {
    std::forward<Body>(body)();
    return 0;
  } catch (const structured_exception& e) {
    return e.code() ? e.code() : EXCEPTION_MSVC_CPP;
  } catch (...) {
    return EXCEPTION_MSVC_CPP;
  }
}

} // namespace win32
