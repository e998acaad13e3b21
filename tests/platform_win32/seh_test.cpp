// Processor faults arrive at the nearest try block as the translator's exception.
#include "win32/seh.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

// The translator must see the faults before the address sanitizer's own handler does.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // The sanitizer's runtime looks this function up by name at startup, so it must stay exported
  // and must not be dropped as unused. The option lets the program install its own SIGSEGV
  // handler.
  return "allow_user_segv_handler=1";
}

namespace {

// Holds copies of the record and context, not the pointers, so a test can inspect them after the
// translator has been left by its throw.
struct fault_t {
  unsigned code;
  EXCEPTION_RECORD record;
  CONTEXT context;
};

// Runs on through all the tests, so a test has to compare it with the value it had at its own
// start.
std::atomic<int> g_translations{0};

// Leaves by throwing, which is what turns the fault into a C++ exception that the nearest matching
// catch can take.
void translator(unsigned code, EXCEPTION_POINTERS* pointers) {
  ++g_translations;
  throw fault_t{code, *pointers->ExceptionRecord, *pointers->ContextRecord};
}

// Returns instead of throwing, so the fault stays unhandled; the death test relies on that.
void returning_translator(unsigned, EXCEPTION_POINTERS*) {}

// Installs the test's translator for the scope and hands the previous one back.
struct translator_scope_t {
  // The setter returns the translator it replaces, so one call both installs the new one and saves
  // the old one for the destructor.
  explicit translator_scope_t(_se_translator_function t = translator) : previous(_set_se_translator(t)) {}
  ~translator_scope_t() { _set_se_translator(previous); }
  _se_translator_function previous;
};

// Hides a value from the optimiser, so that the fault really happens at run time.
template <typename T>
T opaque(T value) {
  // The empty assembly claims to read and change the value, so the compiler can no longer assume
  // it is null or zero and fold the faulting operation away.
  asm volatile("" : "+r"(value));
  return value;
}

// noipa keeps these helpers as real, separate functions. Without it they could be inlined, and the
// checks that a fault's address lies within read_at or illegal would fail.
__attribute__((noipa)) int read_at(const volatile int* p) { return *p; }
__attribute__((noipa)) void write_at(volatile int* p) { *p = 1; }
__attribute__((noipa)) int divide(int a, int b) { return a / b; }
__attribute__((noipa)) void illegal() { asm volatile("ud2"); }
__attribute__((noipa)) void call_at(void (*f)()) { f(); }
// hlt is allowed only in kernel mode, so in a normal process it faults.
__attribute__((noipa)) void privileged() { asm volatile("hlt"); }

// Runs body and returns the fault it raised (code 0 when none did).
template <typename Body>
fault_t catch_fault(Body body) {
  try {
    body();
  } catch (const fault_t& f) {
    return f;
  }
  return fault_t{};
}

} // namespace

