// SymGetTypeInfo, the batched SymGetTypeInfoEx and SymEnumTypes over the C++ fixture.
#include <cstddef>
#include <cstring>
#include <map>
#include <set>

#include "face_support.h"

namespace face_test {
namespace {

// A record of one row of the batched query, as a caller lays it out: the answers in request
// order, each at its own offset with its own width.
struct Row {
  // The four-byte SymTag leaves a gap before the pointer when pointers are eight bytes wide, and
  // the five DWORDs after Address leave four bytes before ReqsValid. The batch test checks that
  // both gaps stay unwritten, so reordering the fields means revisiting those checks.
  DWORD SymTag;
  WCHAR* SymName;
  ULONG64 Length;
  DWORD Type, TypeId, BaseType, ArrayIndexTypeId, DataKind, AddressOffset, Offset;
  VARIANT Value;
  DWORD Count, ChildrenCount, BitPosition, VirtualBaseClass, VirtualTableShapeId, VirtualBasePointerOffset,
      ClassParentId, Nested, SymIndex, LexicalParent;
  ULONG64 Address;
  DWORD ThisAdjust, UdtKind, IsEquivTo, CallingConvention, IsCloseEquivTo;
  ULONG64 ReqsValid;
  DWORD VirtualBaseOffset, VirtualBaseDispIndex;
};

// One column of the batched query: what to ask, where in a Row the answer goes and how many bytes
// it has there. Batch splits these into the three parallel arrays that SymGetTypeInfoEx takes.
struct Request {
  IMAGEHLP_SYMBOL_TYPE_INFO kind;
  ULONG_PTR offset;
  ULONG size;
};

#define ROW_FIELD(kind, field) {kind, offsetof(Row, field), sizeof(Row::field)}
// An entry's index here is its bit number in ReqsValid: SYMNAME is bit 1, TYPEID bit 4,
// BITPOSITION bit 13 and the mask itself bit 27. The tests and the Batch destructor use those
// numbers as literals, so an entry inserted in the middle shifts the bits they look at.
const Request requests[] = {
    ROW_FIELD(TI_GET_SYMTAG, SymTag), ROW_FIELD(TI_GET_SYMNAME, SymName), ROW_FIELD(TI_GET_LENGTH, Length),
    ROW_FIELD(TI_GET_TYPE, Type), ROW_FIELD(TI_GET_TYPEID, TypeId), ROW_FIELD(TI_GET_BASETYPE, BaseType),
    ROW_FIELD(TI_GET_ARRAYINDEXTYPEID, ArrayIndexTypeId), ROW_FIELD(TI_GET_DATAKIND, DataKind),
    ROW_FIELD(TI_GET_ADDRESSOFFSET, AddressOffset), ROW_FIELD(TI_GET_OFFSET, Offset),
    ROW_FIELD(TI_GET_VALUE, Value), ROW_FIELD(TI_GET_COUNT, Count), ROW_FIELD(TI_GET_CHILDRENCOUNT, ChildrenCount),
    ROW_FIELD(TI_GET_BITPOSITION, BitPosition), ROW_FIELD(TI_GET_VIRTUALBASECLASS, VirtualBaseClass),
    ROW_FIELD(TI_GET_VIRTUALTABLESHAPEID, VirtualTableShapeId),
    ROW_FIELD(TI_GET_VIRTUALBASEPOINTEROFFSET, VirtualBasePointerOffset),
    ROW_FIELD(TI_GET_CLASSPARENTID, ClassParentId), ROW_FIELD(TI_GET_NESTED, Nested),
    ROW_FIELD(TI_GET_SYMINDEX, SymIndex), ROW_FIELD(TI_GET_LEXICALPARENT, LexicalParent),
    ROW_FIELD(TI_GET_ADDRESS, Address), ROW_FIELD(TI_GET_THISADJUST, ThisAdjust), ROW_FIELD(TI_GET_UDTKIND, UdtKind),
    ROW_FIELD(TI_IS_EQUIV_TO, IsEquivTo), ROW_FIELD(TI_GET_CALLING_CONVENTION, CallingConvention),
    ROW_FIELD(TI_IS_CLOSE_EQUIV_TO, IsCloseEquivTo), ROW_FIELD(TI_GTIEX_REQS_VALID, ReqsValid),
    ROW_FIELD(TI_GET_VIRTUALBASEOFFSET, VirtualBaseOffset), ROW_FIELD(TI_GET_VIRTUALBASEDISPINDEX, VirtualBaseDispIndex),
};
#undef ROW_FIELD
constexpr size_t request_count = sizeof requests / sizeof requests[0];
// Being nonzero, the fill tells a zero written by the query from a byte that was left alone.
constexpr unsigned char sentinel = 0xCD;

// The module is loaded once for the whole suite and shared through static members. The helpers
// turn names from the fixture into ids, so the tests do not depend on how the indices happen to be
// numbered. A failed lookup by name is reported but yields 0, and the test then goes on with that
// id.
class TypeInfoTest : public ::testing::Test {
 protected:
  // The module has to be loaded first, because base() reads it. The map keeps one id per name, so
  // when a name repeats the last type enumerated wins.
  static void SetUpTestSuite() {
    module_ = new Loaded("pdb_cpp");
    for (const Seen& s : face_test::types(base())) type_ids_[s.name] = s.info.TypeIndex;
    functions_ = new std::vector<Seen>(module_symbols(base()));
  }
  static void TearDownTestSuite() {
    delete functions_;
    delete module_;
  }
  static DWORD64 base() { return module_->base(); }
  static ULONG type(const std::string& name) {
    auto it = type_ids_.find(name);
    // A fatal ASSERT can return only from a void function, so a helper that returns an id has to
    // use EXPECT and supply a fallback.
    EXPECT_NE(it, type_ids_.end()) << name;
    return it == type_ids_.end() ? 0 : it->second;
  }
  // Asks for the name of one child after another and returns the first match, so with equal names
  // the earlier child is taken.
  static ULONG child(ULONG parent, const std::string& name) {
    for (ULONG c : children(base(), parent))
      if (name_info(base(), c) == name) return c;
    ADD_FAILURE() << "no child " << name << " of " << parent;
    return 0;
  }
  // Picks a child by position, as needed for the arguments of a function type. Unlike child(), it
  // returns 0 past the end without reporting a failure.
  static ULONG child_at(ULONG parent, size_t i) {
    std::vector<ULONG> list = children(base(), parent);
    return i < list.size() ? list[i] : 0;
  }
  // Returns the symbol's own id, not that of its type. The tests pass it through TI_GET_TYPEID
  // when they want the function type.
  static ULONG function(const std::string& name) {
    const Seen* f = named(*functions_, name, SymTagFunction);
    EXPECT_NE(f, nullptr) << name;
    return f ? f->info.Index : 0;
  }
  static int64_t info(ULONG id, IMAGEHLP_SYMBOL_TYPE_INFO request) { return dword_info(base(), id, request); }
  // Serves the requests that answer in 64 bits, which need the wider buffer. A refusal becomes -1,
  // so it can stand in a table beside real answers; a value with all bits set would look the same.
  static int64_t info64(ULONG id, IMAGEHLP_SYMBOL_TYPE_INFO request) {
    ULONG64 v = 0;
    return api().SymGetTypeInfo(process, base(), id, request, &v) ? static_cast<int64_t>(v) : -1;
  }

