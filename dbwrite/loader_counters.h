// The counters the loaders print in their totals lines. Each loader and pass sets the ones
// it prints to 0 before it counts.
#pragma once

#include <cstdint>

extern uint32_t struct_count;    // structures and unions created
extern uint32_t enum_count;      // enumerations created
extern uint32_t typedef_count;   // typedefs stored (the COM base types too)
extern uint32_t typeinfo_count;  // types applied to addresses and members
extern uint32_t data_count;      // data items created
extern uint32_t function_count;  // functions created
extern uint32_t named_count;     // names set

// Their nouns in the totals lines; "%s" takes plural_suffix of the count.
constexpr const char* struct_noun = "struct%s";
constexpr const char* enum_noun = "enum%s";
constexpr const char* typedef_noun = "typedef%s";
constexpr const char* typeinfo_noun = "typeinfo%s set";
constexpr const char* data_noun = "data type%s created";
constexpr const char* function_noun = "function%s created";
constexpr const char* symbol_named_noun = "symbol%s named";
constexpr const char* local_name_noun = "local name%s set";
constexpr const char* global_name_noun = "global name%s set";
constexpr const char* symbol_loaded_noun = "symbol%s loaded";

// "s" unless the count is 1.
inline const char* plural_suffix(uint32_t count) { return count == 1 ? "" : "s"; }