TEST(Seh, AccessViolations) {
  translator_scope_t scope;
  // Address 0x10 is unmapped like null but differs from 0, so the test can tell a reported address
  // from a field that was never filled.
  fault_t f = catch_fault([] { read_at(opaque(reinterpret_cast<int*>(0x10))); });
  EXPECT_EQ(f.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(f.record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  // The two parameters are the kind of access and the data address; ExceptionAddress is the
  // instruction instead, as the range check on read_at shows.
  ASSERT_EQ(f.record.NumberParameters, 2u);
  EXPECT_EQ(f.record.ExceptionInformation[0], EXCEPTION_READ_FAULT);
  EXPECT_EQ(f.record.ExceptionInformation[1], 0x10u);
  auto at = reinterpret_cast<uintptr_t>(f.record.ExceptionAddress);
  EXPECT_GE(at, reinterpret_cast<uintptr_t>(&read_at));
  EXPECT_LT(at, reinterpret_cast<uintptr_t>(&read_at) + 64);
  EXPECT_EQ(f.context.Rip, at);

  long page = sysconf(_SC_PAGESIZE);
  void* ro = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ro, MAP_FAILED);
  // Two ints past the page start, so the exact address (8 bytes in) must be reported and not just
  // the page.
  auto* target = static_cast<int*>(ro) + 2;
  f = catch_fault([&] { write_at(opaque(target)); });
  EXPECT_EQ(f.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(f.record.ExceptionInformation[0], EXCEPTION_WRITE_FAULT);
  EXPECT_EQ(f.record.ExceptionInformation[1], reinterpret_cast<ULONG_PTR>(target));

  // Calls into memory without code: the fault unwinds from the call.
  f = catch_fault([] { call_at(opaque<void (*)()>(nullptr)); });
  EXPECT_EQ(f.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(f.record.ExceptionInformation[0], EXCEPTION_EXECUTE_FAULT);
  EXPECT_EQ(f.record.ExceptionInformation[1], 0u);
  // This page is readable but not executable, so the kind must be execute and not read. The
  // instruction address is then the target itself, not the call.
  f = catch_fault([&] { call_at(opaque(reinterpret_cast<void (*)()>(ro))); });
  EXPECT_EQ(f.record.ExceptionInformation[0], EXCEPTION_EXECUTE_FAULT);
  EXPECT_EQ(f.record.ExceptionInformation[1], reinterpret_cast<ULONG_PTR>(ro));
  EXPECT_EQ(f.record.ExceptionAddress, ro);
  munmap(ro, static_cast<size_t>(page));
}

TEST(Seh, DivisionAndIllegalInstruction) {
  translator_scope_t scope;
  fault_t f = catch_fault([] { divide(7, opaque(0)); });
  EXPECT_EQ(f.code, EXCEPTION_INT_DIVIDE_BY_ZERO);
  // A division has no data address to report, so there are no parameters.
  EXPECT_EQ(f.record.NumberParameters, 0u);
  f = catch_fault([] { illegal(); });
  EXPECT_EQ(f.code, EXCEPTION_ILLEGAL_INSTRUCTION);
  auto at = reinterpret_cast<uintptr_t>(f.record.ExceptionAddress);
  EXPECT_GE(at, reinterpret_cast<uintptr_t>(&illegal));
  EXPECT_LT(at, reinterpret_cast<uintptr_t>(&illegal) + 32);
}

TEST(Seh, InPageErrorAndPrivilegedInstruction) {
  translator_scope_t scope;
  // A page of a file mapping beyond the file's end has nothing to be brought in from.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  long page = sysconf(_SC_PAGESIZE);
  // The temporary file is empty, so the mapping succeeds but its first page already lies past the
  // end; the failure comes at the read.
  void* mapped = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fileno(file), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* target = static_cast<const int*>(mapped) + 1;
  fault_t f = catch_fault([&] { read_at(opaque(target)); });
  EXPECT_EQ(f.code, EXCEPTION_IN_PAGE_ERROR);
  // An in-page error carries a third parameter after the access kind and the address.
  ASSERT_EQ(f.record.NumberParameters, 3u);
  EXPECT_EQ(f.record.ExceptionInformation[0], EXCEPTION_READ_FAULT);
  EXPECT_EQ(f.record.ExceptionInformation[1], reinterpret_cast<ULONG_PTR>(target));
  munmap(mapped, static_cast<size_t>(page));
  fclose(file);

  f = catch_fault([] { privileged(); });
  EXPECT_EQ(f.code, EXCEPTION_PRIV_INSTRUCTION);
}

TEST(Seh, FaultInTheFunctionOfTheTryBlock) {
  translator_scope_t scope;
  // The faulting read stands directly in the try block with no call in between, so it is caught
  // only if the compiler's unwind data covers the memory access itself.
  const volatile int* p = opaque(static_cast<const volatile int*>(nullptr));
  bool caught = false;
  try {
    (void)*p;
  } catch (const fault_t& f) {
    caught = f.code == EXCEPTION_ACCESS_VIOLATION;
  }
  EXPECT_TRUE(caught);
}

TEST(Seh, RepeatedFaultsAndDestructors) {
  translator_scope_t scope;
  int before = g_translations;
  int destroyed = 0;
  struct guard_t {
    int* count;
    ~guard_t() { ++*count; }
  };
  // Many rounds show that handling one fault leaves the thread able to take the next. Even rounds
  // divide and odd rounds read null, so the two kinds of fault alternate; round 0 divides 0 by 0,
  // which faults as well.
  for (int i = 0; i < 200; ++i) {
    fault_t f = catch_fault([&] {
      guard_t guard{&destroyed};
      if (i % 2) read_at(opaque(static_cast<int*>(nullptr)));
      else divide(i, opaque(0));
    });
    ASSERT_EQ(f.code, i % 2 ? EXCEPTION_ACCESS_VIOLATION : EXCEPTION_INT_DIVIDE_BY_ZERO) << i;
  }
  EXPECT_EQ(g_translations - before, 200);
  EXPECT_EQ(destroyed, 200); // the unwinding ran every destructor on the way
}

TEST(Seh, TranslatorsArePerThread) {
  // The null result needs a thread with no translator left over, which the scopes in the other
  // tests ensure. The next line removes it again and shows that the setter returns what it
  // replaces.
  EXPECT_EQ(_set_se_translator(translator), nullptr);
  EXPECT_EQ(_set_se_translator(nullptr), translator);
  translator_scope_t scope;
  // Static, because the lambda below must convert to a plain function pointer and so cannot
  // capture a local.
  static std::atomic<int> other_translations{0};
  std::thread([] {
    EXPECT_EQ(_set_se_translator(nullptr), nullptr); // a new thread starts without one
    _set_se_translator([](unsigned code, EXCEPTION_POINTERS*) {
      ++other_translations;
      // Throws an int, unlike the outer translator, so the catch below proves which of the two
      // ran. The code is cast back to DWORD for the comparison.
      throw static_cast<int>(code);
    });
    int code = 0;
    try {
      read_at(opaque(static_cast<int*>(nullptr)));
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(static_cast<DWORD>(code), EXCEPTION_ACCESS_VIOLATION);
    _set_se_translator(nullptr);
  }).join();
  EXPECT_EQ(other_translations, 1);
}

TEST(Seh, GuardTakesEverything) {
  translator_scope_t scope;
  // The guard returns 0 when the body finishes and an exception code otherwise. An ordinary C++
  // throw does not escape either, but comes back as EXCEPTION_MSVC_CPP.
  EXPECT_EQ(win32::seh_guard([] {}), 0u);
  EXPECT_EQ(win32::seh_guard([] { read_at(opaque(static_cast<int*>(nullptr))); }), EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(win32::seh_guard([] { divide(1, opaque(0)); }), EXCEPTION_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(win32::seh_guard([] { throw 5; }), EXCEPTION_MSVC_CPP);
  // The thread's own translator is back in force afterwards.
  EXPECT_EQ(catch_fault([] { read_at(opaque(static_cast<int*>(nullptr))); }).code, EXCEPTION_ACCESS_VIOLATION);
  // The guard must work without a translator on the thread and must leave none behind, which the
  // last line checks through the setter's return value.
  _set_se_translator(nullptr);
  EXPECT_EQ(win32::seh_guard([] { read_at(opaque(static_cast<int*>(nullptr))); }), EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(_set_se_translator(translator), nullptr);
}

// Without a translator on the faulting thread, or with one that returns, a fault still crashes.
TEST(SehDeathTest, UntranslatedFaultsCrash) {
  // The threadsafe style starts the test program afresh for each child instead of only forking it,
  // which matters because the first case starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread([] { _set_se_translator(translator); }).join();
        read_at(opaque(static_cast<int*>(nullptr)));
      },
      "");
  // Here the faulting thread does have a translator, but one that comes back without throwing, so
  // there is no exception to catch and the process must die.
  EXPECT_DEATH(
      {
        _set_se_translator(returning_translator);
        read_at(opaque(static_cast<int*>(nullptr)));
      },
      "");
}
