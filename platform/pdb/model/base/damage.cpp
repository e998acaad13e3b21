/*
 * Appends a part to its list when no equal string is there yet; the linear search keeps the order
 * of first meeting.
 */
#include "model/base/damage.h"

#include <algorithm>

namespace zelk::pdb {

void Damage::leave_out(std::string part) {
  if (std::find(left_out_.begin(), left_out_.end(), part) == left_out_.end()) left_out_.push_back(std::move(part));
}

void Damage::read_despite(std::string part) {
  if (std::find(read_as_held_.begin(), read_as_held_.end(), part) == read_as_held_.end())
    read_as_held_.push_back(std::move(part));
}

}  // namespace zelk::pdb
