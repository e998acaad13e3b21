// What the engine answers, property by property, for the kinds of symbols the C++ and C
// fixtures hold: S_OK with the value where DIA has one, S_FALSE where it has none.
#include <gtest/gtest.h>

#include "dia_access.h"

namespace zelk::test {
namespace {

// Checks the answers of a DIA symbol engine against two fixture databases, one from C++ and one
// from C. Both are opened once and shared through static pointers, and a test body starts after a
// check that both opened. A test finds symbols by tag and name, follows links such as type, class
// parent, lexical parent and children, and compares getter results with values written here. Those
// values mirror the fixtures' declarations and layout, so a change to a fixture has to be matched
// here. Tests that set a load address or compare sessions open sessions of their own, which keeps
// the shared ones unchanged.
class Properties : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the cost of opening is paid
  // once. Whatever a test changes in these sessions would be seen by the tests after it.
  static void SetUpTestSuite() {
    cpp_ = new Session(open_pdb(fixture_pdb("pdb_cpp")));
    c_ = new Session(open_pdb(fixture_pdb("pdb_c")));
  }
  // Runs after the last test. Symbols are held in locals of the test bodies, so those are gone
  // before their session is deleted here.
  static void TearDownTestSuite() {
    delete cpp_;
    delete c_;
    cpp_ = c_ = nullptr;
  }
  // The sessions are checked here because a fatal failure in SetUp makes GoogleTest skip the test
  // body, so the tests can use cpp() and c() without checks of their own.
  void SetUp() override {
    ASSERT_TRUE(*cpp_);
    ASSERT_TRUE(*c_);
  }
  // Lends a raw pointer; the static Session keeps ownership, so callers must not release it.
  static IDiaSession* cpp() { return cpp_->session.get(); }
  static IDiaSession* c() { return c_->session.get(); }
  static Symbol fn(IDiaSession* s, const std::string& n) { return find(s, SymTagFunction, n); }
  static Symbol udt(IDiaSession* s, const std::string& n) { return find(s, SymTagUDT, n); }
  // Searches depth first: the data directly in the scope, then each nested block by the same rule,
  // so an outer variable wins over an inner one of the same name. For example, "innermost" is not
  // among the direct data of nested_blocks and is reached through its blocks. Gives an empty
  // Symbol when the name is nowhere below the scope.
  static Symbol local(IDiaSymbol* scope, const std::string& n) {
    for (Symbol& d : children(scope, SymTagData))
      if (name(d.get()) == n) return d;
    for (Symbol& b : children(scope, SymTagBlock))
      if (Symbol d = local(b.get(), n)) return d;
    return Symbol();
  }
  static Session* cpp_;
  static Session* c_;
};
Session* Properties::cpp_ = nullptr;
Session* Properties::c_ = nullptr;

// Getters a tag does not list answer S_FALSE, a condition that does not hold too.
TEST_F(Properties, GettersOutsideTheTagAnswerSFalse) {
  Symbol add = fn(cpp(), "add_cdecl");
  Symbol origin = find(cpp(), SymTagData, "g_origin");
  Symbol point = udt(cpp(), "Point");
  Symbol x = member(point.get(), "x");
  // Two get_type steps: from the variable to its type, then to the type beneath that. Despite its
  // name, `pointer` therefore ends up holding the base type, as the tag check further down
  // confirms.
  Symbol pointer = symbol_of(symbol_of(local(fn(cpp(), "count_chars").get(), "text").get(), &IDiaSymbol::get_type).get(),
                             &IDiaSymbol::get_type);
  ASSERT_TRUE(add && origin && point && x);
  // These receivers are shared by many calls and, apart from `b`, their contents are not looked
  // at; the result code is what is tested.
  DWORD d;
  LONG l;
  ULONGLONG q;
  // Starts as null so that the check after get_name can tell that an S_FALSE answer left no string
  // behind, and so nothing needs to be freed.
  BSTR b = nullptr;
  VARIANT v;
  VariantInit(&v);
  Symbol out;
  EXPECT_EQ(add->get_callingConvention(&d), S_FALSE);  // on the FunctionType, not the Function
  EXPECT_EQ(add->get_classParent(out.out()), S_FALSE);  // a free function
  EXPECT_EQ(add->get_access(&d), S_FALSE);
  EXPECT_EQ(add->get_dataKind(&d), S_FALSE);
  EXPECT_EQ(origin->get_offset(&l), S_FALSE);  // a static global has no offset
  EXPECT_EQ(origin->get_value(&v), S_FALSE);
  EXPECT_EQ(origin->get_length(&q), S_FALSE);  // plain data: only bit fields have a length
  // Holds as long as nobody calls put_loadAddress on the shared session. The test of virtual
  // addresses opens a separate session for that reason; otherwise this result would depend on test
  // order.
  EXPECT_EQ(origin->get_virtualAddress(&q), S_FALSE);  // no load address yet
  EXPECT_EQ(x->get_registerId(&d), S_FALSE);
  EXPECT_EQ(x->get_relativeVirtualAddress(&d), S_FALSE);
  EXPECT_EQ(point->get_type(out.out()), S_FALSE);
  EXPECT_EQ(point->get_classParentId(&d), S_FALSE);  // top-level: reads as 0
  EXPECT_EQ(point->get_machineType(&d), S_FALSE);
  // Checked apart from the other symbols, just before its first use, since a null pointer here
  // would crash the calls below.
  ASSERT_TRUE(pointer);
  EXPECT_EQ(tag(pointer.get()), static_cast<DWORD>(SymTagBaseType));
  EXPECT_EQ(pointer->get_name(&b), S_FALSE);  // a base type has no name
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(add->get_dataBytes(0, &d, nullptr), S_FALSE);
}

TEST_F(Properties, GlobalScope) {
  Symbol g = global_scope(cpp());
  ASSERT_TRUE(g);
  EXPECT_EQ(tag(g.get()), static_cast<DWORD>(SymTagExe));
  EXPECT_EQ(dword(g.get(), &IDiaSymbol::get_machineType), 0x14Cu);
  EXPECT_EQ(dword(g.get(), &IDiaSymbol::get_age), 1u);
  // The symbols file name is the whole path the session was opened with, while the name is the
  // bare "pdb_cpp".
  EXPECT_EQ(text(g.get(), &IDiaSymbol::get_symbolsFileName), fixture_pdb("pdb_cpp"));
  EXPECT_EQ(name(g.get()), "pdb_cpp");
  // The identifier's value is not compared, just that the getter succeeds.
  GUID guid;
  EXPECT_EQ(g->get_guid(&guid), S_OK);
  DWORD d;
  Symbol out;
  EXPECT_EQ(g->get_lexicalParent(out.out()), S_FALSE);
  EXPECT_EQ(g->get_classParentId(&d), S_FALSE);
  // the global scope answers for its types too
  EXPECT_FALSE(children(g.get(), SymTagUDT, u"Point").empty());
  // Counts the compilands of the linked fixture, so adding or removing an object in its link
  // changes this number.
  EXPECT_EQ(children(g.get(), SymTagCompiland).size(), 3u);
}

TEST_F(Properties, CompilandAndItsDetails) {
  Symbol main_obj;
  // Matches by suffix because the front of the path depends on the build directory. If several
  // names matched, the last one would be kept.
  for (Symbol& s : children(global_scope(cpp()).get(), SymTagCompiland))
    if (name(s.get()).ends_with("main.cpp.obj")) main_obj = s;
  ASSERT_TRUE(main_obj);
  // The getter's answer is optional; value_or("") turns a missing one into an empty string, which
  // fails ends_with as an ordinary test failure.
  EXPECT_TRUE(text(main_obj.get(), &IDiaSymbol::get_libraryName).value_or("").ends_with("main.cpp.obj"));
  EXPECT_TRUE(text(main_obj.get(), &IDiaSymbol::get_sourceFileName).value_or("").ends_with("pdb_cpp/main.cpp"));
  EXPECT_EQ(dword(main_obj.get(), &IDiaSymbol::get_platform), std::nullopt);  // on the details
  auto details = children(main_obj.get(), SymTagCompilandDetails);
  // Must be fatal, since the lines below index the first element.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(dword(details[0].get(), &IDiaSymbol::get_language), static_cast<DWORD>(CV_CFL_CXX));
  EXPECT_EQ(dword(details[0].get(), &IDiaSymbol::get_platform), static_cast<DWORD>(CV_CFL_PENTIUMIII));
  EXPECT_EQ(dword(details[0].get(), &IDiaSymbol::get_frontEndMajor), 14u);
  EXPECT_EQ(id(symbol_of(details[0].get(), &IDiaSymbol::get_lexicalParent).get()), id(main_obj.get()));
}

TEST_F(Properties, FunctionAndItsType) {
  // One row per function; `count` has to equal both the type's get_count and the number of its
  // argument children. The 2 of sum_variadic includes the "...", which is a child in its own
  // right.
  struct Case {
    const char* name;
    DWORD convention;
    DWORD count;
  } cases[] = {{"add_cdecl", CV_CALL_NEAR_C, 2}, {"add_stdcall", CV_CALL_NEAR_STD, 3},
               {"add_fastcall", CV_CALL_NEAR_FAST, 3}, {"Derived::method", CV_CALL_THISCALL, 1},
               {"sum_variadic", CV_CALL_NEAR_C, 2}};
  for (const Case& k : cases) {
    Symbol f = fn(cpp(), k.name);
    ASSERT_TRUE(f) << k.name;
    EXPECT_EQ(dword(f.get(), &IDiaSymbol::get_locationType), static_cast<DWORD>(LocIsStatic));
    Symbol type = symbol_of(f.get(), &IDiaSymbol::get_type);
    EXPECT_EQ(tag(type.get()), static_cast<DWORD>(SymTagFunctionType)) << k.name;
    EXPECT_EQ(dword(type.get(), &IDiaSymbol::get_callingConvention), k.convention) << k.name;
    EXPECT_EQ(dword(type.get(), &IDiaSymbol::get_count), k.count) << k.name;
    auto args = children(type.get(), SymTagFunctionArgType);
    ASSERT_EQ(args.size(), k.count) << k.name;
    // Checks the way back: the class parent of an argument is the function type that lists it.
    for (Symbol& a : args) EXPECT_EQ(id(symbol_of(a.get(), &IDiaSymbol::get_classParent).get()), id(type.get()));
  }
  // the "..." of a variadic function: an argument whose type is btNoType
  auto args = children(symbol_of(fn(cpp(), "sum_variadic").get(), &IDiaSymbol::get_type).get());
  // Relies on arguments being listed in declaration order, which puts the "..." last. The list
  // cannot be empty here, because the loop above would have ended the test if sum_variadic had not
  // had two arguments.
  Symbol dots = symbol_of(args.back().get(), &IDiaSymbol::get_type);
  EXPECT_EQ(tag(dots.get()), static_cast<DWORD>(SymTagBaseType));
  EXPECT_EQ(dword(dots.get(), &IDiaSymbol::get_baseType), static_cast<DWORD>(btNoType));
  // a method: class parent, this type, object pointer
  Symbol method = fn(cpp(), "Derived::method");
  EXPECT_EQ(name(symbol_of(method.get(), &IDiaSymbol::get_classParent).get()), "Derived");
  Symbol mtype = symbol_of(method.get(), &IDiaSymbol::get_type);
  // Reached from the function type, not from the method: the type knows what `this` points to and
  // how it is adjusted.
  Symbol self = symbol_of(mtype.get(), &IDiaSymbol::get_objectPointerType);
  EXPECT_EQ(tag(self.get()), static_cast<DWORD>(SymTagPointerType));
  EXPECT_EQ(long_value(mtype.get(), &IDiaSymbol::get_thisAdjust), 0);
  EXPECT_EQ(dword(method.get(), &IDiaSymbol::get_access), static_cast<DWORD>(CV_public));
}

TEST_F(Properties, DataKindsAndLocations) {
  Symbol nested = fn(cpp(), "nested_blocks");
  Symbol ref_point = fn(cpp(), "Node::ref_point");
  // The rows hold symbols looked up while the table is built, so a failed lookup shows up as an
  // empty Symbol in the loop below.
  struct Case {
    Symbol s;
    DWORD kind;
    DWORD location;
  } cases[] = {
      {find(cpp(), SymTagData, "g_origin"), DataIsGlobal, LocIsStatic},
      {find(cpp(), SymTagData, "s_file_static"), DataIsFileStatic, LocIsStatic},
      {find(cpp(), SymTagData, "nested_blocks::call_count"), DataIsStaticLocal, LocIsStatic},
      {find(cpp(), SymTagData, "t_thread_local"), DataIsGlobal, LocIsTLS},
      {find(cpp(), SymTagData, "t_static_thread"), DataIsFileStatic, LocIsTLS},
      {local(nested.get(), "depth"), DataIsParam, LocIsRegRel},
      {local(nested.get(), "outer_local"), DataIsLocal, LocIsRegRel},
      {local(nested.get(), "innermost"), DataIsLocal, LocIsRegRel},
      {local(ref_point.get(), "this"), DataIsObjectPtr, LocIsRegRel},
      {member(udt(cpp(), "Point").get(), "y"), DataIsMember, LocIsThisRel},
      {member(udt(cpp(), "Outer").get(), "shared"), DataIsStaticMember, LocIsStatic},
      {member(find(cpp(), SymTagEnum, "Color").get(), "Blue"), DataIsConstant, LocIsConstant},
  };
  for (const Case& k : cases) {
    // Comes before the other checks because their messages ask the symbol for its name, which
    // needs a symbol that exists.
    ASSERT_TRUE(k.s);
    EXPECT_EQ(dword(k.s.get(), &IDiaSymbol::get_dataKind), k.kind) << name(k.s.get());
    EXPECT_EQ(dword(k.s.get(), &IDiaSymbol::get_locationType), k.location) << name(k.s.get());
  }
  // frame-pointer-relative locals: EBP, offsets as recorded
  Symbol depth = local(nested.get(), "depth");
  EXPECT_EQ(dword(depth.get(), &IDiaSymbol::get_registerId), static_cast<DWORD>(CV_REG_EBP));
  // In a 32-bit x86 frame the saved EBP is at 0 and the return address at 4, so the first stack
  // parameter is at 8. Locals lie below the frame pointer, hence the -4 of outer_local.
  EXPECT_EQ(long_value(depth.get(), &IDiaSymbol::get_offset), 8);
  EXPECT_EQ(long_value(local(nested.get(), "outer_local").get(), &IDiaSymbol::get_offset), -4);
  // a static member is placed where its global is
  Symbol shared = member(udt(cpp(), "Outer").get(), "shared");
  EXPECT_EQ(dword(shared.get(), &IDiaSymbol::get_relativeVirtualAddress),
            dword(find(cpp(), SymTagData, "Outer::shared").get(), &IDiaSymbol::get_relativeVirtualAddress));
  // a TLS datum answers section and offset only
  Symbol tls = find(cpp(), SymTagData, "t_thread_local");
  // The helper returns an optional, so this asks whether the getter had an answer, not whether the
  // section is nonzero; the next line asserts in the same way that there is none.
  EXPECT_TRUE(dword(tls.get(), &IDiaSymbol::get_addressSection));
  EXPECT_FALSE(dword(tls.get(), &IDiaSymbol::get_relativeVirtualAddress));
}

// A function is its own outermost scope: at its start findSymbolByRVA(Block) gives it, its
// Data children are its parameters and locals, its Block children the nested blocks.
TEST_F(Properties, ScopesByAddress) {
  Symbol f = fn(cpp(), "nested_blocks");
  DWORD start = *dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress);
  Symbol outer;
  ASSERT_EQ(cpp()->findSymbolByRVA(start, SymTagBlock, outer.out()), S_OK);
  EXPECT_EQ(id(outer.get()), id(f.get()));
  std::vector<std::string> data;
  for (Symbol& d : children(outer.get(), SymTagData)) data.push_back(name(d.get()));
  // Order counts in this comparison. The static local appears among the frame variables under its
  // qualified name, and variables of nested blocks are absent because they belong to the block
  // children.
  EXPECT_EQ(data, (std::vector<std::string>{"depth", "outer_local", "nested_blocks::call_count"}));
  auto blocks = children(outer.get(), SymTagBlock);
  ASSERT_EQ(blocks.size(), 1u);
  auto inner_blocks = children(blocks[0].get(), SymTagBlock);
  ASSERT_EQ(inner_blocks.size(), 1u);
  DWORD inner = *dword(inner_blocks[0].get(), &IDiaSymbol::get_relativeVirtualAddress);
  Symbol found;
  // The address lies in the function, in the outer block and in the inner block at once; a search
  // for a block has to give the innermost of them.
  ASSERT_EQ(cpp()->findSymbolByRVA(inner, SymTagBlock, found.out()), S_OK);
  EXPECT_EQ(id(found.get()), id(inner_blocks[0].get()));
  EXPECT_EQ(id(symbol_of(found.get(), &IDiaSymbol::get_lexicalParent).get()), id(blocks[0].get()));
  // The same address asked for with another tag gives the enclosing function, so the tag chooses
  // the level of scope that is returned.
  ASSERT_EQ(cpp()->findSymbolByRVA(inner, SymTagFunction, found.out()), S_OK);
  EXPECT_EQ(id(found.get()), id(f.get()));
  // nothing lives at 0
  EXPECT_EQ(cpp()->findSymbolByRVA(0, SymTagBlock, found.out()), S_FALSE);
  // `found` named the function before the last call, so a miss must not leave the earlier symbol
  // in it.
  EXPECT_FALSE(found);
}

