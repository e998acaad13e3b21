// Processor faults as structured exceptions: the signal handler builds the Windows exception
// record and calls the thread's translator, whose C++ exception leaves the handler through the
// kernel's signal frame and unwinds from the faulting instruction.
#include "win32/seh.h"

#include "images.h"

#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <mutex>

namespace {

thread_local _se_translator_function t_translator = nullptr;
// Translations under way on this thread: a translator that faults itself is translated
// again, but not without end.
thread_local int t_depth = 0;
constexpr int k_max_depth = 4;

constexpr int k_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];
std::once_flag g_installed;

// x86 page-fault error code bits.
constexpr greg_t k_pf_write = 0x2;
constexpr greg_t k_pf_instruction = 0x10;

// Status under an in-page error: the data behind the page could not be brought in.
constexpr ULONG_PTR k_status_in_page_error = 0xC000009Cu; // STATUS_DEVICE_DATA_ERROR

// A general-protection fault at an instruction that user mode may not execute.
bool is_privileged_instruction(const unsigned char* ip) {
  switch (ip[0]) {
    case 0xF4:                                     // hlt
    case 0xFA: case 0xFB:                          // cli, sti
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:    // in, out imm8
    case 0xEC: case 0xED: case 0xEE: case 0xEF:    // in, out dx
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:    // ins, outs
      return true;
    case 0x0F:
      switch (ip[1]) {
        case 0x06: case 0x08: case 0x09: case 0x30: case 0x32: // clts invd wbinvd wrmsr rdmsr
        case 0x20: case 0x21: case 0x22: case 0x23:             // mov to/from cr, dr
          return true;
        default: return false;
      }
    default: return false;
  }
}

void fill_context(CONTEXT& c, const mcontext_t& m) {
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  c.Rax = static_cast<DWORD64>(m.gregs[REG_RAX]);
  c.Rcx = static_cast<DWORD64>(m.gregs[REG_RCX]);
  c.Rdx = static_cast<DWORD64>(m.gregs[REG_RDX]);
  c.Rbx = static_cast<DWORD64>(m.gregs[REG_RBX]);
  c.Rsp = static_cast<DWORD64>(m.gregs[REG_RSP]);
  c.Rbp = static_cast<DWORD64>(m.gregs[REG_RBP]);
  c.Rsi = static_cast<DWORD64>(m.gregs[REG_RSI]);
  c.Rdi = static_cast<DWORD64>(m.gregs[REG_RDI]);
  c.R8 = static_cast<DWORD64>(m.gregs[REG_R8]);
  c.R9 = static_cast<DWORD64>(m.gregs[REG_R9]);
  c.R10 = static_cast<DWORD64>(m.gregs[REG_R10]);
  c.R11 = static_cast<DWORD64>(m.gregs[REG_R11]);
  c.R12 = static_cast<DWORD64>(m.gregs[REG_R12]);
  c.R13 = static_cast<DWORD64>(m.gregs[REG_R13]);
  c.R14 = static_cast<DWORD64>(m.gregs[REG_R14]);
  c.R15 = static_cast<DWORD64>(m.gregs[REG_R15]);
  c.Rip = static_cast<DWORD64>(m.gregs[REG_RIP]);
  c.EFlags = static_cast<DWORD>(m.gregs[REG_EFL]);
  auto segments = static_cast<uint64_t>(m.gregs[REG_CSGSFS]); // cs, gs, fs, ss: 16 bits each
  c.SegCs = static_cast<WORD>(segments);
  c.SegGs = static_cast<WORD>(segments >> 16);
  c.SegFs = static_cast<WORD>(segments >> 32);
  c.SegSs = static_cast<WORD>(segments >> 48);
}

