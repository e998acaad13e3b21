/*
 * Turns numeric PDB enumeration values and symbol flags into text. The three enumeration functions
 * share one bounds-checked lookup, each with its own table indexed by the value itself. Flags are
 * instead tested bit by bit against a list of pairs, and their texts are joined.
 */
#include "dbwrite/pdb_enum_names.h"

#include <iterator>
#include <span>

#include "plugin/glue/formatted_text.h"

namespace {

// An entry's position is its value, so a name inserted or moved shifts those after it; the
// assertion below checks the count, not the order.
constexpr const char* symtag_names[] = {
    "Null", "Exe", "Compiland", "CompilandDetails", "CompilandEnv", "Function", "Block", "Data",
    "Annotation", "Label", "PublicSymbol", "UDT", "Enum", "FunctionType", "PointerType",
    "ArrayType", "BaseType", "Typedef", "BaseClass", "Friend", "FunctionArgType",
    "FuncDebugStart", "FuncDebugEnd", "UsingNamespace", "VTableShape", "VTable", "Custom",
    "Thunk", "CustomType", "ManagedType", "Dimension",
};
static_assert(std::size(symtag_names) == 31);

constexpr const char* location_type_names[] = {
    "Null", "Static", "TLS", "RegRel", "ThisRel", "Enregistered", "BitField", "Slot", "IlRel",
    "InMetaData", "Constant",
};
static_assert(std::size(location_type_names) == 11);

constexpr const char* data_kind_names[] = {
    "Unknown", "Local", "StaticLocal", "Param", "ObjectPtr", "FileStatic", "Global", "Member",
    "StaticMember", "Constant",
};
static_assert(std::size(data_kind_names) == 10);

struct symflag_text {
  uint32_t flag;
  const char* text;
};

// 0x2 and 0x4 print nothing, nor does any bit above CLR_TOKEN.
constexpr symflag_text symflag_texts[] = {
    {0x1, "VALUEPRESENT|"}, {0x8, "REGISTER|"},    {0x10, "REGREL|"},     {0x20, "FRAMEREL|"},
    {0x40, "PARAMETER|"},   {0x80, "LOCAL|"},      {0x100, "CONSTANT|"},  {0x200, "EXPORT|"},
    {0x400, "FORWARDER|"},  {0x800, "FUNCTION|"},  {0x1000, "VIRTUAL|"},  {0x2000, "THUNK|"},
    {0x4000, "TLSREL|"},    {0x8000, "SLOT|"},     {0x10000, "ILREL|"},   {0x20000, "METADATA|"},
    {0x40000, "CLR_TOKEN|"},
};

// The table's size is the first value without a name: tag 30 gives "Dimension", tag 31 gives
// "0x1F".
std::string table_name(std::span<const char* const> table, uint32_t value) {
  if (value < table.size()) return table[value];
  return make_formatted("0x%X", value);
}

}  // namespace

std::string symtag_name(uint32_t tag) { return table_name(symtag_names, tag); }

std::string location_type_name(uint32_t location) {
  return table_name(location_type_names, location);
}

std::string data_kind_name(uint32_t kind) { return table_name(data_kind_names, kind); }

std::string symflags_text(uint32_t flags) {
  std::string text;
  for (const symflag_text& f : symflag_texts)
    if (flags & f.flag) text += f.text;
  // Each text ends in "|", so the last one is cut: 0x41 gathers "VALUEPRESENT|PARAMETER|" and
  // returns "VALUEPRESENT|PARAMETER". Flags of 0x6 match no entry, and the check keeps pop_back
  // off an empty string.
  if (!text.empty()) text.pop_back();
  return text;
}