TEST_F(Properties, BitFields) {
  Symbol flags = udt(cpp(), "Flags");
  // `offset` is the byte offset of the storage unit, `position` the first bit within it, `bits`
  // the width and `base_size` the bytes of the declared type. Thus delta, 5 bits from position 4,
  // covers bits 4 to 8: it crosses a byte boundary yet keeps offset 0, because its unit is 4 bytes
  // wide.
  struct Case {
    const char* name;
    LONG offset;
    DWORD position;
    ULONGLONG bits;
    DWORD base_size;
  } cases[] = {{"ready", 0, 0, 1, 4}, {"mode", 0, 1, 3, 4}, {"delta", 0, 4, 5, 4}, {"wide", 4, 0, 12, 2}, {"big", 8, 0, 40, 8}};
  for (const Case& k : cases) {
    Symbol m = member(flags.get(), k.name);
    ASSERT_TRUE(m) << k.name;
    EXPECT_EQ(dword(m.get(), &IDiaSymbol::get_locationType), static_cast<DWORD>(LocIsBitField));
    EXPECT_EQ(long_value(m.get(), &IDiaSymbol::get_offset), k.offset) << k.name;
    EXPECT_EQ(dword(m.get(), &IDiaSymbol::get_bitPosition), k.position) << k.name;
    // The length of a bit field is in bits while the length of its type, checked below, is in
    // bytes: for "big" they are 40 and 8.
    EXPECT_EQ(qword(m.get(), &IDiaSymbol::get_length), k.bits) << k.name;
    Symbol t = symbol_of(m.get(), &IDiaSymbol::get_type);
    EXPECT_EQ(tag(t.get()), static_cast<DWORD>(SymTagBaseType)) << k.name;
    EXPECT_EQ(qword(t.get(), &IDiaSymbol::get_length), k.base_size) << k.name;
  }
}

