/*
 * Defines the exception's destructor and its fixed message, which carries no detail.
 */
#include "dbwrite/not_convertible.h"

not_convertible::~not_convertible() = default;

const char* not_convertible::what() const noexcept {
  return "PDB type not losslessly convertible to type_t[] string";
}
