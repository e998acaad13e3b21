// The properties a PDB symbol can answer, one line each: the position (the bit the DIA face
// and the plug-in's snapshot use), the name (the DIA getter is get_<name>) and the kind of
// value. Which tags answer a property is data too (tags_answering in property_table.cpp).
#pragma once

#include <cstdint>

namespace zelk::pdb {

// u32 comes first and so has the value 0, which is what KindTable's zero-filled entries read as.
// Positions that no property uses therefore report u32. Were flag first, make_slots would mark
// those positions as flags. A property of kind symbol is carried by Symbol::number as the other
// symbol's id.
enum class ValueKind : uint8_t { u32, i32, u64, flag, text, symbol, guid, constant };

// Each user defines an X of three arguments, expands the list and undefines its macro again.
// Positions are written out because they are bit numbers shared with the DIA face and the
// snapshot: 37, 38, 83 and 92 to 99 are unused, and renumbering an entry would change what its bit
// means. Two entries with one position would still compile, but would share one slot in every
// table indexed by Prop.
#define ZELK_PDB_PROPERTIES(X)                        \
  X(0, symIndexId, u32)                               \
  X(1, symTag, u32)                                   \
  X(2, locationType, u32)                             \
  X(3, length, u64)                                   \
  X(4, name, text)                                    \
  X(5, addressSection, u32)                           \
  X(6, addressOffset, u32)                            \
  X(7, relativeVirtualAddress, u32)                   \
  X(8, virtualAddress, u64)                           \
  X(9, offset, i32)                                   \
  X(10, dataKind, u32)                                \
  X(11, baseType, u32)                                \
  X(12, count, u32)                                   \
  X(13, registerId, u32)                              \
  X(14, value, constant)                              \
  X(15, bitPosition, u32)                             \
  X(16, typeId, u32)                                  \
  X(17, udtKind, u32)                                 \
  X(18, type, symbol)                                 \
  X(19, lexicalParent, symbol)                        \
  X(20, classParent, symbol)                          \
  X(21, slot, u32)                                    \
  X(22, volatileType, flag)                           \
  X(23, constType, flag)                              \
  X(24, unalignedType, flag)                          \
  X(25, access, u32)                                  \
  X(26, libraryName, text)                            \
  X(27, platform, u32)                                \
  X(28, language, u32)                                \
  X(29, editAndContinueEnabled, flag)                 \
  X(30, frontEndMajor, u32)                           \
  X(31, frontEndMinor, u32)                           \
  X(32, frontEndBuild, u32)                           \
  X(33, backEndMajor, u32)                            \
  X(34, backEndMinor, u32)                            \
  X(35, backEndBuild, u32)                            \
  X(36, sourceFileName, text)                         \
  X(39, thunkOrdinal, u32)                            \
  X(40, thisAdjust, i32)                              \
  X(41, virtual_, flag)  /* "virtual": a keyword here */ \
  X(42, intro, flag)                                  \
  X(43, pure, flag)                                   \
  X(44, callingConvention, u32)                       \
  X(45, token, u32)                                   \
  X(46, timeStamp, u32)                               \
  X(47, guid, guid)                                   \
  X(48, symbolsFileName, text)                        \
  X(49, reference, flag)                              \
  X(50, arrayIndexType, symbol)                       \
  X(51, packed, flag)                                 \
  X(52, constructor, flag)                            \
  X(53, overloadedOperator, flag)                     \
  X(54, nested, flag)                                 \
  X(55, hasNestedTypes, flag)                         \
  X(56, hasAssignmentOperator, flag)                  \
  X(57, hasCastOperator, flag)                        \
  X(58, scoped, flag)                                 \
  X(59, virtualBaseClass, flag)                       \
  X(60, indirectVirtualBaseClass, flag)               \
  X(61, virtualTableShape, symbol)                    \
  X(62, lexicalParentId, u32)                         \
  X(63, classParentId, u32)                           \
  X(64, arrayIndexTypeId, u32)                        \
  X(65, virtualTableShapeId, u32)                     \
  X(66, code, flag)                                   \
  X(67, function, flag)                               \
  X(68, managed, flag)                                \
  X(69, msil, flag)                                   \
  X(70, virtualBasePointerOffset, i32)                \
  X(71, virtualBaseOffset, u32)                       \
  X(72, virtualBaseDispIndex, u32)                    \
  X(73, undecoratedName, text)                        \
  X(74, age, u32)                                     \
  X(75, signature, u32)                               \
  X(76, compilerGenerated, flag)                      \
  X(77, addressTaken, flag)                           \
  X(78, rank, u32)                                    \
  X(79, lowerBound, symbol)                           \
  X(80, upperBound, symbol)                           \
  X(81, lowerBoundId, u32)                            \
  X(82, upperBoundId, u32)                            \
  X(84, targetSection, u32)                           \
  X(85, targetOffset, u32)                            \
  X(86, targetRelativeVirtualAddress, u32)            \
  X(87, targetVirtualAddress, u64)                    \
  X(88, machineType, u32)                             \
  X(89, oemId, u32)                                   \
  X(90, oemSymbolId, u32)                             \
  X(91, objectPointerType, symbol)                    \
  X(100, unmodifiedTypeId, u32)                       \
  X(101, isStatic, flag)                              \
  X(102, objectFileName, text)

// A new property also needs a line in tag_lines, or its mask stays 0 and no tag answers it. One
// that Symbol::number should report needs a put in make_slots, unless it is a flag, which the loop
// there picks up from its kind. One that Symbol::text should report needs a case in that switch.
enum class Prop : uint8_t {
// X(39, thunkOrdinal, u32) becomes "thunkOrdinal = 39,". The value is the written position and not
// the place in the list, where thunkOrdinal has index 37. The kind is dropped here.
#define ZELK_PDB_PROP_ENUM(bit, name, kind) name = bit,
  // The list takes the macro's name as its X; the comma after the last enumerator is allowed in an
  // enum.
  ZELK_PDB_PROPERTIES(ZELK_PDB_PROP_ENUM)
#undef ZELK_PDB_PROP_ENUM
};

// Size of the arrays indexed by Prop, one past the highest position they can hold. The highest in
// use is 102, so 103 to 127 are free at the end. A property at 128 or above would make KindTable's
// constructor write outside its array, which a constexpr object turns into a compile error.
constexpr unsigned prop_limit = 128;

// One row of the expanded list. Rows are packed without gaps, so a row's index is not its
// position; take the position from prop.
struct PropertyInfo {
  Prop prop;
  // The enumerator's spelling as a string literal, so it lives as long as the program;
  // Prop::virtual_ keeps its trailing underscore here.
  const char* name;
  ValueKind kind;
};

// Every property, in table order.
const PropertyInfo* property_list(unsigned* count);

// The tags (bit n = tag n) whose symbols answer the property at all; a symbol of such a tag
// still answers only when it has a value (a free function has no class parent).
uint64_t tags_answering(Prop prop);

// The kind of value of a property.
ValueKind value_kind(Prop prop);

}  // namespace zelk::pdb