  static Loaded* module_;
  static std::map<std::string, ULONG> type_ids_;
  // Holds data symbols as well as functions: AnswersPerTag finds Outer::shared here under
  // SymTagData.
  static std::vector<Seen>* functions_;
};
Loaded* TypeInfoTest::module_ = nullptr;
std::map<std::string, ULONG> TypeInfoTest::type_ids_;
std::vector<Seen>* TypeInfoTest::functions_ = nullptr;

// Runs one batched query over the ids into sentinel-filled rows.
struct Batch {
  // params keeps raw pointers into these vectors and into the caller's ids. The vectors must not
  // grow once the pointers are taken, and ids must live through the call.
  std::vector<Row> rows;
  IMAGEHLP_GET_TYPE_INFO_PARAMS params{};
  std::vector<IMAGEHLP_SYMBOL_TYPE_INFO> kinds;
  std::vector<ULONG_PTR> offsets;
  std::vector<ULONG> sizes;
  BOOL result = FALSE;

  // The default filter has bits 0 to 30 set and so admits the tags below 31. The default ~0u
  // matches no request index and leaves the widths as they are; a real index makes that one
  // request claim 2 bytes.
  Batch(DWORD64 base, std::vector<ULONG>& ids, ULONG64 filter = 0x7FFFFFFF, ULONG shrink_request = ~0u) {
    rows.resize(ids.size());
    // The padding is filled as well as the fields, which is what makes a stray write between two
    // fields visible.
    std::memset(rows.data(), sentinel, rows.size() * sizeof(Row));
    for (size_t k = 0; k < request_count; ++k) {
      kinds.push_back(requests[k].kind);
      offsets.push_back(requests[k].offset);
      sizes.push_back(k == shrink_request ? 2 : requests[k].size);
    }
    params.SizeOfStruct = sizeof params;
    params.NumIds = static_cast<ULONG>(ids.size());
    params.TypeIds = ids.data();
    params.TagFilter = filter;
    params.NumReqs = static_cast<ULONG>(request_count);
    params.ReqKinds = kinds.data();
    params.ReqOffsets = offsets.data();
    params.ReqSizes = sizes.data();
    // Row i starts at i * sizeof(Row). The buffer has one row per id, enough even when the filter
    // drops nothing.
    params.ReqStride = sizeof(Row);
    params.BufferSize = rows.size() * sizeof(Row);
    params.Buffer = rows.data();
    result = api().SymGetTypeInfoEx(process, base, &params);
  }
  // The names are the caller's to free. Where bit 1 is clear, and in rows past EntriesFilled,
  // SymName may still hold sentinel bytes, so those pointers must not reach LocalFree.
  ~Batch() {
    for (ULONG i = 0; i < params.EntriesFilled; ++i)
      if (rows[i].ReqsValid & 2) LocalFree(rows[i].SymName);
  }
  static bool untouched(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != sentinel) return false;
    return true;
  }
};

TEST_F(TypeInfoTest, BatchWritesEachAnswerAtItsOffsetWithItsWidth) {
  ULONG flags = type("Flags"), color = type("Color"), derived = type("Derived"), diamond = type("Diamond");
  ULONG count_t = type("count_t"), node = type("Node");
  ULONG variadic_type = static_cast<ULONG>(info(function("sum_variadic"), TI_GET_TYPEID));
  // Nothing is filtered in this test, so row i belongs to ids[i], and the checks after the loop
  // rely on mode and ready being entries 1 and 2. The last entry is a base type given directly by
  // its index.
  std::vector<ULONG> ids = {flags,
                            child(flags, "mode"),
                            child(flags, "ready"),
                            color,
                            child(color, "Blue"),
                            count_t,
                            static_cast<ULONG>(info(child(node, "name"), TI_GET_TYPEID)),
                            static_cast<ULONG>(info(child(node, "matrix"), TI_GET_TYPEID)),
                            variadic_type,
                            child_at(variadic_type, 1),
                            function("nested_blocks"),
                            child(derived, "Base"),
                            child(diamond, "VBase"),
                            0x74};
  Batch b(base(), ids);
  EXPECT_TRUE(b.result);
  // Fatal, because the loop below pairs a filled row with each id.
  ASSERT_EQ(b.params.EntriesFilled, ids.size());
  EXPECT_EQ(b.params.EntriesMatched, ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Row& row = b.rows[i];
    SCOPED_TRACE("id " + std::to_string(ids[i]) + " " + name_info(base(), ids[i]));
    // This has to come before the bit test: 0xCD has its bit 3 set, so bit 27 of an unwritten mask
    // would already read as 1.
    ASSERT_FALSE(Batch::untouched(&row.ReqsValid, sizeof row.ReqsValid));
    EXPECT_TRUE(row.ReqsValid & (uint64_t{1} << 27)) << "the mask answers itself";
    for (size_t k = 0; k < request_count; ++k) {
      const Request& r = requests[k];
      const unsigned char* at = reinterpret_cast<const unsigned char*>(&row) + r.offset;
      bool answered = row.ReqsValid & (uint64_t{1} << k);
      SCOPED_TRACE("request " + std::to_string(r.kind));
      // The mask was checked above and steers this loop, so it is not compared with a single
      // query.
      if (r.kind == TI_GTIEX_REQS_VALID) continue;
      if (!answered) {
        EXPECT_TRUE(Batch::untouched(at, r.size));
        // What the batch leaves unanswered the single query must refuse too. The 32 bytes leave
        // room for a VARIANT, the widest answer in the table.
        unsigned char single[32] = {};
        EXPECT_FALSE(api().SymGetTypeInfo(process, base(), ids[i], r.kind, single));
        continue;
      }
      // The row holds a pointer to a separately allocated string, so comparing bytes would compare
      // addresses; the text is compared instead.
      if (r.kind == TI_GET_SYMNAME) {
        EXPECT_EQ(win32::utf8_from_utf16(row.SymName), name_info(base(), ids[i]));
      } else if (r.kind == TI_GET_VALUE) {
        VARIANT v{};
        ASSERT_TRUE(api().SymGetTypeInfo(process, base(), ids[i], r.kind, &v));
        // The row began as 0xCD bytes and v as zeros. Comparing the whole structure therefore also
        // requires the batch to write the parts of the VARIANT that the value does not use.
        EXPECT_EQ(std::memcmp(&v, at, sizeof v), 0);
      } else {
        unsigned char single[8] = {};
        ASSERT_TRUE(api().SymGetTypeInfo(process, base(), ids[i], r.kind, single));
        // The remaining fields are 4 or 8 bytes wide, and exactly the width given in the request
        // is compared.
        EXPECT_EQ(std::memcmp(single, at, r.size), 0);
      }
    }
    // The bytes between the fields are never written.
    const char* raw = reinterpret_cast<const char*>(&row);
    // With eight-byte pointers this covers bytes 4 to 7 of the row; with four-byte pointers the
    // range is empty and passes.
    EXPECT_TRUE(Batch::untouched(raw + 4, offsetof(Row, SymName) - 4));
    size_t after_close = offsetof(Row, IsCloseEquivTo) + 4;
    EXPECT_TRUE(Batch::untouched(raw + after_close, offsetof(Row, ReqsValid) - after_close));
  }
  // Bit fields, and only they, answer BITPOSITION.
  EXPECT_TRUE(b.rows[1].ReqsValid & (1u << 13));
  // Bit 13 is the index of BITPOSITION in requests. Row 2 is ready, while row 0 below is Flags,
  // the struct that contains the bit fields.
  EXPECT_TRUE(b.rows[2].ReqsValid & (1u << 13));
  EXPECT_FALSE(b.rows[0].ReqsValid & (1u << 13));
}

TEST_F(TypeInfoTest, BatchFilterPacksRowsAndRefusesWrongWidths) {
  ULONG point = type("Point");
  // The entries are, in order, dropped by the filter, kept, unknown and kept. This shows that
  // neither a filtered nor a failed id leaves a hole in the output.
  std::vector<ULONG> ids = {point, child(point, "x"), 0x7FFFFFF0, child(point, "y")};
  // UDTs filtered out, one unknown id: the two members fill the first two rows.
  Batch b(base(), ids, 0x7FFFFFFF & ~(uint64_t{1} << SymTagUDT), 4);
  // The call reports failure although two rows are usable, so a caller has to read the counts and
  // not just the result.
  EXPECT_FALSE(b.result);
  EXPECT_EQ(b.params.EntriesMatched, 2u);
  EXPECT_EQ(b.params.EntriesFilled, 2u);
  // Point's tag is absent, so an id removed by the filter does not count as found.
  EXPECT_EQ(b.params.TagsFound, uint64_t{1} << SymTagData);
  // Once rows are packed, their position no longer tells which id they answer: ids[3] lands in row
  // 1. SYMINDEX is what ties a row back to its id.
  EXPECT_EQ(b.rows[0].SymIndex, ids[1]);
  EXPECT_EQ(b.rows[1].SymIndex, ids[3]);
  EXPECT_EQ(b.rows[1].Offset, 4u);
  EXPECT_TRUE(Batch::untouched(&b.rows[2], sizeof(Row)));
  // TYPEID asked with width 2: left alone.
  EXPECT_FALSE(b.rows[0].ReqsValid & (1u << 4));
  EXPECT_TRUE(Batch::untouched(&b.rows[0].TypeId, 4));
  // AllReqsValid is the intersection of the row masks: a bit survives only if both members
  // answered that request.
  EXPECT_EQ(b.params.AllReqsValid, b.rows[0].ReqsValid & b.rows[1].ReqsValid);
}

TEST_F(TypeInfoTest, AnswersPerTag) {
  ULONG derived = type("Derived"), diamond = type("Diamond"), outer = type("Outer"), node = type("Node");
  ULONG flags = type("Flags"), color = type("Color"), point = type("Point");
  // A calling convention and an argument list belong to the function type, not to the procedure
  // symbol, so each function is followed to its type first.
  ULONG stdcall_type = static_cast<ULONG>(info(function("add_stdcall"), TI_GET_TYPEID));
  ULONG method_type = static_cast<ULONG>(info(function("Derived::method"), TI_GET_TYPEID));
  ULONG variadic_type = static_cast<ULONG>(info(function("sum_variadic"), TI_GET_TYPEID));
  ULONG matrix = static_cast<ULONG>(info(child(node, "matrix"), TI_GET_TYPEID));
  ULONG char_ptr = static_cast<ULONG>(info(child(node, "name"), TI_GET_TYPEID));
  ULONG vbase = child(diamond, "VBase");
  // The second argument of the variadic function is the marker for its open argument list, reached
  // by position.
  ULONG varargs = child_at(variadic_type, 1);
  // Each case is one request on one id. Some of them support each other: matrix has 3 elements of
  // 4 each and a length of 48, which makes 4 bytes per innermost element, and mode at position 1
  // with width 3 occupies bits 1 to 3.
  struct Case {
    const char* what;
    ULONG id;
    IMAGEHLP_SYMBOL_TYPE_INFO request;
    // The type is signed so that -1 can mark a refusal, which several cases expect on purpose: a
    // virtual base, for example, has no fixed offset to report.
    int64_t expect;  // -1: not answered
  } cases[] = {
      {"struct kind", point, TI_GET_UDTKIND, 0},
      {"struct length", point, TI_GET_LENGTH, 8},
      {"struct children", point, TI_GET_CHILDRENCOUNT, 2},
      {"union kind", type("Value"), TI_GET_UDTKIND, 2},
      {"class kind", derived, TI_GET_UDTKIND, 1},
      {"top-level struct not nested", point, TI_GET_NESTED, 0},
      {"struct has no type", point, TI_GET_TYPEID, -1},
      {"enum underlying type", color, TI_GET_TYPEID, 0x74},
      {"enum base type", color, TI_GET_BASETYPE, 6},
      {"enum length", color, TI_GET_LENGTH, 4},
      {"enum constants", color, TI_GET_CHILDRENCOUNT, 3},
      {"enumerator kind", child(color, "Blue"), TI_GET_DATAKIND, 9},
      {"enumerator no offset", child(color, "Blue"), TI_GET_OFFSET, -1},
      {"bit field position", child(flags, "mode"), TI_GET_BITPOSITION, 1},
      {"bit field width", child(flags, "mode"), TI_GET_LENGTH, 3},
      {"bit field underlying type", child(flags, "mode"), TI_GET_TYPEID, 0x75},
      {"bit field member kind", child(flags, "delta"), TI_GET_DATAKIND, 7},
      {"plain member has no bit position", child(point, "y"), TI_GET_BITPOSITION, -1},
      {"plain member offset", child(point, "y"), TI_GET_OFFSET, 4},
      {"plain member length is its type's", child(point, "y"), TI_GET_LENGTH, 4},
      {"member's class parent", child(point, "y"), TI_GET_CLASSPARENTID, point},
      {"modifiers stripped", child(node, "cv_field"), TI_GET_TYPEID, 0x74},
      {"pointer length", char_ptr, TI_GET_LENGTH, 4},
      {"pointer tag", char_ptr, TI_GET_SYMTAG, SymTagPointerType},
      {"pointer to const char", char_ptr, TI_GET_TYPEID, 0x70},
      {"forward reference resolved", static_cast<ULONG>(info(child(node, "next"), TI_GET_TYPEID)), TI_GET_TYPEID,
       node},
      {"array length", matrix, TI_GET_LENGTH, 48},
      {"array count", matrix, TI_GET_COUNT, 3},
      {"inner array count", static_cast<ULONG>(info(matrix, TI_GET_TYPEID)), TI_GET_COUNT, 4},
      {"base class offset", child(derived, "Other"), TI_GET_OFFSET, 8},
      {"base class not virtual", child(derived, "Base"), TI_GET_VIRTUALBASECLASS, 0},
      {"base class type", child(derived, "Base"), TI_GET_TYPEID, type("Base")},
      {"base class kind", child(derived, "Base"), TI_GET_UDTKIND, 1},
      {"virtual base", vbase, TI_GET_VIRTUALBASECLASS, 1},
      {"virtual base has no offset", vbase, TI_GET_OFFSET, -1},
      {"nested struct", type("Outer::Inner"), TI_GET_NESTED, 1},
      {"nested struct's parent", type("Outer::Inner"), TI_GET_CLASSPARENTID, outer},
      {"nested enum's parent", type("Outer::Mode"), TI_GET_CLASSPARENTID, outer},
      {"nested typedef tag", child(outer, "size_type"), TI_GET_SYMTAG, SymTagTypedef},
      {"nested typedef target", child(outer, "size_type"), TI_GET_TYPEID, 0x74},
      {"nested typedef parent", child(outer, "size_type"), TI_GET_CLASSPARENTID, outer},
      {"typedef of a typedef names the final type", type("count_t"), TI_GET_TYPEID, 0x75},
      {"stdcall", stdcall_type, TI_GET_CALLING_CONVENTION, 7},
      {"fastcall", static_cast<ULONG>(info(function("add_fastcall"), TI_GET_TYPEID)), TI_GET_CALLING_CONVENTION, 4},
      {"cdecl", static_cast<ULONG>(info(function("add_cdecl"), TI_GET_TYPEID)), TI_GET_CALLING_CONVENTION, 0},
      {"parameters", stdcall_type, TI_GET_COUNT, 3},
      {"argument children", stdcall_type, TI_GET_CHILDRENCOUNT, 3},
      {"argument tag", child_at(stdcall_type, 0), TI_GET_SYMTAG, SymTagFunctionArgType},
      {"return type", stdcall_type, TI_GET_TYPEID, 0x74},
      {"method type's class", method_type, TI_GET_CLASSPARENTID, derived},
      {"this is no argument", method_type, TI_GET_CHILDRENCOUNT, 1},
      {"method this adjust", method_type, TI_GET_THISADJUST, 0},
      {"varargs marker", static_cast<ULONG>(info(varargs, TI_GET_TYPEID)), TI_GET_BASETYPE, 0},
      {"varargs marker length", static_cast<ULONG>(info(varargs, TI_GET_TYPEID)), TI_GET_SYMTAG, SymTagBaseType},
      {"procedure's type is a function type", static_cast<ULONG>(info(function("nested_blocks"), TI_GET_TYPEID)),
       TI_GET_SYMTAG, SymTagFunctionType},
      {"method of a class has no address", child(derived, "method"), TI_GET_ADDRESS, -1},
      {"method of a class is a function", child(derived, "method"), TI_GET_SYMTAG, SymTagFunction},
      {"static member kind", child(outer, "shared"), TI_GET_DATAKIND, 8},
      {"procedure length", function("add_cdecl"), TI_GET_LENGTH, 17},
      {"base type", 0x74, TI_GET_BASETYPE, 6},
      {"base type length", 0x74, TI_GET_LENGTH, 4},
      {"unsigned char", 0x20, TI_GET_BASETYPE, 7},
  };
  for (const Case& c : cases) {
    // LENGTH and ADDRESS are written as 64-bit values, so they must go through the eight-byte
    // buffer of info64; the other requests in the table answer with a DWORD.
    bool wide = c.request == TI_GET_LENGTH || c.request == TI_GET_ADDRESS;
    int64_t got = wide ? info64(c.id, c.request) : info(c.id, c.request);
    EXPECT_EQ(got, c.expect) << c.what;
  }
  // The marker's type is a base type whose base kind is 0, yet its type id must not be 0.
  EXPECT_NE(info(varargs, TI_GET_TYPEID), 0);
  // A static member has the address of its global.
  const Seen* shared = named(*functions_, "Outer::shared", SymTagData);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(info64(child(outer, "shared"), TI_GET_ADDRESS), static_cast<int64_t>(shared->info.Address));
  // The two kinds of base answer opposite requests: the virtual one gives a base pointer offset
  // and refuses OFFSET, while the ordinary one gives OFFSET and refuses this.
  EXPECT_NE(info(vbase, TI_GET_VIRTUALBASEPOINTEROFFSET), -1);
  EXPECT_EQ(info(child(derived, "Base"), TI_GET_VIRTUALBASEPOINTEROFFSET), -1);
  // Names as stored; anonymous ones normalised.
  EXPECT_EQ(name_info(base(), type("Outer::Inner")), "Outer::Inner");
  // If child() found nothing it has already reported that; passing 0 on avoids a further query on
  // a missing member.
  EXPECT_EQ(name_info(base(), child(outer, "anon") ? static_cast<ULONG>(info(child(outer, "anon"), TI_GET_TYPEID)) : 0),
            "__unnamed");
  EXPECT_EQ(name_info(base(), char_ptr), "-");
}

// The variant type must follow the enum's underlying type. Read as a signed byte, 200 would become
// -56, and cut to 32 bits, 0x123456789A would become 0x3456789A.
TEST_F(TypeInfoTest, EnumeratorValuesKeepWidthAndSign) {
  struct Case {
    const char* type;
    const char* name;
    VARTYPE vt;
    int64_t value;
  } cases[] = {{"Color", "Blue", VT_I4, -3},
               {"Tiny", "TinyB", VT_UI1, 200},
               {"Wide", "Huge", VT_I8, 0x123456789ALL},
               {"Big", "BigMax", VT_UI8, -1}};
  for (const Case& c : cases) {
    VARIANT v{};
    ASSERT_TRUE(api().SymGetTypeInfo(process, base(), child(type(c.type), c.name), TI_GET_VALUE, &v)) << c.name;
    EXPECT_EQ(v.vt, c.vt) << c.name;
    // The member read has to match vt, since the union's other bytes need not hold the value. A
    // negative lVal is sign-extended, so -3 stays -3.
    int64_t got = v.vt == VT_I4 ? v.lVal : v.vt == VT_UI1 ? v.bVal : v.llVal;
    EXPECT_EQ(got, c.value) << c.name;
  }
}

// A block is accepted when start + count does not exceed the number of children, here 2. So 2+0 is
// a valid empty block at the end, while 1+2 and 3+0 are refused.
TEST_F(TypeInfoTest, FindChildrenChecksItsBlock) {
  ULONG point = type("Point");
  std::vector<ULONG> all = children(base(), point);
  ASSERT_EQ(all.size(), 2u);
  struct Case {
    ULONG start, count;
    BOOL ok;
  } cases[] = {{0, 2, TRUE}, {1, 1, TRUE}, {0, 0, TRUE}, {2, 0, TRUE}, {0, 3, FALSE}, {1, 2, FALSE}, {3, 0, FALSE}};
  for (const Case& c : cases) {
    // The structure begins with Count and then Start, the reverse of the order in Case. The four
    // slots after them exceed the largest count asked for, 3.
    ULONG block[2 + 4] = {c.count, c.start, 0, 0, 0, 0};
    auto* params = reinterpret_cast<TI_FINDCHILDREN_PARAMS*>(block);
    EXPECT_EQ(api().SymGetTypeInfo(process, base(), point, TI_FINDCHILDREN, params), c.ok) << c.start << "+" << c.count;
    if (c.ok) {
      // ChildId is indexed from the start of the block: for start 1, slot 0 holds the second
      // child.
      for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(params->ChildId[i], all[c.start + i]);
    }
    // Count is the caller's input and stays as it was, whether the request succeeds or fails.
    EXPECT_EQ(params->Count, c.count);
  }
  ULONG block[3] = {1, 0, 0};
  EXPECT_FALSE(api().SymGetTypeInfo(process, base(), 0x7FFFFFF0, TI_FINDCHILDREN, block));
  // The module is named by its exact base, so an address 0x1000 above it is not accepted. The
  // error code must be read before another call can replace it.
  EXPECT_FALSE(api().SymGetTypeInfo(process, base() + 0x1000, point, TI_FINDCHILDREN, block));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The expected order is structs, classes, unions and enums by rising type index, then the
// typedefs. The loop checks this in one pass, with typedefs_started marking the change.
TEST_F(TypeInfoTest, EnumTypesListsEachDefinitionOnceThenTypedefs) {
  std::vector<Seen> list = face_test::types(base());
  std::set<ULONG> ids;
  std::set<std::string> udt_names;
  bool typedefs_started = false;
  ULONG previous = 0;
  for (const Seen& s : list) {
    // insert reports false in second when the index was seen before, so this catches duplicates
    // across both groups.
    EXPECT_TRUE(ids.insert(s.info.TypeIndex).second) << s.name;
    EXPECT_EQ(s.info.Index, s.info.TypeIndex);
    EXPECT_EQ(s.info.SizeOfStruct, sizeof(SYMBOL_INFO));
    EXPECT_EQ(info(s.info.TypeIndex, TI_GET_SYMTAG), s.info.Tag);
    if (s.info.Tag == SymTagTypedef) {
      // From here on a definition is an error. That order also means udt_names is complete before
      // the first typedef is looked up in it.
      typedefs_started = true;
      // A class's own S_UDT is no typedef.
      EXPECT_EQ(udt_names.count(s.name), 0u) << s.name;
      continue;
    }
    EXPECT_FALSE(typedefs_started) << s.name;
    EXPECT_GT(s.info.TypeIndex, previous);
    previous = s.info.TypeIndex;
    ASSERT_TRUE(s.info.Tag == SymTagUDT || s.info.Tag == SymTagEnum) << s.name;
    // Anonymous types share this one name, so they are left out of the uniqueness check; their
    // indices are still checked.
    if (s.name != "__unnamed") {
      EXPECT_TRUE(udt_names.insert(s.name).second) << s.name;
    }
  }
  for (const char* name : {"Point", "Outer::Inner", "Outer::Mode", "Color", "Derived", "u32", "count_t", "counter_fn"})
    EXPECT_NE(named(list, name), nullptr) << name;
}

}  // namespace
}  // namespace face_test
