// Records that MSVC writes and clang does not: from yaml2pdb (the YAML kept under yaml/), from
// PDBs the test builds (register-relative locals, registers, old FPO data, friends, the newer
// class records 0x1608 and 0x1609, continuations, trampolines, twin variable records) and from
// the real Visual Studio PDB of tests/fixtures/msvc.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <llvm/DebugInfo/CodeView/SymbolDeserializer.h>
#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleList.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/DebugInfo/PDB/Native/NativeSession.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>

#include "dbghelp_access.h"
#include "dia_access.h"
#include "module_streams.h"
#include "pdb_builder.h"

namespace zelk::test {
namespace {

// Builds the path from the directory that ZELK_PDB_YAML holds, so the tests that call this need
// that variable to be set.
std::string yaml_pdb(const std::string& name) { return env("ZELK_PDB_YAML") + "/" + name + ".pdb"; }

// Reads one PDB through the DIA interfaces: the source file checksums first, then the line table,
// then the locals, debug points and type of "compute". The expected numbers mirror the YAML, so a
// change there has to be carried over here.
TEST(YamlMsvc, ChecksumKindsHiddenLinesAndConstants) {
  Session s = open_pdb(yaml_pdb("msvc_lines"));
  ASSERT_TRUE(s) << std::hex << s.hr;
  auto files = table<IDiaEnumSourceFiles>(s.session.get(), IID_IDiaEnumSourceFiles);
  std::map<std::string, std::pair<DWORD, std::vector<BYTE>>> sums;
  for (auto& f : items_of<IDiaEnumSourceFiles, IDiaSourceFile>(files.get())) {
    BSTR n = nullptr;
    // 99 is neither a checksum kind nor a size expected below, so a getter that returns S_OK
    // without writing its result shows up in the comparisons.
    DWORD kind = 99, size = 99;
    f->get_fileName(&n);
    EXPECT_EQ(f->get_checksumType(&kind), S_OK);
    // The size is asked for first, with no buffer, and the bytes are fetched by a second call with
    // a buffer of that size. A file without a checksum answers S_OK with size 0 and needs no
    // second call.
    EXPECT_EQ(f->get_checksum(0, &size, nullptr), S_OK);
    std::vector<BYTE> bytes(size);
    if (size) {
      EXPECT_EQ(f->get_checksum(size, &size, bytes.data()), S_OK);
    }
    // The name is copied into the map key before the BSTR is freed on the next line.
    sums[narrow(n)] = {kind, bytes};
    SysFreeString(n);
  }
  // The count is checked before the lookups by name, because operator[] on the map would quietly
  // add an empty entry for a missing file.
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums["c:\\src\\msvc.c"].first, static_cast<DWORD>(CHKSUM_TYPE_SHA_256));
  ASSERT_EQ(sums["c:\\src\\msvc.c"].second.size(), 32u);
  // The last of the 32 bytes shows that the whole SHA-256 value was copied and not just its
  // beginning.
  EXPECT_EQ(sums["c:\\src\\msvc.c"].second[31], 0x1F);
  EXPECT_EQ(sums["c:\\src\\nosum.h"], std::make_pair(static_cast<DWORD>(CHKSUM_TYPE_NONE), std::vector<BYTE>()));

  // lines: the hidden entry is no line but ends the one before it
  auto lines = table<IDiaEnumLineNumbers>(s.session.get(), IID_IDiaEnumLineNumbers);
  std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD>> got;  // offset, length, line, end
  for (auto& l : items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get())) {
    DWORD off, len, line, end, rva;
    l->get_addressOffset(&off);
    l->get_length(&len);
    l->get_lineNumber(&line);
    l->get_lineNumberEnd(&end);
    EXPECT_EQ(l->get_relativeVirtualAddress(&rva), S_FALSE);  // this PDB has no section headers
    got.emplace_back(off, len, line, end);
  }
  // The first line covers [16, 24) and the next starts at 28, so the hidden entry shows as the gap
  // [24, 28). Had it been dropped without ending the line before it, the first length would be 12
  // instead of 8. The last line runs from 36 to 48.
  EXPECT_EQ(got, (std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD>>{{16, 8, 10, 10}, {28, 8, 11, 13}, {36, 12, 3, 3}}));

  Symbol compute = find(s.session.get(), SymTagFunction, "compute");
  ASSERT_TRUE(compute);
  // Both are searched among the direct children of the function with no tag filter, since one is a
  // parameter and the other a constant.
  Symbol scale, limit;
  for (Symbol& c : children(compute.get())) {
    if (name(c.get()) == "scale") scale = c;
    if (name(c.get()) == "local_limit") limit = c;
  }
  ASSERT_TRUE(scale && limit);
  EXPECT_EQ(dword(scale.get(), &IDiaSymbol::get_locationType), static_cast<DWORD>(LocIsRegRel));
  EXPECT_EQ(dword(scale.get(), &IDiaSymbol::get_registerId), static_cast<DWORD>(CV_REG_EBP));
  EXPECT_EQ(long_value(scale.get(), &IDiaSymbol::get_offset), 12);
  EXPECT_EQ(dword(scale.get(), &IDiaSymbol::get_dataKind), static_cast<DWORD>(DataIsParam));
  EXPECT_EQ(dword(limit.get(), &IDiaSymbol::get_dataKind), static_cast<DWORD>(DataIsConstant));
  EXPECT_EQ(dword(limit.get(), &IDiaSymbol::get_locationType), static_cast<DWORD>(LocIsConstant));
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(limit->get_value(&v), S_OK);
  // The value is compared as 64 bits, so -42 has to arrive sign-extended; the VT_I4 beside it
  // checks that the variant still has the width of the constant's type.
  EXPECT_EQ(variant_integer(v), std::make_pair(static_cast<uint64_t>(-42), static_cast<VARTYPE>(VT_I4)));
  // debug start and end points of the procedure
  auto start = children(compute.get(), SymTagFuncDebugStart);
  auto end = children(compute.get(), SymTagFuncDebugEnd);
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(end.size(), 1u);
  // The line table above runs from 16 to 48. The debug start lies 3 bytes after its beginning and
  // the debug end 2 bytes before its end, which tells these points apart from the plain bounds of
  // the code.
  EXPECT_EQ(dword(start[0].get(), &IDiaSymbol::get_addressOffset), 19u);
  EXPECT_EQ(dword(end[0].get(), &IDiaSymbol::get_addressOffset), 46u);
  // a constant whose type is missing keeps its value and has no type
  Symbol module_limit;
  for (Symbol& c : children(children(global_scope(s.session.get()).get(), SymTagCompiland)[0].get()))
    if (name(c.get()) == "module_limit") module_limit = c;
  ASSERT_TRUE(module_limit);
  Symbol t;
  EXPECT_EQ(module_limit->get_type(t.out()), S_FALSE);
  // The variant is used a second time without VariantClear: it last held a VT_I4, which owns no
  // memory.
  VariantInit(&v);
  ASSERT_EQ(module_limit->get_value(&v), S_OK);
  EXPECT_EQ(variant_integer(v).first, 7u);
  // The calling convention belongs to the function's type, not to the function symbol, hence the
  // step through get_type.
  Symbol stdcall = symbol_of(compute.get(), &IDiaSymbol::get_type);
  EXPECT_EQ(dword(stdcall.get(), &IDiaSymbol::get_callingConvention), static_cast<DWORD>(CV_CALL_NEAR_STD));
}

