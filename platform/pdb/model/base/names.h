// The names the model reports: a type's, and the parts of a qualified one.
#pragma once

#include <string_view>

namespace zelk::pdb {

std::string_view normalized_type_name(std::string_view name);
// The last component of a qualified name ("A::B<C::D>::f" -> "f").
std::string_view unqualified_name(std::string_view name);
// The qualifying part ("A::B" of "A::B::C"), empty when there is none.
std::string_view qualifier_of(std::string_view name);

}  // namespace zelk::pdb
