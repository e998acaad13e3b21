// Placeholder definitions until the type records, container, queries and types pass are written.
#include <cstring>

#include "dbghelp/passes.h"
#include "dbghelp/type_queries.h"
#include "dbghelp/types_container.h"

namespace ImageHlp {
// Clears the whole object, padding included. The cast to void* avoids the compiler's warning about
// memset on a class with constructors; a member that sets itself up in its own constructor would
// be overwritten here.
typeinfoex_t::typeinfoex_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
typeinfoex_t::typeinfoex_t(const SYMBOL_INFO&) : typeinfoex_t() {}
// Delegates to the default constructor, so a copy is a zeroed record whatever the source holds,
// while the assignment below leaves its target unchanged.
typeinfoex_t::typeinfoex_t(const typeinfoex_t&) : typeinfoex_t() {}
typeinfoex_t& typeinfoex_t::operator=(const typeinfoex_t&) { return *this; }
typeinfoex_t::~typeinfoex_t() = default;
bool typeinfoex_t::has_name() const { return false; }
bool typeinfoex_t::is_bitfield() const { return false; }
std::string typeinfoex_t::display_name() const { return {}; }
int typeinfoex_t::copy_display_name(char*, size_t) const { return -1; }
// Orders by SymTag alone: two records with the same tag are equivalent, so a set using this order
// keeps one of them.
bool typeinfoex_t::sort_by_name::operator()(const typeinfoex_t& a, const typeinfoex_t& b) const {
  return a.SymTag < b.SymTag;
}
void typeinfoex_t::clear() {}
uint32_t FetchTypeInfo(const ULONG*, uint32_t, typeinfoex_t*, IMAGEHLP_GET_TYPE_INFO_PARAMS*) { return 0; }
bool children_t::fetch(const typeinfoex_t&) { return false; }
void CreateTypes(types_t&) {}
uint32_t TypeFlags(const typeinfoex_t&) { return 0; }
host_operand_info_t* TypeOperandInfo(const typeinfoex_t&, host_operand_info_t*, uint32_t) { return nullptr; }
uint64_t TypeSize(const typeinfoex_t&) { return 0; }
// True lets dbghelp_road go on to the symbols pass.
bool LoadTypes() { return true; }
BOOL EnumTypesCallback(PSYMBOL_INFO, ULONG, PVOID) { return FALSE; }
} // namespace ImageHlp
bool get_type_info_one(ULONG, ImageHlp::typeinfoex_t&, IMAGEHLP_GET_TYPE_INFO_PARAMS*) { return false; }
uint32_t pointer_data_flags(uint32_t) { return 0; }