// Columns come from the blocks that have them; the lines before those read column 0.
TEST(YamlMsvc, ColumnsOnlyWhereABlockHasThem) {
  Session s = open_pdb(yaml_pdb("line_columns"));
  ASSERT_TRUE(s) << std::hex << s.hr;
  auto lines = table<IDiaEnumLineNumbers>(s.session.get(), IID_IDiaEnumLineNumbers);
  using Line = std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD, BOOL>;  // offset, line, end, columns, statement
  std::vector<Line> got;
  for (auto& l : items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get())) {
    // The columns start at 99 and the statement flag at 2, values that no expected row contains.
    // The zeros in the first row therefore prove that the getter wrote them.
    DWORD off = 0, line = 0, end = 0, column = 99, column_end = 99;
    BOOL statement = 2;
    l->get_addressOffset(&off);
    l->get_lineNumber(&line);
    l->get_lineNumberEnd(&end);
    l->get_columnNumber(&column);
    l->get_columnNumberEnd(&column_end);
    l->get_statement(&statement);
    got.emplace_back(off, line, end, column, column_end, statement);
  }
  EXPECT_EQ(got, (std::vector<Line>{{0, 4, 4, 0, 0, TRUE}, {8, 7, 10, 5, 19, FALSE}, {14, 12, 12, 1, 2, TRUE}}));
}

// ---------------------------------------------------------------------------------------------

constexpr uint16_t S_END = 0x0006, S_FRAMEPROC = 0x1012, S_GPROC32 = 0x1110, S_REGREL32 = 0x1111,
                   S_REGISTER = 0x1106, S_BLOCK32 = 0x1103, S_LABEL32 = 0x1105, S_LDATA32 = 0x110c,
                   S_GDATA32 = 0x110d, S_LOCAL = 0x113e, S_DEFRANGE_REGISTER = 0x1141,
                   S_DEFRANGE_REGISTER_REL = 0x1145, S_TRAMPOLINE = 0x112c, S_COMPILE3 = 0x113c;
// Leaf kinds of whole type records. The entries inside a field list have kinds of their own,
// written as plain numbers where the lists are built.
constexpr uint16_t LF_ARGLIST = 0x1201, LF_PROCEDURE = 0x1008, LF_MFUNCTION = 0x1009, LF_FIELDLIST = 0x1203,
                   LF_POINTER = 0x1002, LF_MODIFIER = 0x1001, LF_STRUCTURE = 0x1505, LF_CLASS2 = 0x1608,
                   LF_STRUCTURE2 = 0x1609;

// Body of a procedure record in section 1. The three scope links and the debug start and end are
// written as 0; tests that depend on the body range write the record out themselves instead of
// calling this.
Rec proc(uint32_t size, uint32_t type, uint32_t offset, const std::string& name) {
  return Rec().u32(0).u32(0).u32(0).u32(size).u32(0).u32(0).u32(type).u32(offset).u16(1).u8(0).str(name);
}

