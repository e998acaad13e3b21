// DIA::DiaSymbol: a snapshot of the properties of one IDiaSymbol, each with a presence bit
// set exactly when its getter answered S_OK at the last load.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "dia/bstr_holder.h"
#include "dia/com_holders.h"

// The properties of the record, one line each: presence bit, field, getter (get_<getter>),
// field type, guarded fetch. Loaded in this order; hasNestedTypes is fetched just before
// nested. Bit 83 (dataBytes) is loaded between the two lists by a fetch of its own; bits 37,
// 38, 92 and 93 belong to no property.
#define DIA_SYMBOL_PROPERTIES_A(X)                                          \
  X(0, symIndexId, symIndexId, DWORD, false)                                \
  X(1, symTag, symTag, DWORD, false)                                        \
  X(2, locationType, locationType, DWORD, false)                            \
  X(3, length, length, ULONGLONG, false)                                    \
  X(4, name, name, bstr_holder_t, false)                                    \
  X(5, addressSection, addressSection, DWORD, false)                        \
  X(6, addressOffset, addressOffset, DWORD, false)                          \
  X(7, relativeVirtualAddress, relativeVirtualAddress, DWORD, false)        \
  X(8, virtualAddress, virtualAddress, ULONGLONG, false)                    \
  X(9, offset, offset, LONG, false)                                         \
  X(10, dataKind, dataKind, DWORD, false)                                   \
  X(11, baseType, baseType, DWORD, false)                                   \
  X(12, count, count, DWORD, false)                                         \
  X(13, registerId, registerId, DWORD, false)                               \
  X(14, value, value, variant_holder_t, false)                              \
  X(15, bitPosition, bitPosition, DWORD, false)                             \
  X(16, typeId, typeId, DWORD, false)                                       \
  X(17, udtKind, udtKind, DWORD, false)                                     \
  X(18, type, type, com_ptr_holder_t<IDiaSymbol>, true)                     \
  X(19, lexicalParent, lexicalParent, com_ptr_holder_t<IDiaSymbol>, true)   \
  X(20, classParent, classParent, com_ptr_holder_t<IDiaSymbol>, true)       \
  X(21, slot, slot, DWORD, false)                                           \
  X(22, volatileType, volatileType, BOOL, false)                            \
  X(23, constType, constType, BOOL, false)                                  \
  X(24, unalignedType, unalignedType, BOOL, false)                          \
  X(25, access, access, DWORD, false)                                       \
  X(26, libraryName, libraryName, bstr_holder_t, false)                     \
  X(27, platform, platform, DWORD, false)                                   \
  X(28, language, language, DWORD, false)                                   \
  X(29, editAndContinueEnabled, editAndContinueEnabled, BOOL, false)        \
  X(30, frontEndMajor, frontEndMajor, DWORD, false)                         \
  X(31, frontEndMinor, frontEndMinor, DWORD, false)                         \
  X(32, frontEndBuild, frontEndBuild, DWORD, false)                         \
  X(33, backEndMajor, backEndMajor, DWORD, false)                           \
  X(34, backEndMinor, backEndMinor, DWORD, false)                           \
  X(35, backEndBuild, backEndBuild, DWORD, false)                           \
  X(36, sourceFileName, sourceFileName, bstr_holder_t, false)               \
  X(39, thunkOrdinal, thunkOrdinal, DWORD, false)                           \
  X(40, thisAdjust, thisAdjust, LONG, false)                                \
  X(41, virtual_, virtual, BOOL, false)                                     \
  X(42, intro, intro, BOOL, false)                                          \
  X(43, pure, pure, BOOL, false)                                            \
  X(44, callingConvention, callingConvention, DWORD, false)                 \
  X(45, token, token, DWORD, false)                                         \
  X(46, timeStamp, timeStamp, DWORD, false)                                 \
  X(47, guid, guid, GUID, false)                                            \
  X(48, symbolsFileName, symbolsFileName, bstr_holder_t, false)             \
  X(49, reference, reference, BOOL, false)                                  \
  X(50, arrayIndexType, arrayIndexType, com_ptr_holder_t<IDiaSymbol>, true) \
  X(51, packed, packed, BOOL, false)                                        \
  X(52, constructor, constructor, BOOL, false)                              \
  X(53, overloadedOperator, overloadedOperator, BOOL, false)                \
  X(55, hasNestedTypes, hasNestedTypes, BOOL, false)                        \
  X(54, nested, nested, BOOL, false)                                        \
  X(56, hasAssignmentOperator, hasAssignmentOperator, BOOL, false)          \
  X(57, hasCastOperator, hasCastOperator, BOOL, false)                      \
  X(58, scoped, scoped, BOOL, false)                                        \
  X(59, virtualBaseClass, virtualBaseClass, BOOL, false)                    \
  X(60, indirectVirtualBaseClass, indirectVirtualBaseClass, BOOL, false)    \
  X(61, virtualTableShape, virtualTableShape, com_ptr_holder_t<IDiaSymbol>, true) \
  X(62, lexicalParentId, lexicalParentId, DWORD, false)                     \
  X(63, classParentId, classParentId, DWORD, false)                         \
  X(64, arrayIndexTypeId, arrayIndexTypeId, DWORD, false)                   \
  X(65, virtualTableShapeId, virtualTableShapeId, DWORD, false)             \
  X(66, code, code, BOOL, false)                                            \
  X(67, function, function, BOOL, false)                                    \
  X(68, managed, managed, BOOL, false)                                      \
  X(69, msil, msil, BOOL, false)                                            \
  X(70, virtualBasePointerOffset, virtualBasePointerOffset, LONG, false)    \
  X(71, virtualBaseOffset, virtualBaseOffset, DWORD, false)                 \
  X(72, virtualBaseDispIndex, virtualBaseDispIndex, DWORD, false)           \
  X(73, undecoratedName, undecoratedName, bstr_holder_t, false)             \
  X(74, age, age, DWORD, false)                                             \
  X(75, signature, signature, DWORD, false)                                 \
  X(76, compilerGenerated, compilerGenerated, BOOL, false)                  \
  X(77, addressTaken, addressTaken, BOOL, false)                            \
  X(78, rank, rank, DWORD, false)                                           \
  X(79, lowerBound, lowerBound, com_ptr_holder_t<IDiaSymbol>, true)         \
  X(80, upperBound, upperBound, com_ptr_holder_t<IDiaSymbol>, true)         \
  X(81, lowerBoundId, lowerBoundId, DWORD, false)                           \
  X(82, upperBoundId, upperBoundId, DWORD, false)

