// DIA::kept conversions: the host type strings of types converted before, by type id, so that
// a type met again (the argument or local of one type in function after function) is neither
// loaded nor walked again. Only a conversion that did nothing but write its strings is kept:
// its named types were all found in the database as they stood, and a use of it asks the
// database for each of them again in the same way; one missing sends the caller to a full
// conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbwrite/type_string.h"

namespace DIA {

// Counts what a conversion may do besides writing its strings: an import begun, a failure
// reported. A conversion during which this count moved is not kept.
void NoteConversionSideEffect();
uint64_t ConversionSideEffects();

// A named type a conversion referred to, found by ImportType's first lookup.
struct named_use_t {
  uint32_t id;
  uint32_t tag;
  std::string name;
};

struct kept_conversion_t {
  type_string_t type;
  fields_string_t fields;
  int span = 0;  // the levels below the converted type the conversion went down
  std::vector<named_use_t> named;
};

// While one lives, conversions are kept: a load's passes, over one session whose ids stand
// for one type each. Its end drops what was kept.
class keeping_conversions_t {
public:
  keeping_conversions_t();
  keeping_conversions_t(const keeping_conversions_t&) = delete;
  keeping_conversions_t& operator=(const keeping_conversions_t&) = delete;
  ~keeping_conversions_t();
};

// Whether conversions may be kept and used now: while they are kept, with no import or
// structure body under way, whose guards make ImportType answer otherwise.
bool ConversionsKeptNow();
// The key of a conversion: the type's id, whether it is a pointer's target, whether the
// field names were asked for.
uint64_t ConversionKey(uint32_t id, bool pointer_target, bool with_fields);
// The conversion kept under key, null when none is (or what was kept belongs to another load).
const kept_conversion_t* FindKeptConversion(uint64_t key);
void KeepConversion(uint64_t key, kept_conversion_t conversion);
// True when each named type is still found as it was when the conversion was kept.
bool NamedTypesStillFound(const std::vector<named_use_t>& named);
// Drops every kept conversion.
void ForgetKeptConversions();

} // namespace DIA
