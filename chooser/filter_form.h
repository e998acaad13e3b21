// The form of the types chooser's "Filter" command and what it needs to compile the
// user's pattern.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dbwrite/regex_pattern.h"

// The form's fields, with the defaults every command starts from.
struct filter_form_values {
  char pattern[1024] = {};
  uint16_t kinds = 7;         // bit 0 UDTs, bit 1 enums, bit 2 typedefs
  uint16_t restrictions = 0;  // bit 0 empty, bit 1 nested
  uint16_t options = 1;       // bit 0 case sensitive, bit 1 ungreedy
  uint16_t action = 0;        // 0 delete matched, 1 retain matched
};

extern const char filter_form_description[];

// PCRE character tables of the user's locale. They are built under a locale of this thread
// alone, so the process's locale stays as it was; null (PCRE's own tables) when they cannot
// be had.
class filter_tables {
public:
  filter_tables();
  const unsigned char* get() const { return tables_.get(); }

private:
  struct release {
    void operator()(const unsigned char* p) const { std::free(const_cast<unsigned char*>(p)); }
  };
  std::unique_ptr<const unsigned char, release> tables_;
};

// Shows the form until its pattern compiles (each failure is shown as a warning, the form
// keeping what the user entered); false when the user cancelled.
bool ask_filter(filter_form_values& values, regex_pattern_t& pattern, const filter_tables& tables);