#define DIA_SYMBOL_PROPERTIES_B(X)                                               \
  X(84, targetSection, targetSection, DWORD, false)                              \
  X(85, targetOffset, targetOffset, DWORD, false)                                \
  X(86, targetRelativeVirtualAddress, targetRelativeVirtualAddress, DWORD, false) \
  X(87, targetVirtualAddress, targetVirtualAddress, ULONGLONG, false)            \
  X(88, machineType, machineType, DWORD, false)                                  \
  X(89, oemId, oemId, DWORD, false)                                              \
  X(90, oemSymbolId, oemSymbolId, DWORD, false)                                  \
  X(91, objectPointerType, objectPointerType, com_ptr_holder_t<IDiaSymbol>, true)

namespace DIA {

class DiaSymbol {
public:
  static constexpr std::size_t property_bits = 94;
  static constexpr std::size_t dataBytes_bit = 83;
  typedef std::bitset<property_bits> property_set_t;

  // The presence bit of each property by name: property_<field>.
#define DIA_SYMBOL_PROPERTY_BIT(bit, field, getter, type, guarded) property_##field = bit,
  enum property_bit_t : std::size_t {
    DIA_SYMBOL_PROPERTIES_A(DIA_SYMBOL_PROPERTY_BIT) property_dataBytes = dataBytes_bit,
    DIA_SYMBOL_PROPERTIES_B(DIA_SYMBOL_PROPERTY_BIT)
  };
#undef DIA_SYMBOL_PROPERTY_BIT
  // The set of the bits named.
  static property_set_t properties(std::initializer_list<property_bit_t> bits);
  // symIndexId and symTag, the first two of a load: a caller that picks the rest by the tag
  // loads these, then load_more (with tail_properties for all the others).
  static const property_set_t head_properties;
  static const property_set_t tail_properties;