TEST_F(Properties, NestedAndAnonymousTypes) {
  Symbol outer = udt(cpp(), "Outer");
  Symbol inner = udt(cpp(), "Outer::Inner");
  ASSERT_TRUE(outer && inner);
  BOOL nested = FALSE;
  EXPECT_EQ(inner->get_nested(&nested), S_OK);
  EXPECT_TRUE(nested);
  EXPECT_EQ(dword(inner.get(), &IDiaSymbol::get_classParentId), id(outer.get()));
  EXPECT_EQ(name(symbol_of(inner.get(), &IDiaSymbol::get_classParent).get()), "Outer");
  // `nested` is still TRUE from the call above, so the next check also proves that the getter
  // writes FALSE and does not just return S_OK.
  EXPECT_EQ(outer->get_nested(&nested), S_OK);
  EXPECT_FALSE(nested);
  EXPECT_EQ(dword(find(cpp(), SymTagEnum, "Outer::Mode").get(), &IDiaSymbol::get_classParentId), id(outer.get()));
  // the class children: the nested types themselves, and the nested typedef as a Typedef
  std::vector<std::pair<DWORD, std::string>> nested_children;
  // The children are asked for without a tag and filtered here, so that the relative order of
  // UDTs, enums and typedefs is tested too. Nested UDTs and enums carry qualified names, while the
  // typedef has its bare name.
  for (Symbol& c : children(outer.get()))
    if (tag(c.get()) == SymTagUDT || tag(c.get()) == SymTagEnum || tag(c.get()) == SymTagTypedef)
      nested_children.emplace_back(tag(c.get()), name(c.get()));
  EXPECT_EQ(nested_children, (std::vector<std::pair<DWORD, std::string>>{
                                 {SymTagUDT, "Outer::Inner"}, {SymTagEnum, "Outer::Mode"}, {SymTagTypedef, "size_type"},
                                 {SymTagUDT, "__unnamed"}, {SymTagUDT, "__unnamed"}}));
  // the anonymous union and struct keep distinct ids
  Symbol anon = symbol_of(member(outer.get(), "anon").get(), &IDiaSymbol::get_type);
  EXPECT_EQ(name(anon.get()), "__unnamed");
  EXPECT_EQ(dword(anon.get(), &IDiaSymbol::get_classParentId), id(outer.get()));
  // the C fixture's union typedef'd without a tag: clang names it after the typedef
  Symbol word = find(c(), SymTagTypedef, "word_t");
  EXPECT_EQ(name(symbol_of(word.get(), &IDiaSymbol::get_type).get()), "word_t");
  // Asked of the typedef itself, not of its type: a typedef passes on the kind of the type it
  // names.
  EXPECT_EQ(dword(word.get(), &IDiaSymbol::get_udtKind), static_cast<DWORD>(UdtUnion));
}