// Builds one PDB for the whole suite and opens a new session on it for each test. The type indexes
// saved while building are the ids the tests later pass to by_id, so records may be added or moved
// freely as long as the indexes are taken from add_type and not written as numbers.
class BuiltMsvc : public ::testing::Test {
 protected:
  // Types are added before the records that refer to them, because add_type hands out the index
  // the later record has to contain. The module's symbols follow in stream order, which also sets
  // their nesting: a procedure or block stays open until its S_END.
  static void SetUpTestSuite() {
    // Held by pointer because it has to outlive this function and serve all tests of the suite;
    // TearDownTestSuite deletes it.
    file_ = new TempFile("msvc.pdb");
    PdbBuilder b;
    b.add_section(".text", 0x1000, 0x1000, 0x60000020);
    // The second section, at 0x3000. Records give section and offset, so section 2 with offset
    // 0x10 is read back as RVA 0x3010, and section 1 with offset 0x18 as 0x1018.
    b.add_section(".data", 0x3000, 0x1000, 0xC0000040);
    uint32_t args = b.add_type(LF_ARGLIST, Rec().u32(2).u32(0x74).u32(0x74));
    // The parameter count of 2 has to agree with the two entries of the argument list above.
    uint32_t fn = b.add_type(LF_PROCEDURE, Rec().u32(0x74).u8(0).u8(0).u16(2).u32(args));
    // LF_STRUCTURE2 / LF_CLASS2: a 32-bit property word, the type indexes, then the count
    uint32_t modern_fwd = b.add_type(LF_STRUCTURE2, Rec().u32(0x0280).u32(0).u32(0).u32(0).u16(0).number(0)
                                                        .str("Modern").str(".?AUModern@@"));
    // The reader has to step over the 0xF1 byte to find "b". Taken for the start of an entry it
    // would cost the members after "a", and NewerClassRecordsFriendsAndStaticMembers expects all
    // three names.
    uint32_t modern_fields = b.add_type(LF_FIELDLIST, Rec().u16(0x150d).u16(3).u32(0x74).number(0).str("a")
                                                          .u8(0xF1)  // padding between members
                                                          .u16(0x150d).u16(3).u32(0x74).number(4).str("b")
                                                          .u16(0x150e).u16(3).u32(0x74).str("count"));
    // The definition carries the same name and unique name as the forward record, which is how the
    // two can be matched. The count of 3 includes the static member, while the size of 8 covers
    // just "a" at 0 and "b" at 4.
    modern_ = b.add_type(LF_STRUCTURE2, Rec().u32(0x0200).u32(modern_fields).u32(0).u32(0).u16(3).number(8)
                                            .str("Modern").str(".?AUModern@@"));
    // Points at the forward record on purpose, as do the method type and the friend entry below.
    // The tests then expect modern_ back, so each of these paths has to go through the forward
    // record to the definition.
    uint32_t modern_ptr = b.add_type(LF_POINTER, Rec().u32(modern_fwd).u32(0x0A | (4 << 13)));
    uint32_t empty_args = b.add_type(LF_ARGLIST, Rec().u32(0));
    // Class and object pointer both lead to the forward record. Its class parent is nevertheless
    // expected to read back as modern_, and so is that of the function "Modern::get", which has
    // this type.
    method_type_ = b.add_type(LF_MFUNCTION, Rec().u32(0x74).u32(modern_fwd).u32(modern_ptr).u8(0x0B).u8(0).u16(0)
                                               .u32(empty_args).i32(0));
    // Two kinds of friend: the first entry holds a type index and no name, so "Modern" has to come
    // from the type it names; the second holds a function type and its own name. The ordinary
    // member after them shows that reading goes on past both.
    uint32_t friends = b.add_type(LF_FIELDLIST, Rec().u16(0x140a).u16(0).u32(modern_fwd)
                                                    .u16(0x150c).u16(0).u32(fn).str("helper")
                                                    .u16(0x150d).u16(1).u32(0x74).number(0).str("secret"));
    // A count of 3 for two friends and one member. The property word is 0 and no unique name
    // follows the name, unlike the records of "Modern".
    klass_ = b.add_type(LF_CLASS2, Rec().u32(0).u32(friends).u32(0).u32(0).u16(3).number(4).str("Guarded"));
    // a continued field list, and one that continues into itself
    uint32_t tail = b.add_type(LF_FIELDLIST, Rec().u16(0x150d).u16(3).u32(0x74).number(4).str("y"));
    // The tail is added first because the head has to contain its index. Members are still
    // expected in the order of the chain, "x" and then "y", not in the order of the records.
    uint32_t head = b.add_type(LF_FIELDLIST, Rec().u16(0x150d).u16(3).u32(0x74).number(0).str("x")
                                                 .u16(0x1404).u16(0).u32(tail));
    continued_ = b.add_type(LF_STRUCTURE, Rec().u16(2).u16(0).u32(head).u32(0).u32(0).number(8).str("Continued"));
    // The index is read right before the list is added, so it is the one the list is about to
    // receive. Another add_type between the two lines would make the list continue into some other
    // record and the loop would be gone.
    uint32_t loop = b.next_type_index();  // a list that continues into itself
    loop_fields_ = b.add_type(LF_FIELDLIST, Rec().u16(0x150d).u16(3).u32(0x74).number(0).str("z")
                                                 .u16(0x1404).u16(0).u32(loop));
    looped_ = b.add_type(LF_STRUCTURE, Rec().u16(1).u16(0).u32(loop_fields_).u32(0).u32(0).number(4).str("Looped"));
    // a modifier of itself, and a member whose type is nowhere
    self_modifier_ = b.add_type(LF_MODIFIER, Rec().u32(b.next_type_index()).u16(1));
    // Both members are damaged in their type alone: "odd" leads to the modifier of itself, "lost"
    // to an index that no record here has. Their names and offsets are sound, so the members
    // themselves stay listable.
    uint32_t broken_fields = b.add_type(LF_FIELDLIST, Rec().u16(0x150d).u16(3).u32(self_modifier_).number(0).str("odd")
                                                          .u16(0x150d).u16(3).u32(0x7FFF).number(4).str("lost"));
    broken_ = b.add_type(LF_STRUCTURE, Rec().u16(2).u16(0).u32(broken_fields).u32(0).u32(0).number(8).str("Broken"));

    // The second argument is the library the module comes from, read back through get_libraryName.
    auto& m = b.add_module("msvc.obj", "c:\\lib\\msvc.lib");
    // The low byte of the first word is the language, 0 for C. Then come the machine and two
    // four-part versions, front end before back end; the tests read the language and the front
    // end's 19.
    b.add_symbol(m, S_COMPILE3, Rec().u32(0).u16(7).u16(19).u16(30).u16(1).u16(0).u16(19).u16(30).u16(1).u16(0).str("MSVC"));
    // Covers RVA [0x1000, 0x1020). The old FPO record, the public symbol and the trampoline's
    // target below all refer to this start address, so moving it means changing them as well.
    b.add_symbol(m, S_GPROC32, proc(0x20, fn, 0, "compute"));
    b.add_symbol(m, S_FRAMEPROC, Rec().u32(12).u32(0).u32(0).u32(8).u32(0).u16(0).u32((2u << 14) | (2u << 16)));
    // Offset, type, register, name. Register 22 is expected back as CV_REG_EBP; the positive
    // offsets 8 and 12 belong to the two parameters, the negative one of "total" to a local.
    b.add_symbol(m, S_REGREL32, Rec().u32(8).u32(0x74).u16(22).str("first"));
    b.add_symbol(m, S_REGREL32, Rec().u32(12).u32(0x74).u16(22).str("second"));
    b.add_symbol(m, S_REGREL32, Rec().u32(static_cast<uint32_t>(-4)).u32(0x74).u16(22).str("total"));
    b.add_symbol(m, S_REGISTER, Rec().u32(0x74).u16(23).str("counter"));
    // Opens a block of 8 bytes at offset 0x10, RVA [0x1010, 0x1018). The variables up to the next
    // S_END belong to it and not directly to the function.
    b.add_symbol(m, S_BLOCK32, Rec().u32(0).u32(0).u32(8).u32(0x10).u16(1).str(""));
    b.add_symbol(m, S_REGREL32, Rec().u32(static_cast<uint32_t>(-8)).u32(0x74).u16(22).str("inner"));
    b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("cached"));
    // A range record belongs to the S_LOCAL in front of it, so the two have to stay together. This
    // one puts "cached" in register 18 for 4 bytes from offset 0x10.
    b.add_symbol(m, S_DEFRANGE_REGISTER, Rec().u16(18).u16(0).u32(0x10).u16(1).u16(4));
    b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("spilled"));
    // Register 21 plus 16 holds "spilled" in memory, so it is expected as register-relative
    // although it is described by an S_LOCAL just like "cached".
    b.add_symbol(m, S_DEFRANGE_REGISTER_REL, Rec().u16(21).u16(0).i32(16).u32(0x10).u16(1).u16(4));
    b.add_symbol(m, S_END, Rec());
    // Written after the block has been closed, which makes the function its lexical parent. Its
    // address 0x1018 is also the first one past the block.
    b.add_symbol(m, S_LABEL32, Rec().u32(0x18).u16(1).u8(0).str("retry"));
    // A data record inside an open procedure is expected as a static local. It lies in section 2,
    // hence at RVA 0x3010.
    b.add_symbol(m, S_LDATA32, Rec().u32(0x74).u32(0x10).u16(2).str("static_in_proc"));
    b.add_symbol(m, S_END, Rec());
    b.add_symbol(m, S_GPROC32, proc(0x10, method_type_, 0x20, "Modern::get"));
    // Nothing but the name "this" and the member function type around it sets this record apart
    // from an ordinary local at EBP-4.
    b.add_symbol(m, S_REGREL32, Rec().u32(static_cast<uint32_t>(-4)).u32(modern_ptr).u16(22).str("this"));
    b.add_symbol(m, S_END, Rec());
    // Kind 0 and a size of 5, then the offset of the thunk, the offset of its target and the
    // section of each: a jump at RVA 0x1040 to 0x1000.
    b.add_symbol(m, S_TRAMPOLINE, Rec().u16(0).u16(5).u32(0x40).u32(0x0).u16(1).u16(1));
    // Locals and parameters are counted in units of 4 bytes: 3 gives 12 and 2 gives 8. The last
    // word packs the prolog length 5 in its low byte, 2 saved registers from bit 8, the base
    // pointer flag in bit 12 and the frame type 3 in the top two bits.
    b.add_old_fpo(0x1000, 0x20, 3, 2, static_cast<uint16_t>(5 | (2 << 8) | (1 << 12) | (3 << 14)));
    b.add_public("_compute", 1, 0, 3);
    // The storage of the static member: the field list gives "count" a type but no address, and
    // this global, found by its qualified name, supplies section 2, offset 4.
    b.add_global(S_GDATA32, Rec().u32(0x74).u32(4).u16(2).str("Modern::count"));
    std::string error;
    ASSERT_TRUE(b.write(file_->path, error)) << error;
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  // A session per test keeps anything loaded or cached by one test away from the next. The fatal
  // check stops the test body from running on a session that did not open.
  void SetUp() override {
    s_ = open_pdb(file_->path);
    ASSERT_TRUE(s_) << std::hex << s_.hr;
  }
  Symbol compute() { return find(s_.session.get(), SymTagFunction, "compute"); }

  static TempFile* file_;
  // Type indexes written by SetUpTestSuite and read by the tests; they are static because the
  // suite setup is static.
  static uint32_t modern_, klass_, continued_, looped_, loop_fields_, self_modifier_, broken_, method_type_;
  Session s_;
};
TempFile* BuiltMsvc::file_ = nullptr;
uint32_t BuiltMsvc::modern_, BuiltMsvc::klass_, BuiltMsvc::continued_, BuiltMsvc::looped_, BuiltMsvc::loop_fields_,
    BuiltMsvc::self_modifier_, BuiltMsvc::broken_, BuiltMsvc::method_type_;

