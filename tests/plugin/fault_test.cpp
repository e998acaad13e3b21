// Real processor faults: null reads, writes to read-only pages, division by zero, illegal
// instructions, reads across into PROT_NONE and unmapped pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "plugin/glue/formatted_text.h"
#include "plugin/glue/guarded_memory.h"
#include "plugin/glue/se_exception.h"
#include "plugin_fixture.h"
#include "tests/support/test_regex.h"
#include "win32/modules.h"

namespace {

using Faults = PluginTest;

// Two pages: the first readable, the second not (PROT_NONE, or unmapped).
class unreadable_tail {
public:
  // Maps both pages with one call so that they are adjacent, then takes the second one away. With
  // unmap the page is gone from the address space; otherwise it stays mapped without access
  // rights.
  explicit unreadable_tail(bool unmap = false) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<char*>(p);
    // The fill has to happen while the page is writable, and it lets a test tell copied bytes from
    // zeroed ones or from its own 'x' filling.
    std::memset(base_, 'r', page_);
    if (unmap)
      munmap(base_ + page_, page_);
    else
      mprotect(base_ + page_, page_, PROT_NONE);
  }
  // One call serves both modes, since munmap does not fail over a range that is already partly
  // unmapped.
  ~unreadable_tail() { munmap(base_, 2 * page_); }
  // n readable bytes before the unreadable page.
  const char* last(size_t n) const { return base_ + page_ - n; }
  // The first byte of the second page: reading even one byte from here faults.
  const char* unreadable() const { return base_ + page_; }
  char* writable() const { return base_; }

private:
  size_t page_;
  char* base_;
};

// Runs the body and hands back a copy of the se_exception it raised. A body that ends normally
// throws logic_error, so a fault that never came fails the test instead of passing unnoticed.
template <class Body>
se_exception caught(Body body) {
  try {
    body();
  } catch (const se_exception& e) {
    return e;
  }
  throw std::logic_error("no se_exception");
}

// The host program's file name without directories, as fault descriptions print it before the
// colon. The result is a std::string because module_base_name points into the local path buffer.
std::string own_module_name() {
  char path[260];
  GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path);
  return module_base_name(path);
}

// The divisor arrives at run time from a volatile variable, so the division is really executed and
// the processor raises the fault.
int divide(int a, int b) { return a / b; }

TEST_F(Faults, EachFaultKindArrivesAsSeException) {
  // The tail that the real faults below share: the module's base name and eight upper-case hex
  // digits at the very end of the text.
  const std::string at = " at " + own_module_name() + ":[0-9A-F]{8}$";

  // The volatile access keeps the compiler from dropping a read whose result is unused. The
  // address is small but not zero, so the text must show 00000010 and not just zeros.
  se_exception e = caught([] { (void)*reinterpret_cast<volatile const int*>(0x10); });
  EXPECT_TRUE(test_support::Regex("EXCEPTION_ACCESS_VIOLATION \\(read from 00000010 failed\\)" + at).match(e.what()))
      << e.what();
  EXPECT_EQ(e.record.ExceptionCode, 0xC0000005u);
  // For an access violation, element 0 tells the kind of access and element 1 the address that was
  // touched.
  EXPECT_EQ(e.record.ExceptionInformation[1], 0x10u);
  EXPECT_EQ(e.module, GetModuleHandleA(nullptr));
  EXPECT_EQ(e.symbol_name, "") << "no DbgHelp here: the description ends after the location";

  unreadable_tail pages;
  // The constructor has already filled this page, so it can now become read-only: reading it still
  // works and only the write below faults.
  mprotect(pages.writable(), 4096, PROT_READ);
  // The description prints addresses with eight hex digits, so the expected one is cut to its low
  // 32 bits as well.
  const uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pages.writable()));
  const se_exception write = caught([&] { *reinterpret_cast<volatile char*>(pages.writable()) = 1; });
  char detail[64];
  std::snprintf(detail, sizeof detail, "EXCEPTION_ACCESS_VIOLATION \\(write to %08X failed\\)", target);
  EXPECT_TRUE(test_support::Regex(detail + at).match(write.what())) << write.what();

  volatile int zero = 0;
  const se_exception division = caught([&] { (void)divide(1, zero); });
  EXPECT_TRUE(test_support::Regex("EXCEPTION_INT_DIVIDE_BY_ZERO" + at).match(division.what())) << division.what();

  // ud2 is the x86 instruction reserved for raising an invalid-opcode fault.
  const se_exception illegal = caught([] { asm volatile("ud2"); });
  EXPECT_TRUE(test_support::Regex("EXCEPTION_ILLEGAL_INSTRUCTION" + at).match(illegal.what())) << illegal.what();

  // The address is the faulting instruction's, rebased to the image's preferred base (0).
  const uintptr_t offset = reinterpret_cast<uintptr_t>(illegal.record.ExceptionAddress) -
                           reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  // Ten characters are needed: the colon, eight digits and the NUL.
  char location[16];
  std::snprintf(location, sizeof location, ":%08X", static_cast<uint32_t>(offset));
  EXPECT_NE(std::string(illegal.what()).find(location), std::string::npos) << illegal.what();
}