TEST_F(Properties, ModifiersAndForwardReferences) {
  Symbol cv = symbol_of(member(udt(cpp(), "Node").get(), "cv_field").get(), &IDiaSymbol::get_type);
  BOOL is_const = FALSE, is_volatile = FALSE;
  EXPECT_EQ(cv->get_constType(&is_const), S_OK);
  EXPECT_EQ(cv->get_volatileType(&is_volatile), S_OK);
  EXPECT_TRUE(is_const && is_volatile);
  // The modified type answers for the base type itself, with no need to go to the unmodified one
  // first.
  EXPECT_EQ(dword(cv.get(), &IDiaSymbol::get_baseType), static_cast<DWORD>(btInt));
  EXPECT_NE(dword(cv.get(), &IDiaSymbol::get_unmodifiedTypeId), id(cv.get()));
  // a modified type is not listed, and forward references are not listed either
  for (Symbol& s : table_symbols(cpp())) {
    if (tag(s.get()) != SymTagUDT) continue;
    EXPECT_FALSE(dword(s.get(), &IDiaSymbol::get_unmodifiedTypeId)) << name(s.get());
    // A record that merely declares a type has length 0, so the length separates definitions from
    // forward references.
    EXPECT_NE(qword(s.get(), &IDiaSymbol::get_length), 0u) << name(s.get());
  }
  // a reference to a forward declaration reaches the definition: one type, one id
  Symbol diamond = udt(cpp(), "Diamond");
  // Goes from the variable "dm" to its pointer type and on to the pointee, which is where a
  // forward reference could have surfaced in place of the definition.
  Symbol via_pointer = symbol_of(symbol_of(local(fn(cpp(), "use_types").get(), "dm").get(), &IDiaSymbol::get_type).get(),
                                 &IDiaSymbol::get_type);
  EXPECT_EQ(id(via_pointer.get()), id(diamond.get()));
  EXPECT_EQ(qword(via_pointer.get(), &IDiaSymbol::get_length), 24u);
}