  // Ordering of the types container: name (VarBstrCmp, a missing name first), then symTag.
  struct sort_by_name {
    bool operator()(const DiaSymbol& a, const DiaSymbol& b) const;
  };
  // Hash of the types container and of the compiland sets: the symIndexId.
  struct hash {
    std::size_t operator()(const DiaSymbol& record) const noexcept { return record.symIndexId; }
  };

  // An empty record: no bit set, numbers 0, texts and references null, VARIANT empty.
  DiaSymbol() = default;
  // An empty record, then load_properties of the symbol (a null symbol leaves it empty).
  explicit DiaSymbol(const com_ptr_holder_t<IDiaSymbol>& symbol);
  // Texts duplicated, VARIANT copied (VT_ERROR on failure), references counted once more,
  // data bytes shared. Assignment replaces field by field.
  DiaSymbol(const DiaSymbol& other) = default;
  DiaSymbol& operator=(const DiaSymbol& other) = default;
  ~DiaSymbol() = default;

  // Equality of the types container's hashed view: same symIndexId.
  bool operator==(const DiaSymbol& other) const noexcept { return symIndexId == other.symIndexId; }

  // Resets, then calls every getter; 0 for a null symbol (the record stays empty), else 1.
  // A processor fault inside a getter is reported and ends the load (it propagates).
  int load_properties(const com_ptr_holder_t<IDiaSymbol>& symbol);
  // The same with the getters of the properties in wanted alone, in the same order: for the
  // records whose readers take only a few of them.
  int load_properties(const com_ptr_holder_t<IDiaSymbol>& symbol, const property_set_t& wanted);
  // Calls the getters of the properties in wanted on top of what the record holds, without a
  // reset: a load in two steps in the order of one.
  int load_more(const com_ptr_holder_t<IDiaSymbol>& symbol, const property_set_t& wanted);
  // Back to the empty state.
  void reset();
  // Every field of other moved over (the VARIANT copied): for a container that relocates
  // records, which a copy would make duplicate every text.
  void take(DiaSymbol& other) noexcept;

  // Flag set and the text not empty.
  bool has_name() const;
  bool has_library_name() const;
  // The live symbol of this record, fetched again from the session by its id.
  com_ptr_holder_t<IDiaSymbol> fetch_symbol() const;

  // The name the symbol is stored and shown under: "" without one; "__unnamed" and
  // "__formal" get "$" and the id in 8 hex digits.
  std::string display_name() const;
  // The same into a buffer: -1 for a null buffer or size 0, else the length written.
  int32_t copy_display_name(char* buffer, uint32_t size) const;
  // The PE machine type's name, "<unknown>" for a type without one.
  const char* machine_type_name() const;
  // The CodeView register's name, null for a number without one.
  const char* register_name() const;
  std::string location_type_name() const;
  std::string data_kind_name() const;
  std::string symtag_name() const;

  std::bitset<property_bits> presence_bits;

private:
  void load_from(IDiaSymbol* live, const property_set_t& wanted, const char*& operation);
  void load_data_bytes(IDiaSymbol* live, const char*& operation);

public:
#define DIA_SYMBOL_DECLARE_FIELD(bit, field, getter, type, guarded) type field{};
  DIA_SYMBOL_PROPERTIES_A(DIA_SYMBOL_DECLARE_FIELD)
  // LocalAlloc'ed bytes shared with the copies; the record does not keep their count.
  std::shared_ptr<BYTE> dataBytes;
  DIA_SYMBOL_PROPERTIES_B(DIA_SYMBOL_DECLARE_FIELD)
#undef DIA_SYMBOL_DECLARE_FIELD
};

// The compiler's anonymous names, which are shown with the symbol id appended.
bool is_anonymous_name(const OLECHAR* name);

} // namespace DIA