// Builds a record by hand, with unused fields zeroed. NumberParameters follows the list's length,
// which is how a case can leave out the details of an access violation. The copy into
// ExceptionInformation is not bounded here, so lists must fit that array; the callers pass two
// values at most.
EXCEPTION_RECORD record_of(DWORD code, std::initializer_list<ULONG_PTR> parameters, const void* address) {
  EXCEPTION_RECORD r{};
  r.ExceptionCode = code;
  r.ExceptionAddress = const_cast<void*>(address);
  r.NumberParameters = static_cast<DWORD>(parameters.size());
  std::copy(parameters.begin(), parameters.end(), r.ExceptionInformation);
  return r;
}

// Builds exceptions from made-up records, so codes that are hard to raise for real can be checked
// too. Two parameters give the detail in brackets, with kind 8 reading as "execute at"; a single
// parameter gives the bare name. A code without a known name prints as hex, as in
// EXCEPTION_C0000409.
TEST_F(Faults, DescriptionOfAGivenRecord) {
  CONTEXT context{};
  const std::string heap_location = " at <unknown>:00000000";
  // Heap memory belongs to no loaded module, so the location becomes <unknown> with a zero offset.
  // The null address in one of the cases must give the same text.
  auto heap = std::make_unique<int>(0);
  struct Case {
    EXCEPTION_RECORD record;
    std::string text;
  };
  const Case cases[] = {
      {record_of(0xC0000005, {8, 0x401000}, heap.get()),
       "EXCEPTION_ACCESS_VIOLATION (execute at 00401000 failed)" + heap_location},
      {record_of(0xC0000005, {1}, heap.get()), "EXCEPTION_ACCESS_VIOLATION" + heap_location},
      {record_of(0xC0000409, {}, heap.get()), "EXCEPTION_C0000409" + heap_location},
      {record_of(0x40010005, {}, nullptr), "DBG_CONTROL_C" + heap_location},
      {record_of(0xC00000FD, {}, heap.get()), "EXCEPTION_STACK_OVERFLOW" + heap_location},
  };
  for (const Case& c : cases) {
    // EXCEPTION_POINTERS needs a record it may modify, while the table is const, so each case
    // works on a copy.
    EXCEPTION_RECORD record = c.record;
    EXCEPTION_POINTERS pointers{&record, &context};
    const se_exception e(record.ExceptionCode, &pointers);
    EXPECT_EQ(e.what(), c.text);
    EXPECT_EQ(e.module, nullptr);
    EXPECT_EQ(e.module_name, nullptr);
  }

  // A missing record is accepted by the constructor, which gets the code separately. Missing
  // pointers as a whole are refused by the translator with invalid_argument.
  EXCEPTION_POINTERS null_record{nullptr, &context};
  EXPECT_NO_THROW(se_exception(0xC0000094, &null_record));
  try {
    se_exception::se_translator(0xC0000005, nullptr);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "se_exception::se_translator(...): _EXCEPTION_POINTERS* cannot be NULL!");
  }
}

// module_name points into the module_path array of the same object. A plain memberwise copy would
// leave the copy pointing into the source, so the source is destroyed before the checks.
TEST_F(Faults, CopyKeepsItsOwnModuleName) {
  se_exception* copy = nullptr;
  {
    const se_exception e = caught([] { (void)*reinterpret_cast<volatile const char*>(0x20); });
    copy = new se_exception(e);
  }
  ASSERT_NE(copy->module_name, nullptr);
  // These two bounds prove that the pointer lies inside the copy's own array.
  EXPECT_GE(copy->module_name, copy->module_path);
  EXPECT_LT(copy->module_name, copy->module_path + sizeof copy->module_path);
  EXPECT_EQ(copy->module_name, own_module_name());
  delete copy;
}

// Both slashes count as separators and the one further right decides, whichever kind it is. A name
// without a separator comes back whole, but an empty path gives null, so callers must check before
// using the result.
TEST(ModuleBaseName, LaterSeparatorWins) {
  EXPECT_STREQ(module_base_name("c:\\bin\\loader.dll"), "loader.dll");
  EXPECT_STREQ(module_base_name("c:\\bin/sub\\x/loader.dll"), "loader.dll");
  EXPECT_STREQ(module_base_name("/usr/lib/a\\b.so"), "b.so");
  EXPECT_STREQ(module_base_name("loader.dll"), "loader.dll");
  EXPECT_EQ(module_base_name(""), nullptr);
}