// Checks where each variable of "compute" is said to live, including those in its nested block,
// then the object pointer of the member function, the label's parent and the search for a block by
// address.
TEST_F(BuiltMsvc, RegisterRelativeLocalsAndRegisters) {
  Symbol f = compute();
  ASSERT_TRUE(f);
  EXPECT_EQ(dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress), 0x1000u);
  struct Case {
    const char* name;
    DWORD kind, location, reg;
    // Empty for a variable in a register, where get_offset is expected to give no value; 0 would
    // instead claim an offset.
    std::optional<LONG> offset;
  } cases[] = {
      {"first", DataIsParam, LocIsRegRel, CV_REG_EBP, 8},     {"second", DataIsParam, LocIsRegRel, CV_REG_EBP, 12},
      {"total", DataIsLocal, LocIsRegRel, CV_REG_EBP, -4},    {"counter", DataIsLocal, LocIsEnregistered, CV_REG_ESI, {}},
      {"cached", DataIsLocal, LocIsEnregistered, CV_REG_ECX, {}}, {"spilled", DataIsLocal, LocIsRegRel, CV_REG_ESP, 16},
      {"inner", DataIsLocal, LocIsRegRel, CV_REG_EBP, -8},
  };
  // Variables of the function and of its blocks go into one map by name, which works because no
  // name occurs twice in "compute".
  std::map<std::string, Symbol> all;
  for (Symbol& d : children(f.get(), SymTagData)) all[name(d.get())] = d;
  for (Symbol& b : children(f.get(), SymTagBlock))
    for (Symbol& d : children(b.get(), SymTagData)) all[name(d.get())] = d;
  for (const Case& k : cases) {
    // operator[] yields an empty symbol for a name that was not found, and the ASSERT on the next
    // line catches it before it is used.
    Symbol& d = all[k.name];
    ASSERT_TRUE(d) << k.name;
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_dataKind), k.kind) << k.name;
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_locationType), k.location) << k.name;
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_registerId), k.reg) << k.name;
    EXPECT_EQ(long_value(d.get(), &IDiaSymbol::get_offset), k.offset) << k.name;
  }
  EXPECT_EQ(dword(all["static_in_proc"].get(), &IDiaSymbol::get_dataKind), static_cast<DWORD>(DataIsStaticLocal));
  EXPECT_EQ(dword(all["static_in_proc"].get(), &IDiaSymbol::get_relativeVirtualAddress), 0x3010u);
  // "this" of a member function is its object pointer
  Symbol get = find(s_.session.get(), SymTagFunction, "Modern::get");
  auto self = children(get.get(), SymTagData);
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(dword(self[0].get(), &IDiaSymbol::get_dataKind), static_cast<DWORD>(DataIsObjectPtr));
  EXPECT_EQ(dword(get.get(), &IDiaSymbol::get_classParentId), modern_);
  // the label and its scope
  Symbol retry = find(s_.session.get(), SymTagLabel, "retry");
  EXPECT_EQ(dword(retry.get(), &IDiaSymbol::get_relativeVirtualAddress), 0x1018u);
  EXPECT_EQ(id(symbol_of(retry.get(), &IDiaSymbol::get_lexicalParent).get()), id(f.get()));
  Symbol found;
  // 0x1012 lies inside both the function and the block [0x1010, 0x1018); asking for SymTagBlock
  // has to give the inner scope.
  ASSERT_EQ(s_.session->findSymbolByRVA(0x1012, SymTagBlock, found.out()), S_OK);
  EXPECT_EQ(tag(found.get()), static_cast<DWORD>(SymTagBlock));
}

// Compares each field of the old frame record with the units it is stored in, then probes the
// bounds of its range [0x1000, 0x1020).
TEST_F(BuiltMsvc, OldFpoData) {
  auto frames = table<IDiaEnumFrameData>(s_.session.get(), IID_IDiaEnumFrameData);
  ComPtr<IDiaFrameData> fd;
  ASSERT_EQ(frames->frameByRVA(0x1010, fd.out()), S_OK);
  DWORD v;
  EXPECT_EQ(fd->get_lengthLocals(&v), S_OK);
  // 3 units of 4 bytes, as for the 2 units of parameters and the 2 saved registers, which make 8
  // bytes each. The prolog length is stored in bytes and stays 5.
  EXPECT_EQ(v, 12u);
  fd->get_lengthParams(&v);
  EXPECT_EQ(v, 8u);
  fd->get_lengthProlog(&v);
  EXPECT_EQ(v, 5u);
  fd->get_lengthSavedRegisters(&v);
  EXPECT_EQ(v, 8u);
  fd->get_type(&v);
  EXPECT_EQ(v, static_cast<DWORD>(FrameTypeStandard));
  BOOL bp = FALSE;
  EXPECT_EQ(fd->get_allocatesBasePointer(&bp), S_OK);
  EXPECT_TRUE(bp);
  BSTR program = nullptr;
  // The old record has no field for a frame program or a maximum stack, so both getters are
  // expected to answer S_FALSE, not success with an empty value.
  EXPECT_EQ(fd->get_program(&program), S_FALSE);
  EXPECT_EQ(fd->get_maxStack(&v), S_FALSE);
  EXPECT_EQ(frames->frameByRVA(0x1020, fd.out()), S_FALSE);  // the end is not inside
  EXPECT_EQ(frames->frameByRVA(0x0FFF, fd.out()), S_FALSE);
}

