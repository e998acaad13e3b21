// The order in which the names passes of both back-ends give their collected names.
//
// The host keeps a name at one address: of several statics of one name (a static function or
// variable in many modules), the first one named bears the name and the others a numbered
// copy's name (set_address_name). The collected maps are unordered, and the two roads collect
// different sets, so naming in map order gave the plain name to another copy on each road and
// could change with the map's history. Names are given by ascending address instead, code and
// import slots first (the DIA road names those before the host's analysis reads them): the
// lowest such address keeps the plain name, on both roads and in every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct address_name_t {
  uint32_t address;
  const char* name;
};

// Whether the name at ea is one given before the rest: a function's start or an import slot.
bool names_code_or_import(uint32_t ea);

inline const char* name_text(const char* name) { return name; }
inline const char* name_text(const std::string& name) { return name.c_str(); }

// The (address, name) entries of a map from address to name, by ascending address; the names
// point into the map.
template <class Map>
std::vector<address_name_t> names_in_address_order(const Map& names) {
  std::vector<address_name_t> ordered;
  ordered.reserve(names.size());
  for (const auto& [address, name] : names) ordered.push_back({address, name_text(name)});
  std::sort(ordered.begin(), ordered.end(),
            [](const address_name_t& a, const address_name_t& b) { return a.address < b.address; });
  return ordered;
}
