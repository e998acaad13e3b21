// The C printer over every atom the converters write.
#include <gtest/gtest.h>

#include <string>

#include "types_bytes.h"
#include "zelk/host_session.h"

using namespace types_test;

namespace {

// One row of the table: an encoded type with an optional name and field names, and the exact text
// it must print as. The label is what identifies a failing row to the reader.
struct PrintCase {
  const char* what;
  // The encoded type string. For bit fields the dt value is twice the width, plus one when
  // unsigned: dt(7) prints as unsigned with 3 bits, dt(10) as int with 5. Enum constants are
  // running sums of 32-bit steps, so 1, 1, 2 gives 1, 2, 4, and 5 followed by 0xFFFFFFFE wraps
  // round to 3.
  Bytes type;
  const char* name;
  // Names for the arguments or members, in order. There may be fewer than the type has: the
  // argument left over is printed without a name.
  Bytes fields;
  const char* expected;
};

// Turns the status and the buffer of the C entry point into one string, so a test compares a
// single value. A failure comes back as text such as "<error -1>", which can't be mistaken for a
// printed type.
std::string print(const Bytes& type, const char* name = "", const Bytes& fields = {},
                  const char* cmt = nullptr) {
  char buf[1024];
  // The type goes in as a bare pointer without a length, so its end has to be found from the bytes
  // themselves. Empty field names are passed as null, meaning none given, rather than as a pointer
  // to an empty string.
  int r = host_print_type_line(buf, sizeof buf, host_local_type_library, type.c_str(), name, cmt,
                               fields.empty() ? nullptr : fields.c_str(), nullptr);
  return r == 0 ? std::string(buf) : "<error " + std::to_string(r) + ">";
}

class TypePrinterTest : public ::testing::TestWithParam<PrintCase> {
 protected:
  // The expected texts depend on the defaults of a new database, such as its calling-convention
  // model, so nothing may carry over from an earlier test.
  void SetUp() override { zelk::new_database(); }
};

TEST_P(TypePrinterTest, PrintsAsC) {
  const PrintCase& c = GetParam();
  EXPECT_EQ(print(c.type, c.name, c.fields), c.expected) << c.what;
}

// Calling-convention bytes carry the model nibble 3 of the default database (0x33).
const PrintCase kCases[] = {
    {"void", T({0x01}), "", {}, "void"},
    {"char", T({0x32}), "c", {}, "char c"},
    {"int8", T({0x02}), "", {}, "signed char"},
    {"uint8", T({0x22}), "", {}, "unsigned char"},
    {"int16 and wide char", T({0x03}), "", {}, "short"},
    {"uint16 (the wchar_t typedef)", T({0x23}), "wchar_t", {}, "unsigned short wchar_t"},
    {"long", T({0x04}), "", {}, "long"},
    {"unsigned long", T({0x24}), "", {}, "unsigned long"},
    {"int64", T({0x05}), "", {}, "__int64"},
    {"uint64", T({0x25}), "", {}, "unsigned __int64"},
    {"int128", T({0x06}), "", {}, "__int128"},
    {"int", T({0x07}), "i", {}, "int i"},
    {"unsigned int", T({0x27}), "", {}, "unsigned int"},
    {"bool 1", T({0x18}), "", {}, "bool"},
    {"bool 4", T({0x38}), "", {}, "_BOOL4"},
    {"bool other", T({0x08}), "", {}, "_BOOL"},
    {"float", T({0x09}), "", {}, "float"},
    {"double", T({0x19}), "", {}, "double"},
    {"long double", T({0x29}), "", {}, "long double"},
    {"half", T({0x39}), "", {}, "_Float16"},
    {"placeholder", T({0x30}), "x", {}, "_UNKNOWN x"},
    {"const volatile int", T({0xC7}), "v", {}, "const volatile int v"},
    {"const char*", T({0x0A, 0x72}), "", {}, "const char *"},
    {"char* const", T({0x4A, 0x32}), "p", {}, "char *const p"},
    {"pointer to nothing", T({0x0A}), "", {}, "_UNKNOWN *"},
    {"void**", T({0x0A, 0x0A, 0x01}), "pp", {}, "void **pp"},
    {"array of arrays", T({0x1B}) + dt(2) + T({0x1B}) + dt(3) + T({0x07}), "a", {}, "int a[2][3]"},
    {"array, long form", T({0x0B}) + dim(0x8000) + T({0x32}), "buf", {}, "char buf[32768]"},
    {"const int array", T({0x5B}) + dt(4) + T({0x47}), "c", {}, "const int c[4]"},
    {"array of pointers", T({0x1B}) + dt(3) + T({0x0A, 0x32}), "v", {}, "char *v[3]"},
    {"pointer to array", T({0x0A, 0x1B}) + dt(3) + T({0x07}), "p", {}, "int (*p)[3]"},
    {"int f(char, ...)", T({0x1C, 0x43, 0x07}) + dt(1) + T({0x32}), "f", {}, "int __cdecl f(char, ...)"},
    {"only varargs", T({0x1C, 0x43, 0x07}) + dt(0), "f", {}, "int __cdecl f(...)"},
    {"no arguments", T({0x1C, 0x53, 0x01}) + dt(0), "", {}, "void __stdcall(void)"},
    {"argument names", T({0x1C, 0x33, 0x07}) + dt(2) + T({0x07, 0x0A, 0x32}), "main",
     names({"argc", "argv"}), "int __cdecl main(int argc, char *argv)"},
    {"fewer names than arguments", T({0x1C, 0x33, 0x07}) + dt(2) + T({0x07, 0x07}), "g",
     names({"a"}), "int __cdecl g(int a, int)"},
    {"vtable of 3", T({0x5B}) + dt(3) + T({0x4A, 0x1C, 0x83, 0x01}) + dt(0), "vt", {},
     "void (__thiscall *const vt[3])(void)"},
    {"cdecl pointer", T({0x0A, 0x1C, 0x33, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (__cdecl *pf)(int)"},
    {"stdcall pointer", T({0x0A, 0x1C, 0x53, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (__stdcall *pf)(int)"},
    {"pascal pointer", T({0x0A, 0x1C, 0x63, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (__pascal *pf)(int)"},
    {"fastcall pointer", T({0x0A, 0x1C, 0x73, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (__fastcall *pf)(int)"},
    {"thiscall pointer", T({0x0A, 0x1C, 0x83, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (__thiscall *pf)(int)"},
    {"unknown convention", T({0x0A, 0x0C, 0x13, 0x07}) + dt(1) + T({0x07}), "pf", {}, "int (*pf)(int)"},
    {"no argument list", T({0x0A, 0x1C, 0x23, 0x07}), "pf", {}, "int (*pf)()"},
    {"abstract pointer", T({0x0A, 0x1C, 0x33, 0x01}) + dt(0), "", {}, "void (__cdecl *)(void)"},
    {"far function", T({0x2C, 0x33, 0x01}) + dt(0), "g", {}, "void __far __cdecl g(void)"},
    {"returns a function pointer", T({0x1C, 0x33, 0x0A, 0x1C, 0x53, 0x07}) + dt(1) + T({0x32}) + dt(1) + T({0x07}),
     "f", {}, "int (__stdcall *__cdecl f(int))(char)"},
    {"user-defined convention with locations",
     T({0x1C, 0xF3, 0x07, 0x01}) + dt(3) + T({0x07, 0x83, 0x01, 0x0A, 0x32, 0x80, 0x07, 0x02}), "u",
     names({"a", "b", "c"}), "int __usercall u@<eax>(int a@<edx:eax>, char *b, int c@<ecx>)"},
    {"bit field", T({0x0E}) + dt(7), "f", {}, "unsigned int f : 3"},
    {"char bit field", T({0x1E}) + dt(4), "c", {}, "char c : 2"},
    {"unsigned short bit field", T({0x2E}) + dt(9), "s", {}, "unsigned short s : 4"},
    {"unsigned long bit field", T({0x3E}) + dt(3), "l", {}, "unsigned long l : 1"},
    {"struct by name", T({0x0D}) + dt(0) + name("POINT"), "pt", {}, "struct POINT pt"},
    {"const struct by name", T({0x4D}) + dt(0) + name("POINT"), "", {}, "const struct POINT"},
    {"union by name", T({0x1D}) + dt(0) + name("U"), "", {}, "union U"},
    {"enum by name", T({0x2D}) + dt(0) + name("E"), "e", {}, "enum E e"},
    {"typedef by name", T({0x3D}) + name("HRESULT"), "hr", {}, "HRESULT hr"},
    {"BSTR", T({0x0A, 0x3D}) + name("OLECHAR"), "BSTR", {}, "OLECHAR *BSTR"},
    {"struct body", T({0x0D}) + dt(2 << 3) + T({0x07, 0x0A, 0x32}), "S", names({"a", "b"}),
     "struct S { int a; char *b; }"},
    {"struct body with bit fields", T({0x0D}) + dt(2 << 3) + T({0x0E}) + dt(7) + T({0x0E}) + dt(10), "B",
     names({"x", "y"}), "struct B { unsigned int x : 3; int y : 5; }"},
    {"union body", T({0x1D}) + dt(2 << 3) + T({0x07, 0x09}), "U", names({"i", "f"}),
     "union U { int i; float f; }"},
    {"empty struct body", T({0x0D}) + dt(0), "E", {}, "struct E { }"},
    {"enum body", T({0x2D}) + dt(3) + T({0x83}) + delta(1) + delta(1) + delta(2), "E",
     names({"A", "B", "C"}), "enum E : __int32 { A = 1, B = 2, C = 4 }"},
    {"enum body going down", T({0x2D}) + dt(2) + T({0x81}) + delta(5) + delta(0xFFFFFFFE), "D",
     names({"X", "Y"}), "enum D : __int8 { X = 5, Y = 3 }"},
    {"enum without constants", T({0x2D}) + dt(0) + T({0x83}), "N", {}, "enum N : __int32 { }"},
    {"const volatile enum body", T({0xED}) + dt(1) + T({0x80}) + delta(16), "Q", names({"K"}),
     "const volatile enum Q { K = 0x10 }"},
};

// Makes one test of each row. GoogleTest numbers them by position, so inserting a row in the
// middle shifts the numbers of those after it, while the label in the row stays the same.
INSTANTIATE_TEST_SUITE_P(Atoms, TypePrinterTest, ::testing::ValuesIn(kCases));

// The cases that need their own buffers or calls, and so don't fit the table. They also start from
// a new database.
class TypePrinterFailures : public ::testing::Test {
 protected:
  void SetUp() override { zelk::new_database(); }
};

TEST_F(TypePrinterFailures, MalformedStringsAreRefused) {
  // Most of these end too early: an array without its dimension, two arguments declared but one
  // given, a struct body or an enum that announces an entry and stops, a name shorter than its
  // length says. T({0x07, 0x07}) is the opposite: a complete int with a byte left over, which must
  // be refused too.
  for (const Bytes& bad : {Bytes(), T({0x0F}), T({0x1B}), T({0x07, 0x07}), T({0x1C, 0x33}),
                           T({0x1C, 0x33, 0x07}) + dt(2) + T({0x07}), T({0x3B}) + dt(1) + T({0x07}),
                           T({0x0D}) + dt(1 << 3), T({0x2D}) + dt(1) + T({0x83}),
                           T({0x3D}) + dt(9) + T({'a', 'b'}), T({0x1C, 0xF3, 0x07})}) {
    // Starts with text in it, so the check for an empty string below proves that a refusal clears
    // the buffer, and not merely that nothing was written.
    char buf[64] = "untouched";
    EXPECT_EQ(host_print_type_line(buf, sizeof buf, nullptr, bad.c_str(), "x", nullptr, nullptr, nullptr), -1)
        << print(bad);
    EXPECT_STREQ(buf, "");
  }
  char buf[64];
  // The length promises more characters than the two that follow. The type beside it is a valid
  // int, so only the field names can cause the refusal.
  Bytes bad_fields = dt(5) + T({'a', 'b'});
  EXPECT_EQ(host_print_type_line(buf, sizeof buf, nullptr, T({0x07}).c_str(), "x", nullptr,
                                 bad_fields.c_str(), nullptr), -1);
  // A null type gives the same -1 as a malformed one.
  EXPECT_EQ(host_print_type_line(buf, sizeof buf, nullptr, nullptr, "x", nullptr, nullptr, nullptr), -1);
  // A null buffer is refused even though the size passed with it is 10.
  EXPECT_EQ(host_print_type_line(nullptr, 10, nullptr, T({0x07}).c_str(), "x", nullptr, nullptr, nullptr), -1);
}

TEST_F(TypePrinterFailures, DeepNestingIsRefusedNotRecursedInto) {
  // A hundred thousand pointers around one int. A printer that went one call deeper for each of
  // them could run out of stack, so the nesting needs a limit.
  Bytes deep(100000, 0x0A);
  deep += 0x07;
  // The code matters: -2 would mean only that the text didn't fit in the 1024 bytes, while -1 says
  // that the type itself was refused.
  EXPECT_EQ(print(deep), "<error -1>");
}

TEST_F(TypePrinterFailures, ShortBufferKeepsTheStartAndSaysSo) {
  char buf[8];
  Bytes t = T({0x0A, 0x72});
  // The whole text, "const char *name", has 16 characters. A buffer of 8 keeps the first seven,
  // "const c", and the terminator, and the result is -2 instead of the -1 of a malformed type, so
  // a caller can tell the two apart.
  EXPECT_EQ(host_print_type_line(buf, sizeof buf, nullptr, t.c_str(), "name", nullptr, nullptr, nullptr), -2);
  EXPECT_STREQ(buf, "const c");
}

TEST_F(TypePrinterFailures, CommentFollowsTheDeclaration) {
  // The comment is set off by two spaces and a double slash, after the declared name.
  EXPECT_EQ(print(T({0x07}), "n", {}, "the count"), "int n  // the count");
}

}  // namespace