TEST_F(BuiltMsvc, NewerClassRecordsFriendsAndStaticMembers) {
  Symbol modern = by_id(s_.session.get(), modern_);
  ASSERT_TRUE(modern);
  EXPECT_EQ(name(modern.get()), "Modern");
  EXPECT_EQ(qword(modern.get(), &IDiaSymbol::get_length), 8u);
  EXPECT_EQ(dword(modern.get(), &IDiaSymbol::get_udtKind), static_cast<DWORD>(UdtStruct));
  std::vector<std::pair<std::string, DWORD>> members;
  for (Symbol& c : children(modern.get())) members.emplace_back(name(c.get()), *dword(c.get(), &IDiaSymbol::get_dataKind));
  EXPECT_EQ(members, (std::vector<std::pair<std::string, DWORD>>{
                         {"a", DataIsMember}, {"b", DataIsMember}, {"count", DataIsStaticMember}}));
  Symbol count = member(modern.get(), "count");
  // The member is at 0x3000 + 4, an address that comes from the global "Modern::count".
  EXPECT_EQ(dword(count.get(), &IDiaSymbol::get_relativeVirtualAddress), 0x3004u);
  // the forward LF_STRUCTURE2 resolves to the definition: the method's class is it
  Symbol method_type = by_id(s_.session.get(), method_type_);
  EXPECT_EQ(dword(method_type.get(), &IDiaSymbol::get_classParentId), modern_);
  Symbol guarded = by_id(s_.session.get(), klass_);
  EXPECT_EQ(dword(guarded.get(), &IDiaSymbol::get_udtKind), static_cast<DWORD>(UdtClass));
  std::vector<std::pair<DWORD, std::string>> kids;
  for (Symbol& c : children(guarded.get())) kids.emplace_back(tag(c.get()), name(c.get()));
  // Friends and members come in the order of the field list, each with its own tag.
  EXPECT_EQ(kids, (std::vector<std::pair<DWORD, std::string>>{
                      {SymTagFriend, "Modern"}, {SymTagFriend, "helper"}, {SymTagData, "secret"}}));
  auto friends = children(guarded.get(), SymTagFriend);
  // The friend entry holds the index of the forward record, yet the definition is expected as its
  // type.
  EXPECT_EQ(dword(friends[0].get(), &IDiaSymbol::get_typeId), modern_);
  EXPECT_EQ(dword(friends[0].get(), &IDiaSymbol::get_classParentId), klass_);
  // both records are in the Symbols table, the forward one is not
  int listed = 0;
  // The name is compared as a whole, so "Modern::get" and "Modern::count" do not add to the count.
  for (Symbol& s : table_symbols(s_.session.get())) listed += name(s.get()) == "Modern";
  EXPECT_EQ(listed, 1);
}

// Chained lists have to be joined, and damaged ones have to end: a list that leads back to itself
// gives its members once, and a type that cannot be resolved counts as missing.
TEST_F(BuiltMsvc, ContinuationsAndDamagedTypes) {
  std::vector<std::string> names;
  for (Symbol& c : children(by_id(s_.session.get(), continued_).get())) names.push_back(name(c.get()));
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
  names.clear();
  for (Symbol& c : children(by_id(s_.session.get(), looped_).get())) names.push_back(name(c.get()));
  // One "z" shows that the loop was noticed at the first return to a list already read.
  EXPECT_EQ(names, (std::vector<std::string>{"z"}));
  Symbol none;
  // A modifier takes its meaning from the type it modifies. This one leads to itself, so the
  // lookup is expected to fail rather than to run without end.
  EXPECT_TRUE(FAILED(s_.session->symbolById(self_modifier_, none.out())));
  Symbol broken = by_id(s_.session.get(), broken_);
  for (Symbol& c : children(broken.get())) {
    Symbol t;
    // S_FALSE, not an error: the member exists and can be named, it just has no type to give.
    EXPECT_EQ(c->get_type(t.out()), S_FALSE) << name(c.get());
    DWORD type_id = 1;
    EXPECT_EQ(c->get_typeId(&type_id), S_FALSE);
  }
}

TEST_F(BuiltMsvc, TrampolinesPublicsAndCompiland) {
  Symbol trampoline;
  for (Symbol& s : table_symbols(s_.session.get()))
    if (tag(s.get()) == SymTagThunk) trampoline = s;
  ASSERT_TRUE(trampoline);
  EXPECT_EQ(dword(trampoline.get(), &IDiaSymbol::get_thunkOrdinal), static_cast<DWORD>(THUNK_ORDINAL_TRAMP_INCREMENTAL));
  EXPECT_EQ(dword(trampoline.get(), &IDiaSymbol::get_relativeVirtualAddress), 0x1040u);
  EXPECT_EQ(dword(trampoline.get(), &IDiaSymbol::get_targetRelativeVirtualAddress), 0x1000u);
  Symbol pub = find(s_.session.get(), SymTagPublicSymbol, "_compute");
  // A public symbol record holds no length. The expected 0x20 is the size of the procedure
  // "compute", which starts at the same address.
  EXPECT_EQ(qword(pub.get(), &IDiaSymbol::get_length), 0x20u);
  Symbol compiland = children(global_scope(s_.session.get()).get(), SymTagCompiland)[0];
  EXPECT_EQ(text(compiland.get(), &IDiaSymbol::get_libraryName), "c:\\lib\\msvc.lib");
  EXPECT_EQ(name(compiland.get()), "msvc.obj");
  Symbol details = children(compiland.get(), SymTagCompilandDetails)[0];
  EXPECT_EQ(dword(details.get(), &IDiaSymbol::get_frontEndMajor), 19u);
  EXPECT_EQ(dword(details.get(), &IDiaSymbol::get_language), static_cast<DWORD>(CV_CFL_C));
}

// ---------------------------------------------------------------------------------------------
// Twin variable records: Visual Studio 2015 and later write each parameter and local as an
// S_LOCAL with its live ranges and again as S_BPREL32 / S_REGREL32 / S_REGISTER. One variable
// is one data symbol, on both faces.

constexpr uint16_t S_BPREL32 = 0x110b, S_DEFRANGE_FRAMEPOINTER_REL = 0x1142,
                   S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE = 0x1144;
constexpr uint16_t reg_eax = 17, reg_edx = 19, reg_esp = 21, reg_esi = 23;

// A live range in section 1 without gaps.
Rec live(Rec r, uint32_t start, uint16_t length) { return r.u32(start).u16(1).u16(length); }

