/*
 * Holds the counts the loading passes share and turns a list of count and noun pairs into one line
 * of text for the message window.
 */
#include "dbwrite/loader_counters.h"

#include <string_view>

#include "plugin/glue/ui_requests.h"

uint32_t struct_count = 0;
uint32_t enum_count = 0;
uint32_t typedef_count = 0;
uint32_t typeinfo_count = 0;
uint32_t data_count = 0;
uint32_t function_count = 0;
uint32_t named_count = 0;

std::string totals_text(std::initializer_list<total_t> totals) {
  std::string text = "Total ";
  const char* separator = "";
  for (const total_t& total : totals) {
    const std::string_view noun = total.noun.text;
    // The noun is cut at its "%s", which must be there: 2 with "data type%s created" gives "2 data
    // types created".
    const std::size_t ending = noun.find("%s");
    text += separator;
    text += std::to_string(total.count);
    text += ' ';
    text += noun.substr(0, ending);
    text += total.noun.suffix(total.count);
    text += noun.substr(ending + 2);
    separator = ", ";
  }
  text += '\n';
  return text;
}

void post_totals(std::initializer_list<total_t> totals) {
  post_message("%s%s", "[PDB] ", totals_text(totals).c_str());
}
