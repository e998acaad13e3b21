// Which tags answer which property: the per-tag lists of the DIA documentation, one line per
// property. A tag missing from a line answers S_FALSE for it.
#include "model/base/property.h"

#include <initializer_list>

#include "model/base/symbol_tags.h"

namespace zelk::pdb {
namespace {

// Turns tag numbers into a bit mask: tags({5, 7}) is 0x20 | 0x80 = 0xA0. Repeating a tag does no
// harm, since the bits are ORed.
constexpr uint64_t tags(std::initializer_list<int> list) {
  uint64_t mask = 0;
  // The 64-bit one matters: shifting a plain int would fail for tags from 32 up. Tags must stay
  // below 64.
  for (int t : list) mask |= uint64_t{1} << t;
  return mask;
}

// Sets bits 0 to tag_max - 1; a tag_max of 5 would give 32 - 1 = 31, bits 0 to 4. It needs tag_max
// below 64, as a shift by 64 is not defined.
constexpr uint64_t every_tag = (uint64_t{1} << tag_max) - 1;
// Shared by section, offset and relative address. virtualAddress has a list of its own, which
// lacks tag 10.
constexpr uint64_t static_located = tags({5, 6, 7, 8, 9, 10, 21, 22, 27});
// Used by lexicalParent and lexicalParentId alike, so the symbol and its id are answered by the
// same tags.
constexpr uint64_t lexical_children =
    tags({2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 27});
// Used by classParent and classParentId, which must agree for the same reason.
constexpr uint64_t class_children = tags({5, 7, 11, 12, 13, 17, 18, 19, 20, 25, 27});
// One mask for the volatile, const and unaligned flags.
constexpr uint64_t modifiable = tags({5, 7, 11, 12, 13, 14, 15, 16, 17, 18, 24, 25, 27});
// Used by both type and typeId.
constexpr uint64_t typed = tags({5, 7, 12, 13, 14, 15, 17, 18, 19, 20, 25, 27, 28});
constexpr uint64_t udt_like = tags({11, 12, 17, 18});
constexpr uint64_t compiland_details = tags({3});

struct TagLine {
  Prop prop;
  uint64_t tags;
};

// The order of lines is free, because TagTable places each by its prop. If a property had two
// lines, the later would win. A mask of 0, as for timeStamp, means that no tag answers.
constexpr TagLine tag_lines[] = {
    {Prop::symIndexId, every_tag},
    {Prop::symTag, every_tag},
    {Prop::locationType, tags({5, 6, 7, 9, 10, 21, 22, 27})},
    {Prop::length, tags({5, 6, 7, 10, 11, 12, 14, 15, 16, 17, 18, 27})},
    {Prop::name, tags({1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 17, 18, 19, 23, 27, 29})},
    {Prop::addressSection, static_located},
    {Prop::addressOffset, static_located},
    {Prop::relativeVirtualAddress, static_located},
    {Prop::virtualAddress, tags({5, 6, 7, 8, 9, 21, 22, 27})},
    {Prop::offset, tags({7, 9, 18, 21, 22})},
    {Prop::dataKind, tags({7, 8})},
    {Prop::baseType, tags({12, 16, 17})},
    {Prop::count, tags({13, 15, 24})},
    {Prop::registerId, tags({7})},
    {Prop::value, tags({4, 7, 8})},
    {Prop::bitPosition, tags({7})},
    {Prop::typeId, typed},
    {Prop::udtKind, tags({11, 17, 18})},
    {Prop::type, typed},
    {Prop::lexicalParent, lexical_children},
    {Prop::classParent, class_children},
    {Prop::slot, tags({7})},
    {Prop::volatileType, modifiable},
    {Prop::constType, modifiable},
    {Prop::unalignedType, modifiable},
    {Prop::access, tags({5, 7, 18, 27})},
    {Prop::libraryName, tags({2})},
    {Prop::platform, compiland_details},
    {Prop::language, compiland_details},
    {Prop::editAndContinueEnabled, tags({2, 3})},
    {Prop::frontEndMajor, compiland_details},
    {Prop::frontEndMinor, compiland_details},
    {Prop::frontEndBuild, compiland_details},
    {Prop::backEndMajor, compiland_details},
    {Prop::backEndMinor, compiland_details},
    {Prop::backEndBuild, compiland_details},
    {Prop::sourceFileName, tags({2})},
    {Prop::thunkOrdinal, tags({27})},
    {Prop::thisAdjust, tags({13})},
    {Prop::virtual_, tags({5, 27})},
    {Prop::intro, tags({5, 27})},
    {Prop::pure, tags({5, 27})},
    {Prop::callingConvention, tags({13})},
    {Prop::token, tags({5, 7})},
    {Prop::timeStamp, 0},
    {Prop::guid, tags({1})},
    {Prop::symbolsFileName, tags({1})},
    {Prop::reference, tags({14, 17})},
    {Prop::arrayIndexType, tags({15})},
    {Prop::packed, udt_like},
    {Prop::constructor, udt_like},
    {Prop::overloadedOperator, udt_like},
    {Prop::nested, udt_like},
    {Prop::hasNestedTypes, udt_like},
    {Prop::hasAssignmentOperator, udt_like},
    {Prop::hasCastOperator, udt_like},
    {Prop::scoped, udt_like},
    {Prop::virtualBaseClass, tags({18})},
    {Prop::indirectVirtualBaseClass, tags({18})},
    {Prop::virtualTableShape, tags({11, 17, 18})},
    {Prop::lexicalParentId, lexical_children},
    {Prop::classParentId, class_children},
    {Prop::arrayIndexTypeId, tags({15})},
    {Prop::virtualTableShapeId, tags({11, 17, 18})},
    {Prop::code, tags({10})},
    {Prop::function, tags({10})},
    {Prop::managed, tags({10})},
    {Prop::msil, tags({10})},
    {Prop::virtualBasePointerOffset, tags({18})},
    {Prop::virtualBaseOffset, tags({5, 27})},
    {Prop::virtualBaseDispIndex, tags({18})},
    {Prop::undecoratedName, tags({5, 10})},
    {Prop::age, tags({1})},
    {Prop::signature, tags({1})},
    {Prop::compilerGenerated, tags({7})},
    {Prop::addressTaken, tags({7})},
    {Prop::rank, tags({15})},
    {Prop::lowerBound, tags({30})},
    {Prop::upperBound, tags({30})},
    {Prop::lowerBoundId, tags({30})},
    {Prop::upperBoundId, tags({30})},
    {Prop::targetSection, tags({27})},
    {Prop::targetOffset, tags({27})},
    {Prop::targetRelativeVirtualAddress, tags({27})},
    {Prop::targetVirtualAddress, tags({27})},
    {Prop::machineType, tags({1})},
    {Prop::oemId, tags({28})},
    {Prop::oemSymbolId, tags({28})},
    {Prop::objectPointerType, tags({13})},
    // Read by no documented tag page; answered where the value exists.
    {Prop::unmodifiedTypeId, tags({11, 12, 13, 14, 15, 16, 17, 24})},
    {Prop::isStatic, tags({5, 21, 22, 27})},
    {Prop::objectFileName, tags({2})},
};

// Spreads the lines into an array indexed by position, so a lookup is one load and not a search.
struct TagTable {
  // Zero-filled first, so an unused position such as 37 is answered by no tag.
  uint64_t mask[prop_limit] = {};
  constexpr TagTable() {
    for (const TagLine& line : tag_lines) mask[static_cast<unsigned>(line.prop)] = line.tags;
  }
};

// Built at compile time, so make_slots can read it during start-up whatever the order in which
// other files' statics are initialised.
constexpr TagTable tag_table;

// Expanded from the same list as Prop, so the two cannot drift apart. The rows are dense:
// thunkOrdinal, position 39, is at index 37.
constexpr PropertyInfo properties[] = {
#define ZELK_PDB_PROP_INFO(bit, name, kind) {Prop::name, #name, ValueKind::kind},
    ZELK_PDB_PROPERTIES(ZELK_PDB_PROP_INFO)
#undef ZELK_PDB_PROP_INFO
};

// The kinds by position, for the lookup that the dense list above cannot give by index.
struct KindTable {
  ValueKind kind[prop_limit] = {};
  constexpr KindTable() {
    // Goes through info.prop, since the row's own index falls behind the position after the first
    // gap.
    for (const PropertyInfo& info : properties) kind[static_cast<unsigned>(info.prop)] = info.kind;
  }
};

constexpr KindTable kind_table;

}  // namespace

// No bounds check: prop must be below prop_limit, though an unused position is fine and gives u32.
ValueKind value_kind(Prop prop) { return kind_table.kind[static_cast<unsigned>(prop)]; }

// count must not be null, as it is written without a test.
const PropertyInfo* property_list(unsigned* count) {
  *count = sizeof(properties) / sizeof(properties[0]);
  // The array is static, so the caller may keep the pointer and must not free it.
  return properties;
}

// Unchecked like value_kind, so the position must be below prop_limit. Bit n of the result stands
// for tag n.
uint64_t tags_answering(Prop prop) { return tag_table.mask[static_cast<unsigned>(prop)]; }

}  // namespace zelk::pdb