TEST_F(Properties, Inheritance) {
  // The offset is optional because a virtual base has no fixed place in the object: VBase is
  // expected without one, whereas Left and Right lie at 0 and 8.
  std::vector<std::tuple<std::string, std::optional<LONG>, BOOL>> bases;
  for (Symbol& b : children(udt(cpp(), "Diamond").get(), SymTagBaseClass)) {
    BOOL is_virtual = FALSE;
    b->get_virtualBaseClass(&is_virtual);
    bases.emplace_back(name(b.get()), long_value(b.get(), &IDiaSymbol::get_offset), is_virtual);
  }
  EXPECT_EQ(bases, (std::vector<std::tuple<std::string, std::optional<LONG>, BOOL>>{
                       {"Left", 0, FALSE}, {"Right", 8, FALSE}, {"VBase", std::nullopt, TRUE}}));
  // Takes the last base, which is VBase as long as the order checked above holds. The Symbol is
  // copied out, so it outlives the temporary list.
  Symbol vbase = children(udt(cpp(), "Diamond").get(), SymTagBaseClass).back();
  BOOL indirect = FALSE;
  vbase->get_indirectVirtualBaseClass(&indirect);
  EXPECT_TRUE(indirect);
  // A virtual base is located through a table of displacements. The pointer to that table is at
  // offset 0 of Diamond, and the base uses entry 1, since entry 0 of such a table describes the
  // table pointer's own place in the object.
  EXPECT_EQ(long_value(vbase.get(), &IDiaSymbol::get_virtualBasePointerOffset), 0);
  EXPECT_EQ(dword(vbase.get(), &IDiaSymbol::get_virtualBaseDispIndex), 1u);
  EXPECT_EQ(dword(vbase.get(), &IDiaSymbol::get_udtKind), static_cast<DWORD>(UdtStruct));
  // multiple inheritance with virtual functions: two bases, each with its vtable shape
  auto derived = children(udt(cpp(), "Derived").get(), SymTagBaseClass);
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(long_value(derived[1].get(), &IDiaSymbol::get_offset), 8);
  // the vtable pointer of Base: a pointer to the shape of two slots
  auto vtables = children(udt(cpp(), "Base").get(), SymTagVTable);
  ASSERT_EQ(vtables.size(), 1u);
  Symbol pointer = symbol_of(vtables[0].get(), &IDiaSymbol::get_type);
  EXPECT_EQ(tag(pointer.get()), static_cast<DWORD>(SymTagPointerType));
  Symbol shape = symbol_of(pointer.get(), &IDiaSymbol::get_type);
  EXPECT_EQ(tag(shape.get()), static_cast<DWORD>(SymTagVTableShape));
  EXPECT_EQ(dword(shape.get(), &IDiaSymbol::get_count), 2u);
  EXPECT_EQ(dword(udt(cpp(), "Base").get(), &IDiaSymbol::get_virtualTableShapeId), id(shape.get()));
  // methods as class children
  Symbol get;
  for (Symbol& m : children(udt(cpp(), "Base").get(), SymTagFunction))
    if (name(m.get()) == "get") get = m;
  ASSERT_TRUE(get);
  // Both start as FALSE, so a getter that writes nothing fails the check even though its result
  // code is not looked at.
  BOOL is_virtual = FALSE, intro = FALSE;
  get->get_virtual(&is_virtual);
  get->get_intro(&intro);
  EXPECT_TRUE(is_virtual && intro);
  // The method's byte offset in the virtual function table; 0 is the first slot.
  EXPECT_EQ(dword(get.get(), &IDiaSymbol::get_virtualBaseOffset), 0u);
}