// Builds the smallest image that passes. The little-endian offset at byte 60 leads to the "PE"
// signature at 0x80; 24 bytes further, past the signature and the 20-byte file header, stands the
// magic 0x010B. The zeroed rest of the array supplies the signature's two NULs and the offset's
// high bytes.
TEST(PeHeaders, OnlyValid32BitHeadersCount) {
  uint8_t image[512] = {'M', 'Z'};
  image[60] = 0x80;
  image[0x80] = 'P';
  image[0x81] = 'E';
  image[0x80 + 24] = 0x0B;
  image[0x80 + 25] = 0x01;
  EXPECT_EQ(pe32_nt_headers(image), image + 0x80);
  image[0x80 + 25] = 0x02;  // PE32+
  EXPECT_EQ(pe32_nt_headers(image), nullptr);
  image[0] = 'N';
  EXPECT_EQ(pe32_nt_headers(image), nullptr);
}

// The fault happens inside the formatter, while it reads the %s argument, and must come back as -1
// instead of an exception. Assign has emptied the string by then; append leaves it as it was.
TEST_F(Faults, FormattingFromABadArgumentFailsCleanly) {
  std::string s = "old";
  EXPECT_EQ(assign_format(s, "%s", reinterpret_cast<const char*>(0x10)), -1);
  EXPECT_EQ(s, "");
  s = "kept";
  EXPECT_EQ(append_format(s, "%s", reinterpret_cast<const char*>(0x10)), -1);
  EXPECT_EQ(s, "kept");
}

// safe_memcpy returns the number of bytes copied before the fault and zeroes the rest of the
// destination: 100 readable bytes of 248 asked for leave 148 zeros. A null source gives -1, which
// sets it apart from a source that faults at once and gives 0.
TEST_F(Faults, GuardedCopiesAgainstUnreadablePages) {
  for (bool unmap : {false, true}) {
    SCOPED_TRACE(unmap ? "unmapped" : "PROT_NONE");
    unreadable_tail pages(unmap);
    char destination[248];

    EXPECT_EQ(safe_memcpy(destination, pages.last(100), 248), 100);
    EXPECT_EQ(std::string(destination, 100), std::string(100, 'r'));
    EXPECT_EQ(std::string(destination + 100, 148), std::string(148, '\0'));

    // Refilled so that the zeros expected next can only come from the call itself.
    std::memset(destination, 'x', sizeof destination);
    EXPECT_EQ(safe_memcpy(destination, pages.unreadable(), 248), 0);
    EXPECT_EQ(std::string(destination, 248), std::string(248, '\0'));
    EXPECT_EQ(safe_memcpy(nullptr, pages.unreadable(), 248), 248) << "nothing read";
    EXPECT_EQ(safe_memcpy(destination, pages.unreadable(), 0), 0);
    EXPECT_EQ(safe_memcpy(destination, nullptr, 248), -1);

    // The count stops at whichever comes first, the fault or the limit.
    EXPECT_EQ(count_readable(pages.last(100), 248), 100u);
    EXPECT_EQ(count_readable(pages.last(100), 50), 50u);
    EXPECT_EQ(count_readable(nullptr, 10), 0u);

    // A string that runs into the unreadable page without its terminator: the copy stops
    // where the host's copy met the fault, and the text stays terminated.
    char name[512];
    // How far the copy got before the fault is not fixed, so the count is checked as a range and
    // the text against that count.
    const int32_t copied = safe_strncpy(name, pages.last(30), sizeof name);
    EXPECT_GE(copied, 0);
    EXPECT_LE(copied, 30);
    EXPECT_EQ(std::string(name), std::string(copied, 'r'));
    EXPECT_EQ(safe_strncpy(nullptr, pages.unreadable(), 0), 0);
    EXPECT_EQ(safe_strncpy(nullptr, pages.last(30), 0), 0) << "no terminator before the fault";
  }
}

// With no translator set, a fault is not turned into an se_exception, so the guards have to catch
// it by themselves.
TEST_F(Faults, GuardsWorkWithoutTheTranslator) {
  unreadable_tail pages;
  const _se_translator_function ours = _set_se_translator(nullptr);
  EXPECT_EQ(count_readable(pages.last(10), 20), 10u);
  char name[64];
  EXPECT_LE(safe_strncpy(name, pages.last(5), sizeof name), 5);
  EXPECT_EQ(safe_strncpy(nullptr, pages.unreadable(), 0), 0);
  // The translator is shared state; the plug-in's own one has to be back before the fixture tears
  // down.
  _set_se_translator(ours);
}

// A null source zeroes the whole buffer and gives -1. A name of 300 characters is cut to 259 in a
// buffer of 260, leaving room for the NUL. With a null destination and size 0 the call only
// measures, so it returns the full 300.
TEST(SafeStrncpy, Bounds) {
  char buffer[260];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(safe_strncpy(buffer, nullptr, sizeof buffer), -1);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
  const std::string long_name(300, 'n');
  EXPECT_EQ(safe_strncpy(buffer, long_name.c_str(), sizeof buffer), 259);
  EXPECT_EQ(safe_strncpy(nullptr, long_name.c_str(), 0), 300);
  EXPECT_EQ(safe_strncpy(buffer, "", sizeof buffer), 0);
}

} // namespace