// Writes variables with one record, with twin records and with several live ranges, then checks
// that DIA and dbghelp show the same symbols with the same ids and places. A live range decides
// the place if it covers the body [0x13, 0x4C); otherwise the first range listed does.
TEST(TwinVariables, OneDataSymbolPerVariableOnBothFaces) {
  TempFile file("twins.pdb");
  PdbBuilder b;
  b.add_section(".text", 0x1000, 0x1000, 0x60000020);
  uint32_t args = b.add_type(LF_ARGLIST, Rec().u32(1).u32(0x74));
  uint32_t fn = b.add_type(LF_PROCEDURE, Rec().u32(0x74).u8(0).u8(0).u16(1).u32(args));
  auto& m = b.add_module("twins.obj");
  // twins: 0x40 bytes at 0x10, its body (debug start to debug end) [0x13, 0x4C)
  b.add_symbol(m, S_GPROC32, Rec().u32(0).u32(0).u32(0).u32(0x40).u32(3).u32(0x3C).u32(fn).u32(0x10).u16(1)
                                 .u8(1).str("twins"));
  // The two fields at bits 14 and 16 choose the frame register for locals and for parameters; 2
  // means EBP here. The frame-pointer ranges below name no register, so their expected CV_REG_EBP
  // depends on this record.
  b.add_symbol(m, S_FRAMEPROC, Rec().u32(16).u32(0).u32(0).u32(0).u32(0).u16(0).u32((2u << 14) | (2u << 16)));
  // as Visual Studio writes a parameter: ESP-relative over the first instruction, then the frame
  uint32_t count_local = b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(1).str("count"));
  // Covers one byte, [0x10, 0x11), well before the body starts, so the ESP-relative place must not
  // be the one shown for "count".
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_esp).u16(0).i32(4), 0x10, 1));
  b.add_symbol(m, S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE, Rec().i32(8));
  b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("total"));
  b.add_symbol(m, S_DEFRANGE_FRAMEPOINTER_REL_FULL_SCOPE, Rec().i32(-4));
  b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("moved"));
  // Covers [0x10, 0x13) and ends exactly where the body begins.
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_esp).u16(0).i32(8), 0x10, 3));
  // 0x13 + 0x39 = 0x4C, so this range covers the body to the byte and "moved" is expected at
  // EBP-8, though it is listed second.
  b.add_symbol(m, S_DEFRANGE_FRAMEPOINTER_REL, live(Rec().i32(-8), 0x13, 0x39));
  b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("counter"));
  // [0x20, 0x24) is a small part of the body. The ESI range after it runs from 0x12 to 0x4E and
  // covers all of it, so ESI is expected.
  b.add_symbol(m, S_DEFRANGE_REGISTER, live(Rec().u16(reg_eax).u16(0), 0x20, 4));
  b.add_symbol(m, S_DEFRANGE_REGISTER, live(Rec().u16(reg_esi).u16(0), 0x12, 0x3C));
  // no range holds over the body: the first listed stands
  b.add_symbol(m, S_LOCAL, Rec().u32(0x74).u16(0).str("scratch"));
  b.add_symbol(m, S_DEFRANGE_REGISTER, live(Rec().u16(reg_edx).u16(0), 0x20, 4));
  // Neither [0x20, 0x24) nor this range, [0x30, 0x38), covers the body, so "scratch" is expected
  // in EDX. The longer range does not win over the earlier one.
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_esp).u16(0).i32(12), 0x30, 8));
  // The classic twin of the first S_LOCAL. Its record offset is kept so that the id it would have
  // had can be worked out at the end of the test.
  uint32_t count_classic = b.add_symbol(m, S_BPREL32, Rec().i32(8).u32(0x74).str("count"));
  // the same name in an inner scope is another variable
  b.add_symbol(m, S_BLOCK32, Rec().u32(0).u32(0).u32(0x10).u32(0x30).u16(1).str(""));
  b.add_symbol(m, S_BPREL32, Rec().i32(-16).u32(0x74).str("total"));
  // Closes the block; the S_END after it closes the function.
  b.add_symbol(m, S_END, Rec());
  b.add_symbol(m, S_END, Rec());
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;

  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;
  Symbol f = find(s.session.get(), SymTagFunction, "twins");
  ASSERT_TRUE(f);
  auto blocks = children(f.get(), SymTagBlock);
  ASSERT_EQ(blocks.size(), 1u);
  DbghelpPdb face(file.path);
  ASSERT_TRUE(face);
  // inside the block: the function's variables and the block's
  std::vector<FaceSymbol> listed = face.scope_locals(0x1034);

  struct Case {
    const char* name;
    bool in_block;
    DWORD kind, location, reg;
    std::optional<LONG> offset;
  } cases[] = {
      {"count", false, DataIsParam, LocIsRegRel, CV_REG_EBP, 8},   // its S_BPREL32 twin
      {"total", false, DataIsLocal, LocIsRegRel, CV_REG_EBP, -4},  // full scope, alone
      {"moved", false, DataIsLocal, LocIsRegRel, CV_REG_EBP, -8},  // the later range covers
      {"counter", false, DataIsLocal, LocIsEnregistered, CV_REG_ESI, {}},
      {"scratch", false, DataIsLocal, LocIsEnregistered, CV_REG_EDX, {}},
      {"total", true, DataIsLocal, LocIsRegRel, CV_REG_EBP, -16},
  };
  std::vector<Symbol> dia_function = children(f.get(), SymTagData), dia_block = children(blocks[0].get(), SymTagData);
  std::vector<std::string> names;
  for (Symbol& d : dia_function) names.push_back(name(d.get()));
  // Record order of the S_LOCALs. "count" appears once and in first place, although its S_BPREL32
  // comes after all the others.
  EXPECT_EQ(names, (std::vector<std::string>{"count", "total", "moved", "counter", "scratch"}));
  ASSERT_EQ(dia_block.size(), 1u);
  // Five variables of the function and one of the block, so the twin is not listed by dbghelp
  // either.
  EXPECT_EQ(listed.size(), std::size(cases));
  size_t next = 0;
  // The function's cases are matched by position through next, so they have to stand in the table
  // in record order. The block's case takes the block's single symbol and leaves next alone.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + std::string(k.in_block ? " in the block" : ""));
    Symbol& d = k.in_block ? dia_block[0] : dia_function[next++];
    ASSERT_EQ(name(d.get()), k.name);
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_dataKind), k.kind);
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_locationType), k.location);
    EXPECT_EQ(dword(d.get(), &IDiaSymbol::get_registerId), k.reg);
    EXPECT_EQ(long_value(d.get(), &IDiaSymbol::get_offset), k.offset);
    // The id has to lead back to the same symbol when it is looked up on its own, not just when
    // the symbol is reached through its parent.
    EXPECT_EQ(id(by_id(s.session.get(), id(d.get())).get()), id(d.get()));
    DWORD scope = id(k.in_block ? blocks[0].get() : f.get());
    const FaceSymbol* seen = nullptr;
    // Name and scope are both needed: "total" is listed once for the function and once for the
    // block.
    for (const FaceSymbol& l : listed)
      if (l.name == k.name && l.scope == scope) seen = &l;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->index, id(d.get()));
    uint32_t place = k.location == LocIsRegRel ? face_flag_regrel : face_flag_register;
    EXPECT_EQ(seen->flags, face_flag_local | place | (k.kind == DataIsParam ? face_flag_parameter : 0));
    EXPECT_EQ(seen->reg, k.reg);
    if (k.offset) {
      // The address field is unsigned, so a negative offset is expected sign-extended to 64 bits:
      // -4 becomes 0xFFFFFFFFFFFFFFFC.
      EXPECT_EQ(seen->address, static_cast<uint64_t>(static_cast<int64_t>(*k.offset)));
    }
  }
  // the hidden twin is no symbol on either face, and no child of the function
  DWORD twin = id(dia_function[0].get()) + (count_classic - count_local) / 4;
  Symbol none;
  // Ids within a module grow by one for every 4 bytes of record offset. Adding a quarter of the
  // distance between the two "count" records to the id of the first gives the id that the
  // S_BPREL32 would have. This also shows that the visible symbol goes by the id of its S_LOCAL.
  EXPECT_TRUE(FAILED(s.session->symbolById(twin, none.out())));
  EXPECT_FALSE(face.tag(twin));
  std::vector<uint32_t> dia_all;
  for (Symbol& c : children(f.get())) dia_all.push_back(id(c.get()));
  // Children with any tag are compared, in order, so the block and the other non-data children
  // have to agree on both faces too.
  EXPECT_EQ(face.children(id(f.get())), dia_all);
  EXPECT_EQ(std::count(dia_all.begin(), dia_all.end(), twin), 0);
}