// The Windows record of a processor fault; false when the signal is none of ours to translate.
bool make_record(int sig, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD& r) {
  if (info->si_code <= 0) return false; // sent by a process, not raised by the processor
  std::memset(&r, 0, sizeof r);
  const mcontext_t& m = uc->uc_mcontext;
  auto ip = static_cast<uintptr_t>(m.gregs[REG_RIP]);
  r.ExceptionAddress = reinterpret_cast<PVOID>(ip);
  auto access_kind = [&] {
    greg_t err = m.gregs[REG_ERR];
    if (err & k_pf_instruction) return EXCEPTION_EXECUTE_FAULT;
    return err & k_pf_write ? EXCEPTION_WRITE_FAULT : EXCEPTION_READ_FAULT;
  };
  switch (sig) {
    case SIGSEGV:
      if (info->si_code == SI_KERNEL) {
        // A general-protection fault: no page address to report.
        if (is_privileged_instruction(reinterpret_cast<const unsigned char*>(ip))) {
          r.ExceptionCode = EXCEPTION_PRIV_INSTRUCTION;
          return true;
        }
        r.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        r.NumberParameters = 2;
        r.ExceptionInformation[0] = EXCEPTION_READ_FAULT;
        r.ExceptionInformation[1] = ~ULONG_PTR(0);
        return true;
      }
      r.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      r.NumberParameters = 2;
      r.ExceptionInformation[0] = access_kind();
      r.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      return true;
    case SIGBUS:
      if (info->si_code == BUS_ADRALN) {
        r.ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
        return true;
      }
      r.ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
      r.NumberParameters = 3;
      r.ExceptionInformation[0] = access_kind();
      r.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      r.ExceptionInformation[2] = k_status_in_page_error;
      return true;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: r.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: r.ExceptionCode = EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: r.ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: r.ExceptionCode = EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: r.ExceptionCode = EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: r.ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT; break;
        case FPE_FLTSUB: r.ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
        default: r.ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION; break;
      }
      return true;
    case SIGILL:
      r.ExceptionCode = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                                    : EXCEPTION_ILLEGAL_INSTRUCTION;
      return true;
    default: return false;
  }
}

// A jump to an address without code (a call through a bad pointer): the unwinder finds no
// frame there. Make the fault look as if it arose at the call itself, in the caller, by
// taking the return address off the stack; the record keeps the real address.
void step_back_to_caller(ucontext_t* uc) {
  mcontext_t& m = uc->uc_mcontext;
  auto ip = static_cast<uintptr_t>(m.gregs[REG_RIP]);
  if (win32::detail::image_containing(ip)) return;
  auto sp = static_cast<uintptr_t>(m.gregs[REG_RSP]);
  uintptr_t ret;
  std::memcpy(&ret, reinterpret_cast<const void*>(sp), sizeof ret);
  if (!win32::detail::image_containing(ret)) return;
  // Inside the call instruction: the caller's unwind row and call site hold there.
  m.gregs[REG_RIP] = static_cast<greg_t>(ret - 1);
  m.gregs[REG_RSP] = static_cast<greg_t>(sp + sizeof ret);
}

// The handler that was in place before: it decides what a fault we do not translate does.
void pass_on(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& prev = g_previous[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // The default action: with the disposition restored, a fault recurs when the instruction
  // runs again on return; a signal that was sent is raised again.
  signal(sig, SIG_DFL);
  if (info->si_code <= 0) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  _se_translator_function translator = t_translator;
  EXCEPTION_RECORD record;
  if (!translator || t_depth >= k_max_depth || !make_record(sig, info, uc, record)) {
    pass_on(sig, info, context);
    return;
  }
  CONTEXT registers{};
  fill_context(registers, uc->uc_mcontext);
  const greg_t saved_ip = uc->uc_mcontext.gregs[REG_RIP], saved_sp = uc->uc_mcontext.gregs[REG_RSP];
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.ExceptionInformation[0] == EXCEPTION_EXECUTE_FAULT)
    step_back_to_caller(uc);
  EXCEPTION_POINTERS pointers{&record, &registers};
  struct depth_t {
    depth_t() { ++t_depth; }
    ~depth_t() { --t_depth; }
  } depth;
  // The signal is not blocked (SA_NODEFER), so leaving by an exception leaves the mask as it was.
  translator(record.ExceptionCode, &pointers);
  // A translator that returns translates nothing: the fault takes its course.
  uc->uc_mcontext.gregs[REG_RIP] = saved_ip;
  uc->uc_mcontext.gregs[REG_RSP] = saved_sp;
  pass_on(sig, info, context);
}

void install_handlers() {
  for (int sig : k_signals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &g_previous[sig]);
  }
}

} // namespace

namespace win32 {

void throw_structured_exception(unsigned int code, EXCEPTION_POINTERS* pointers) {
  EXCEPTION_RECORD record{};
  if (pointers && pointers->ExceptionRecord) record = *pointers->ExceptionRecord;
  else record.ExceptionCode = code;
  throw structured_exception(record);
}

} // namespace win32

extern "C" _se_translator_function _set_se_translator(_se_translator_function translator) {
  if (translator) std::call_once(g_installed, install_handlers);
  return std::exchange(t_translator, translator);
}