TEST_F(Properties, EnumeratorValuesKeepTheirType) {
  // Values are stored as 64-bit patterns, so -3 is 0xFFFFFFFFFFFFFFFD although its variant is a
  // 4-byte VT_I4. The rows probe widths and signs: 200 does not fit a signed byte and would change
  // if sign-extended, Huge needs more than 32 bits, and BigMax has every bit set.
  struct Case {
    const char* type;
    const char* name;
    uint64_t value;
    VARTYPE vt;
  } cases[] = {
      {"Color", "Blue", static_cast<uint64_t>(-3), VT_I4},
      {"Wide", "Min", 0x8000000000000000ull, VT_I8},
      {"Wide", "Huge", 0x123456789Aull, VT_I8},
      {"Tiny", "TinyB", 200, VT_UI1},
      {"Big", "BigMax", ~0ull, VT_UI8},
  };
  for (const Case& k : cases) {
    Symbol e = find(cpp(), SymTagEnum, k.type);
    Symbol m = member(e.get(), k.name);
    ASSERT_TRUE(m) << k.name;
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(m->get_value(&v), S_OK);
    // Compares value and variant type as a pair, since the same bits under another type would mean
    // another number.
    EXPECT_EQ(variant_integer(v), std::make_pair(k.value, k.vt)) << k.name;
    EXPECT_EQ(id(symbol_of(m.get(), &IDiaSymbol::get_classParent).get()), id(e.get()));
  }
  Symbol tiny = find(cpp(), SymTagEnum, "Tiny");
  EXPECT_EQ(dword(tiny.get(), &IDiaSymbol::get_baseType), static_cast<DWORD>(btUInt));
  EXPECT_EQ(qword(tiny.get(), &IDiaSymbol::get_length), 1u);
  EXPECT_EQ(find(c(), SymTagEnum, "level") ? 1 : 0, 1);
}

TEST_F(Properties, TypedefChainsArraysAndFunctionPointers) {
  Symbol count = find(cpp(), SymTagTypedef, "count_t");
  ASSERT_TRUE(count);
  // The typedef answers with the base type and length of what it names, without a step through
  // get_type.
  EXPECT_EQ(dword(count.get(), &IDiaSymbol::get_baseType), static_cast<DWORD>(btUInt));
  EXPECT_EQ(qword(count.get(), &IDiaSymbol::get_length), 4u);
  Symbol callback = find(cpp(), SymTagTypedef, "counter_fn");
  Symbol pointer = symbol_of(callback.get(), &IDiaSymbol::get_type);
  EXPECT_EQ(tag(pointer.get()), static_cast<DWORD>(SymTagPointerType));
  EXPECT_EQ(tag(symbol_of(pointer.get(), &IDiaSymbol::get_type).get()), static_cast<DWORD>(SymTagFunctionType));
  // Each dimension is an array type of its own: the outer one counts 3 rows, and its element type
  // is an array of 4. The length covers the whole, 3 * 4 elements of 4 bytes, which is 48.
  Symbol matrix = symbol_of(member(udt(cpp(), "Node").get(), "matrix").get(), &IDiaSymbol::get_type);
  EXPECT_EQ(tag(matrix.get()), static_cast<DWORD>(SymTagArrayType));
  EXPECT_EQ(dword(matrix.get(), &IDiaSymbol::get_count), 3u);
  EXPECT_EQ(qword(matrix.get(), &IDiaSymbol::get_length), 48u);
  Symbol row = symbol_of(matrix.get(), &IDiaSymbol::get_type);
  EXPECT_EQ(dword(row.get(), &IDiaSymbol::get_count), 4u);
  EXPECT_TRUE(symbol_of(matrix.get(), &IDiaSymbol::get_arrayIndexType));
  // The first get_type leads from the function to its function type, the second to the return
  // type. A reference is recognised by the flag checked below.
  Symbol ref = symbol_of(symbol_of(fn(cpp(), "Node::ref_point").get(), &IDiaSymbol::get_type).get(), &IDiaSymbol::get_type);
  BOOL reference = FALSE;
  EXPECT_EQ(ref->get_reference(&reference), S_OK);
  EXPECT_TRUE(reference);
}

