// The counters the loaders print in their totals lines, the lines' nouns, and the one
// formatter of those lines. Each loader and pass sets the counters it prints to 0 before it
// counts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

extern uint32_t struct_count;    // structures and unions created
extern uint32_t enum_count;      // enumerations created
extern uint32_t typedef_count;   // typedefs stored (the COM base types too)
extern uint32_t typeinfo_count;  // types applied to addresses and members
extern uint32_t data_count;      // data items created
extern uint32_t function_count;  // functions created
extern uint32_t named_count;     // names set

// "s" unless the count is 1.
inline const char* plural_suffix(uint32_t count) { return count == 1 ? "" : "s"; }
// The old ImageHlp interface's rule: "s" only from 2 on, so 0 reads singular.
inline const char* legacy_plural_suffix(uint32_t count) { return count >= 2 ? "s" : ""; }

// A noun of a totals line: its "%s" takes the plural ending that its rule gives the count.
struct total_noun_t {
  const char* text;
  const char* (*suffix)(uint32_t count) = plural_suffix;
};

constexpr total_noun_t struct_noun{"struct%s"};
constexpr total_noun_t enum_noun{"enum%s"};
constexpr total_noun_t typedef_noun{"typedef%s"};
constexpr total_noun_t typeinfo_noun{"typeinfo%s set"};
constexpr total_noun_t data_noun{"data type%s created"};
constexpr total_noun_t function_noun{"function%s created"};
constexpr total_noun_t symbol_named_noun{"symbol%s named"};
constexpr total_noun_t local_name_noun{"local name%s set"};
constexpr total_noun_t global_name_noun{"global name%s set"};
constexpr total_noun_t line_attached_noun{"line%s attached"};
constexpr total_noun_t symbol_loaded_noun{"symbol%s loaded", legacy_plural_suffix};

// One count of a totals line.
struct total_t {
  uint32_t count;
  total_noun_t noun;
};

// "Total 3 structs, 1 enum, ..." and the line end: the counts in order, each followed by
// its noun.
std::string totals_text(std::initializer_list<total_t> totals);
// The totals line in the message window, after "[PDB] ".
void post_totals(std::initializer_list<total_t> totals);