// A variable Visual Studio keeps in pieces: each register-relative range holds a member that
// was spilled, or the bytes from an offset in the variable on. A piece is not the variable:
// only a range that holds all of it places the variable in memory.
TEST(PiecedVariables, OnlyARangeThatHoldsAllOfItIsItsPlace) {
  constexpr uint16_t S_DEFRANGE_SUBFIELD_REGISTER = 0x1143, reg_ebp = 22, reg_ecx = 18;
  constexpr uint16_t spilled = 1;
  // Bit 0 marks a spilled member and the bits from 4 up hold the offset within the variable:
  // piece(0) is 1 and piece(4) is 1 | 64 = 65. A range that holds the whole variable has 0 here.
  auto piece = [](uint16_t offset_in_parent) { return static_cast<uint16_t>(spilled | offset_in_parent << 4); };
  TempFile file("pieces.pdb");
  PdbBuilder b;
  b.add_section(".text", 0x1000, 0x1000, 0x60000020);
  uint32_t args = b.add_type(LF_ARGLIST, Rec().u32(0));
  uint32_t fn = b.add_type(LF_PROCEDURE, Rec().u32(0x74).u8(0).u8(0).u16(0).u32(args));
  auto& m = b.add_module("pieces.obj");
  b.add_symbol(m, S_GPROC32, Rec().u32(0).u32(0).u32(0).u32(0x40).u32(3).u32(0x3C).u32(fn).u32(0x10).u16(1)
                                 .u8(1).str("pieces"));
  b.add_symbol(m, S_FRAMEPROC, Rec().u32(16).u32(0).u32(0).u32(0).u32(0).u16(0).u32((2u << 14) | (2u << 16)));
  // an unsigned __int64: its low half spilled to EBP-16, its high half at EBP-20 and in ECX
  b.add_symbol(m, S_LOCAL, Rec().u32(0x23).u16(0).str("halves"));
  // [0x10, 0x50) covers the whole function, so it is the piece mark and not the range that keeps
  // EBP-16 from becoming the place of "halves".
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_ebp).u16(piece(0)).i32(-16), 0x10, 0x40));
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_ebp).u16(piece(4)).i32(-20), 0x10, 0x40));
  // Offset 4 within the variable, in ECX over [0x20, 0x28). With both memory pieces passed over,
  // this register is the place expected, even though it holds just the high half.
  b.add_symbol(m, S_DEFRANGE_SUBFIELD_REGISTER, live(Rec().u16(reg_ecx).u16(0).u32(4), 0x20, 8));
  // pieces in memory alone: no place
  b.add_symbol(m, S_LOCAL, Rec().u32(0x23).u16(0).str("scattered"));
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_ebp).u16(piece(0)).i32(-28), 0x10, 0x40));
  // Without the spilled bit, the offset 4 alone has to be enough to mark a piece.
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_ebp).u16(4 << 4).i32(-32), 0x10, 0x40));
  // a piece, then a range that holds the whole over the body
  b.add_symbol(m, S_LOCAL, Rec().u32(0x23).u16(0).str("gathered"));
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_esp).u16(piece(0)).i32(4), 0x10, 0x40));
  // The same register and range as the piece before it, but with flags of 0. The expected ESP+12
  // instead of ESP+4 shows that the flags made the choice.
  b.add_symbol(m, S_DEFRANGE_REGISTER_REL, live(Rec().u16(reg_esp).u16(0).i32(12), 0x10, 0x40));
  b.add_symbol(m, S_END, Rec());
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;

  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;
  Symbol f = find(s.session.get(), SymTagFunction, "pieces");
  ASSERT_TRUE(f);
  DbghelpPdb face(file.path);
  ASSERT_TRUE(face);
  // 0x1020 lies inside the function, RVA [0x1010, 0x1050).
  const std::vector<FaceSymbol> listed = face.scope_locals(0x1020);
  struct Case {
    const char* name;
    DWORD location;
    std::optional<DWORD> reg;
    std::optional<LONG> offset;
  } cases[] = {
      {"halves", LocIsEnregistered, CV_REG_ECX, {}},
      {"scattered", LocIsNull, {}, {}},
      {"gathered", LocIsRegRel, CV_REG_ESP, 12},
  };
  std::vector<Symbol> data = children(f.get(), SymTagData);
  // "scattered" counts here: having no place does not remove a variable from the function's
  // children.
  ASSERT_EQ(data.size(), std::size(cases));
  for (size_t i = 0; i < data.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    ASSERT_EQ(name(data[i].get()), k.name);
    EXPECT_EQ(dword(data[i].get(), &IDiaSymbol::get_locationType), k.location);
    if (k.location == LocIsNull) {
      EXPECT_FALSE(long_value(data[i].get(), &IDiaSymbol::get_offset));
      // The dbghelp face leaves out a variable without a place, while DIA lists it with LocIsNull.
      EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const FaceSymbol& l) { return l.name == k.name; }));
      continue;
    }
    EXPECT_EQ(dword(data[i].get(), &IDiaSymbol::get_registerId), k.reg);
    EXPECT_EQ(long_value(data[i].get(), &IDiaSymbol::get_offset), k.offset);
    const auto seen = std::find_if(listed.begin(), listed.end(), [&](const FaceSymbol& l) { return l.name == k.name; });
    ASSERT_NE(seen, listed.end());
    // The function takes no parameters, so unlike in the twin test the parameter flag is never
    // expected.
    EXPECT_EQ(seen->flags,
              face_flag_local | (k.location == LocIsRegRel ? face_flag_regrel : face_flag_register));
    EXPECT_EQ(seen->reg, *k.reg);
  }
}