TEST_F(Properties, PublicsAndThunks) {
  // Publics are listed under their decorated names, so "_c_sub" and the function "c_sub" are two
  // symbols for one piece of code and must agree on address and length.
  Symbol pub = find(c(), SymTagPublicSymbol, "_c_sub");
  ASSERT_TRUE(pub);
  // Each starts with the opposite of the expected answer, so a getter that leaves its output
  // untouched is caught.
  BOOL function = FALSE, code = TRUE;
  EXPECT_EQ(pub->get_function(&function), S_OK);
  EXPECT_TRUE(function);
  EXPECT_EQ(dword(pub.get(), &IDiaSymbol::get_relativeVirtualAddress),
            dword(fn(c(), "c_sub").get(), &IDiaSymbol::get_relativeVirtualAddress));
  EXPECT_EQ(qword(pub.get(), &IDiaSymbol::get_length), qword(fn(c(), "c_sub").get(), &IDiaSymbol::get_length));
  Symbol data_pub = find(c(), SymTagPublicSymbol, "_g_table");
  data_pub->get_code(&code);
  EXPECT_FALSE(code);
  Symbol decorated = find(cpp(), SymTagPublicSymbol, "?twice@util@@YAHH@Z");
  EXPECT_EQ(text(decorated.get(), &IDiaSymbol::get_undecoratedName), "int __cdecl util::twice(int)");
  Symbol thunk = find(c(), SymTagThunk, "_ext_mul@8");
  ASSERT_TRUE(thunk);
  EXPECT_EQ(dword(thunk.get(), &IDiaSymbol::get_thunkOrdinal), static_cast<DWORD>(THUNK_ORDINAL_NOTYPE));
  EXPECT_EQ(qword(thunk.get(), &IDiaSymbol::get_length), 6u);
  Symbol found;
  // Looks the thunk up by its own start address, which must lead back to the same symbol.
  ASSERT_EQ(c()->findSymbolByRVA(*dword(thunk.get(), &IDiaSymbol::get_relativeVirtualAddress), SymTagThunk,
                                 found.out()),
            S_OK);
  EXPECT_EQ(id(found.get()), id(thunk.get()));
}

TEST_F(Properties, NamesAreUtf16) {
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow,
  // and "\x9Fe" would be read as a single character. The name is passed in as UTF-8 and comes back
  // from the engine as UTF-16.
  Symbol s = find(cpp(), SymTagData, "g_gr\xC3\xB6\xC3\x9F" "e");
  ASSERT_TRUE(s);
  BSTR b = nullptr;
  ASSERT_EQ(s->get_name(&b), S_OK);
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"g_gr\u00f6\u00dfe");
  // A BSTR returned by a getter belongs to the caller.
  SysFreeString(b);
}

TEST_F(Properties, VirtualAddressesFollowTheLoadAddress) {
  // A session of its own, because put_loadAddress changes the answers of the whole session.
  Session s = open_pdb(fixture_pdb("pdb_c"));
  // The symbol is fetched before the load address is set and used again afterwards, so its virtual
  // address has to be worked out at the time of the call, not when the symbol was made.
  Symbol f = fn(s.session.get(), "c_sub");
  ULONGLONG va = 0;
  EXPECT_EQ(f->get_virtualAddress(&va), S_FALSE);
  ASSERT_EQ(s.session->put_loadAddress(0x400000), S_OK);
  ULONGLONG base = 0;
  EXPECT_EQ(s.session->get_loadAddress(&base), S_OK);
  EXPECT_EQ(base, 0x400000u);
  ASSERT_EQ(f->get_virtualAddress(&va), S_OK);
  EXPECT_EQ(va, 0x400000u + *dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress));
  Symbol byva;
  // Looks one byte past the start, so the search must match an address inside the function and not
  // just its first byte.
  ASSERT_EQ(s.session->findSymbolByVA(va + 1, SymTagFunction, byva.out()), S_OK);
  EXPECT_EQ(id(byva.get()), id(f.get()));
}

TEST_F(Properties, IdsAreStableAndOneObjectPerId) {
  // A second, independent opening of the same file: equal lists mean that ids come from the file's
  // content and not from the history of a session.
  Session other = open_pdb(fixture_pdb("pdb_cpp"));
  std::vector<DWORD> a, b;
  for (Symbol& s : table_symbols(cpp())) a.push_back(id(s.get()));
  for (Symbol& s : table_symbols(other.session.get())) b.push_back(id(s.get()));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  // Finds neighbouring duplicates only, which is enough because the list was just checked to be
  // sorted; together the two checks mean strictly increasing ids.
  EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
  EXPECT_EQ(std::count(a.begin(), a.end(), 0u), 0);
  Symbol x = udt(cpp(), "Point");
  Symbol y = by_id(cpp(), id(x.get()));
  // Compares the object pointers, not the ids: within a session, looking up an id must hand out
  // the object that already exists.
  EXPECT_EQ(x.get(), y.get());
}

