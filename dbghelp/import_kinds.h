// The mark the named-type import leaves on a type it could not take whole.
#pragma once

namespace ImageHlp {

// The mark of a structure or enumeration that lacks some of its members.
inline constexpr const char incomplete_comment[] = "incomplete";

} // namespace ImageHlp