// Read with LLVM's PDB reader, apart from the engine: per procedure (section, offset, name),
// the names that S_LOCAL and classic records share in the procedure's own scope, each with the
// number of variables it stands for (the larger of the two counts). Procedures folded onto one
// address under one name are left out.
using ProcKey = std::tuple<uint16_t, uint32_t, std::string>;
// Walks each module's records with a stack of open scopes, counts names per record family while
// just the procedure is open, and joins the two counts when the outermost scope closes. Being
// independent of the engine, it can serve as the reference for the test below.
std::map<ProcKey, std::map<std::string, int>> twin_names(const std::string& pdb) {
  namespace cv = llvm::codeview;
  std::map<ProcKey, std::map<std::string, int>> out;
  // An address and name met a second time goes into folded. Its counts are removed after all
  // modules have been read, since the second copy may turn up in a later module than the first.
  std::set<ProcKey> seen, folded;
  for_each_module_stream(pdb, [&](llvm::pdb::ModuleDebugStreamRef& stream) {
    // Kinds of the scopes open at this point, outermost first. A depth of 1 means the record lies
    // directly in the outermost scope and not in a block or inlined call.
    std::vector<cv::SymbolKind> open;
    ProcKey proc;
    std::map<std::string, int> locals, classics;
    for (const cv::CVSymbol& sym : stream.symbols(nullptr)) {
      cv::SymbolKind k = sym.kind();
      bool in_proc = open.size() == 1;
      auto named = [&](auto record, std::map<std::string, int>& into) {
        // The record argument is there for its type alone. A record that cannot be read is
        // skipped, but its error has to be consumed, because LLVM's checked errors abort when
        // dropped unhandled.
        if (auto r = cv::SymbolDeserializer::deserializeAs<decltype(record)>(sym)) ++into[r->Name.str()];
        else llvm::consumeError(r.takeError());
      };
      switch (k) {
        case cv::S_GPROC32: case cv::S_LPROC32: case cv::S_GPROC32_ID: case cv::S_LPROC32_ID:
          if (open.empty()) {
            auto r = cv::SymbolDeserializer::deserializeAs<cv::ProcSym>(sym);
            if (r) proc = {r->Segment, r->CodeOffset, r->Name.str()};
            else llvm::consumeError(r.takeError());
            if (!seen.insert(proc).second) folded.insert(proc);
          }
          open.push_back(k);
          break;
        case cv::S_BLOCK32: case cv::S_THUNK32: case cv::S_INLINESITE: case cv::S_SEPCODE:
          open.push_back(k);
          break;
        case cv::S_END: case cv::S_PROC_ID_END: case cv::S_INLINESITE_END:
          if (!open.empty()) open.pop_back();
          if (open.empty()) {
            // A name in one family alone has no twin and is left out. With one S_LOCAL and two
            // classic records of a name the result is 2: one pair and one more variable.
            for (auto& [n, count] : locals)
              if (classics.count(n)) out[proc][n] = std::max(count, classics[n]);
            // The counts belong to one procedure; left in place they would add to those of the
            // next.
            locals.clear();
            classics.clear();
          }
          break;
        case cv::S_LOCAL:
          if (in_proc) named(cv::LocalSym(cv::SymbolRecordKind::LocalSym), locals);
          break;
        case cv::S_BPREL32:
          if (in_proc) named(cv::BPRelativeSym(cv::SymbolRecordKind::BPRelativeSym), classics);
          break;
        case cv::S_REGREL32:
          if (in_proc) named(cv::RegRelativeSym(cv::SymbolRecordKind::RegRelativeSym), classics);
          break;
        case cv::S_REGISTER:
          if (in_proc) named(cv::RegisterSym(cv::SymbolRecordKind::RegisterSym), classics);
          break;
        default:
          break;
      }
    }
  });
  // Done last because the first copy of a folded procedure may already have put its names into the
  // result.
  for (const ProcKey& k : folded) out.erase(k);
  return out;
}

// The real Visual Studio PDB: a variable with twin records is one data symbol of its function,
// on both faces.
TEST(TwinVariables, VisualStudioPdbPresentsEachVariableOnce) {
  const std::string pdb = env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb";
  auto twins = twin_names(pdb);
  // Without a lower bound, an empty result from twin_names would let the comparisons below pass
  // with nothing compared.
  ASSERT_GT(twins.size(), 300u);
  Session s = open_pdb(pdb);
  ASSERT_TRUE(s) << std::hex << s.hr;
  DbghelpPdb face(pdb);
  ASSERT_TRUE(face);
  size_t checked = 0, face_checked = 0, dia_wrong = 0, face_wrong = 0;
  for (Symbol& f : table_symbols(s.session.get())) {
    if (tag(f.get()) != SymTagFunction) continue;
    auto section = dword(f.get(), &IDiaSymbol::get_addressSection);
    auto offset = dword(f.get(), &IDiaSymbol::get_addressOffset);
    auto rva = dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress);
    // Section and offset default to 0 when the symbol has none, and the name has to match as well,
    // because several functions can share an address.
    auto it = twins.find({static_cast<uint16_t>(section.value_or(0)), offset.value_or(0), name(f.get())});
    if (it == twins.end() || !rva) continue;
    ++checked;
    std::map<std::string, int> dia_count, face_count;
    // Data symbols directly under the function, by name, to match the procedure's own scope that
    // twin_names counts.
    for (Symbol& d : children(f.get(), SymTagData)) ++dia_count[name(d.get())];
    for (const FaceSymbol& l : face.scope_locals(*rva))
      if (l.scope == id(f.get())) ++face_count[l.name];
    // where functions share an address, the scope context holds one of them
    bool in_context = !face_count.empty();
    bool dia_right = true, face_right = true;
    for (auto& [n, variables] : it->second) {
      // A name missing from the map reads as 0 and so counts as wrong, just as a doubled one does.
      dia_right &= dia_count[n] == variables;
      face_right &= face_count[n] == variables;
    }
    // Counts functions, not variables: one with several wrong names adds 1.
    dia_wrong += !dia_right;
    if (!in_context) continue;
    ++face_checked;
    face_wrong += !face_right;
  }
  // Each procedure with twin names has to be met in the Symbols table, so none can drop out of the
  // comparison unnoticed.
  EXPECT_EQ(checked, twins.size());
  EXPECT_GT(face_checked, 300u);
  EXPECT_EQ(dia_wrong, 0u) << "of " << checked << " functions with twin records";
  EXPECT_EQ(face_wrong, 0u) << "of " << face_checked << " functions with twin records";

  // the parameters of the first of them keep their declaration order and the frame's places
  Symbol f = find(s.session.get(), SymTagFunction, "EnumResLangProc");
  ASSERT_TRUE(f);
  using Row = std::tuple<std::string, std::optional<DWORD>, std::optional<LONG>>;
  std::vector<Row> got;
  for (Symbol& d : children(f.get(), SymTagData))
    got.emplace_back(name(d.get()), dword(d.get(), &IDiaSymbol::get_registerId),
                     long_value(d.get(), &IDiaSymbol::get_offset));
  // The five parameters step by 4 from EBP+8 to EBP+24. The last two variables live in registers
  // and have no offset.
  EXPECT_EQ(got, (std::vector<Row>{{"hModule", CV_REG_EBP, 8}, {"lpszType", CV_REG_EBP, 12},
                                   {"lpszName", CV_REG_EBP, 16}, {"wIDLanguage", CV_REG_EBP, 20},
                                   {"lParam", CV_REG_EBP, 24}, {"hFindItAgain", CV_REG_ESI, std::nullopt},
                                   {"hGlobal", CV_REG_EDI, std::nullopt}}));
}

}  // namespace
}  // namespace zelk::test