// A scope's children of one tag are its whole list with that tag, whatever scope or tag was
// asked for before: the engine keeps the scan of the scope walked last.
TEST_F(Properties, ChildrenOfATagAreTheScopesListFiltered) {
  Symbol f = fn(cpp(), "nested_blocks");
  ASSERT_TRUE(f);
  auto blocks = children(f.get(), SymTagBlock);
  ASSERT_EQ(blocks.size(), 1u);
  Symbol compiland = symbol_of(f.get(), &IDiaSymbol::get_lexicalParent);
  ASSERT_TRUE(compiland);
  Symbol other = fn(cpp(), "add_cdecl");
  ASSERT_TRUE(other);
  // Borrowed pointers; the Symbols and the `blocks` list above own the objects and have to stay
  // alive for the rest of the test.
  std::vector<IDiaSymbol*> scopes = {f.get(), blocks[0].get(), compiland.get(), other.get()};
  std::vector<std::vector<std::pair<DWORD, DWORD>>> all;  // (tag, id) per scope
  for (IDiaSymbol* scope : scopes) {
    all.emplace_back();
    for (Symbol& c : children(scope)) {
      all.back().emplace_back(tag(c.get()), id(c.get()));
      if (tag(c.get()) != SymTagCompilandDetails) {
        EXPECT_EQ(id(symbol_of(c.get(), &IDiaSymbol::get_lexicalParent).get()), id(scope)) << id(c.get());
      }
    }
  }
  // With empty lists the comparisons below would hold without testing anything.
  EXPECT_FALSE(all[0].empty());
  EXPECT_FALSE(all[1].empty());
  struct Ask {
    size_t scope;
    // The word `enum` is needed: an enumerator is also called SymTagEnum and hides the type of
    // that name.
    enum SymTagEnum wanted;
  } asks[] = {{0, SymTagData},  {0, SymTagBlock}, {1, SymTagData},     {0, SymTagData},
              {2, SymTagFunction}, {2, SymTagData}, {1, SymTagBlock}, {0, SymTagFuncDebugStart},
              {3, SymTagData},  {0, SymTagNull},  {0, SymTagLabel},    {2, SymTagCompilandDetails}};
  // The order of the rows matters: they switch between scopes and come back, as with data of scope
  // 0, then of scope 1, then of scope 0 again, so that a kept scan of the wrong scope or tag would
  // show.
  for (const Ask& a : asks) {
    std::vector<DWORD> expected, got;
    // Builds the expectation from the full list taken earlier. SymTagNull means no filter, and a
    // tag the scope lacks gives an empty list that the engine has to match.
    for (auto [t, i] : all[a.scope])
      if (a.wanted == SymTagNull || t == static_cast<DWORD>(a.wanted)) expected.push_back(i);
    for (Symbol& c : children(scopes[a.scope], a.wanted)) got.push_back(id(c.get()));
    EXPECT_EQ(got, expected) << "scope " << a.scope << " tag " << a.wanted;
  }
}

// A symbol's values do not depend on what was decoded before it (the model keeps the scan of
// the scope walked last and the member lists read last). Two sessions decode the table in
// opposite orders and agree.
TEST_F(Properties, ValuesDoNotDependOnTheOrderOfDecoding) {
  // Both sessions are fresh, so nothing decoded by earlier tests can influence either pass.
  Session forward = open_pdb(fixture_pdb("pdb_cpp"));
  Session backward = open_pdb(fixture_pdb("pdb_cpp"));
  ASSERT_TRUE(forward);
  ASSERT_TRUE(backward);
  std::vector<DWORD> ids;
  // The ids are listed from one session and used in both, which works because the same file gives
  // the same ids.
  for (Symbol& s : table_symbols(forward.session.get())) ids.push_back(id(s.get()));
  ASSERT_FALSE(ids.empty());
  // Flattens a symbol into one string, with "-" where a getter has no answer, so that a missing
  // value differs from an empty or zero one. The getters are looped over in groups because a
  // braced list needs elements of one type, and string and number getters have different
  // signatures.
  auto facts = [](IDiaSymbol* s) {
    std::string out;
    for (auto get : {&IDiaSymbol::get_name, &IDiaSymbol::get_libraryName, &IDiaSymbol::get_sourceFileName,
                     &IDiaSymbol::get_undecoratedName})
      out += text(s, get).value_or("-") + "|";
    for (auto get : {&IDiaSymbol::get_symTag, &IDiaSymbol::get_dataKind, &IDiaSymbol::get_locationType,
                     &IDiaSymbol::get_relativeVirtualAddress, &IDiaSymbol::get_typeId, &IDiaSymbol::get_count})
      if (auto v = dword(s, get)) out += std::to_string(*v) + "|";
      else out += "-|";
    if (auto v = qword(s, &IDiaSymbol::get_length)) out += std::to_string(*v);
    return out;
  };
  std::vector<std::string> there(ids.size()), back(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) there[i] = facts(by_id(forward.session.get(), ids[i]).get());
  // Counts down with an unsigned index: the test comes before the decrement, so three ids are
  // visited as 2, 1, 0 and the loop ends without wrapping.
  for (size_t i = ids.size(); i-- > 0;) back[i] = facts(by_id(backward.session.get(), ids[i]).get());
  // Compares after both passes are complete, position by position, and names the id that differs.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(there[i], back[i]) << ids[i];
}

}  // namespace
}  // namespace zelk::test
