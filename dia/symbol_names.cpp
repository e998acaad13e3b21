// The names derived from a DiaSymbol: display name, machine type and the names of its
// register, location type, data kind and tag.
#include <cstring>

#include "dbwrite/cv_registers.h"
#include "dbwrite/pdb_enum_names.h"
#include "dia/dia_symbol.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_format.h"

namespace DIA {

namespace {

struct machine_name_t {
  uint32_t type;
  const char* name;
};

constexpr machine_name_t machine_names[] = {
    {0x0, "Unknown"},      {0x14C, "I386"},        {0x162, "R3000"},       {0x166, "R4000"},
    {0x168, "R10000"},     {0x169, "WCEMIPSV2"},   {0x184, "Alpha"},       {0x1A2, "SH3"},
    {0x1A3, "SH3 DSP"},    {0x1A4, "SH3 E"},       {0x1A6, "SH4"},         {0x1A8, "SH5"},
    {0x1C0, "ARM"},        {0x1C2, "THUMB"},       {0x1D3, "AM33"},        {0x1F0, "PowerPC"},
    {0x1F1, "PowerPC FP"}, {0x200, "IA64"},        {0x266, "MIPS16"},      {0x284, "Alpha64"},
    {0x366, "MIPS FPU"},   {0x466, "MIPS FPU16"},  {0x520, "TriCore"},     {0xCEF, "CEF"},
    {0xEBC, "EBC"},        {0x8664, "AMD64"},      {0x9041, "M32R"},       {0xC0EE, "CEE"},
};

} // namespace

std::string DiaSymbol::display_name() const {
  if (name.is_null()) return std::string();
  if (is_anonymous_name(name)) return make_formatted("%S$%08lx", name.get(), symIndexId);
  return name.to_string();
}

int32_t DiaSymbol::copy_display_name(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  if (name.is_null()) return 0;
  if (is_anonymous_name(name)) {
    host_snprintf(buffer, size, "%S$%08lx", name.get(), symIndexId);
    // The length of what is in the buffer: the host's count may exceed it when the text was
    // cut, and a caller takes the result as a length.
    return static_cast<int32_t>(strnlen(buffer, size));
  }
  return name.to_buffer(buffer, size);
}

const char* DiaSymbol::machine_type_name() const {
  for (const machine_name_t& entry : machine_names)
    if (entry.type == machineType) return entry.name;
  return "<unknown>";
}

const char* DiaSymbol::register_name() const { return cv_reg_name(registerId); }

std::string DiaSymbol::location_type_name() const { return ::location_type_name(locationType); }

std::string DiaSymbol::data_kind_name() const { return ::data_kind_name(dataKind); }

std::string DiaSymbol::symtag_name() const { return ::symtag_name(symTag); }

} // namespace DIA
