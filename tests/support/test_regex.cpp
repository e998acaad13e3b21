// The one place the tests instantiate std::regex (see test_regex.h).
#include "tests/support/test_regex.h"

#include <ostream>
#include <regex>

namespace test_support {

std::ostream& operator<<(std::ostream& out, const Group& g) { return out << g.text; }

// The shared static gives callers a reference that stays valid for an index past the end,
// including any index after a failed match.
const Group& Match::operator[](std::size_t n) const {
  static const Group unmatched;
  return n < groups_.size() ? groups_[n] : unmatched;
}

// Defined here so that the header needs only the forward declaration; shared_ptr can hold a type
// that is incomplete there.
struct Regex::Compiled {
  std::regex pattern;
};

// A malformed pattern throws std::regex_error from here, before any search.
Regex::Regex(const std::string& pattern) : compiled_(std::make_shared<const Compiled>(Compiled{std::regex(pattern)})) {}

namespace {

// The groups' text out of the searched string.
std::vector<Group> groups_of(const std::smatch& m) {
  // Groups that took no part keep their slot, so indices still follow the pattern's parentheses.
  std::vector<Group> out(m.size());
  for (std::size_t n = 0; n < m.size(); ++n) out[n] = Group{m[n].str(), m[n].matched};
  return out;
}

} // namespace

bool Regex::find(const std::string& text, Match* groups, bool whole_text) const {
  const std::regex& pattern = compiled_->pattern;
  if (!groups) return whole_text ? std::regex_match(text, pattern) : std::regex_search(text, pattern);
  std::smatch m;
  const bool found = whole_text ? std::regex_match(text, m, pattern) : std::regex_search(text, m, pattern);
  // A failure empties the result, so a reused Match never shows groups from an earlier search.
  groups->groups_ = found ? groups_of(m) : std::vector<Group>();
  return found;
}

std::string Regex::replace(const std::string& text, const std::string& format) const {
  return std::regex_replace(text, compiled_->pattern, format);
}

std::vector<Match> Regex::search_all(const std::string& text) const {
  std::vector<Match> out;
  // Empty matches count too: "a*" over "ba" gives "", "a" and "".
  for (auto it = std::sregex_iterator(text.begin(), text.end(), compiled_->pattern); it != std::sregex_iterator(); ++it) {
    out.emplace_back();
    out.back().groups_ = groups_of(*it);
  }
  return out;
}

} // namespace test_support
