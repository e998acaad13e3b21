// Regular expressions for the tests, behind a wall: only test_regex.cpp instantiates libstdc++'s
// regex templates, which cost each translation unit that includes the standard regex header
// seconds of compile time (many more under the sanitizers). Same engine and grammar as std::regex
// (ECMAScript); the groups of a match are copied out, so a Match never refers to the string that
// was searched.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// One group of a match, as std::sub_match reads: its text (empty when it took no part).
struct Group {
  std::string text;
  bool matched = false;

  const std::string& str() const { return text; }
  std::size_t length() const { return text.size(); }
  operator std::string() const { return text; }
};

inline bool operator==(const Group& g, const std::string& s) { return g.text == s; }
inline bool operator==(const std::string& s, const Group& g) { return g.text == s; }
inline bool operator!=(const Group& g, const std::string& s) { return g.text != s; }
inline bool operator!=(const std::string& s, const Group& g) { return g.text != s; }
std::ostream& operator<<(std::ostream& out, const Group& g);

// The groups of one match: [0] the whole match, [n] the n-th group; past size() an unmatched group,
// as std::match_results gives.
class Match {
 public:
  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  const Group& operator[](std::size_t n) const;
  std::string str(std::size_t n = 0) const { return (*this)[n].text; }

 private:
  friend class Regex;
  std::vector<Group> groups_;
};

// A compiled pattern. Copies share the compiled form; compiling is the costly part, so a pattern
// used many times is built once and kept.
class Regex {
 public:
  explicit Regex(const std::string& pattern);

  // std::regex_match: the whole text matches. `groups` gets the match's groups (cleared on failure).
  bool match(const std::string& text, Match* groups = nullptr) const { return find(text, groups, true); }
  // std::regex_search: some part of the text matches; the first match's groups.
  bool search(const std::string& text, Match* groups = nullptr) const { return find(text, groups, false); }
  // std::regex_replace: every match replaced by `format` ($1, $&, ...).
  std::string replace(const std::string& text, const std::string& format) const;
  // Every match in turn, as std::sregex_iterator walks them.
  std::vector<Match> search_all(const std::string& text) const;

 private:
  bool find(const std::string& text, Match* groups, bool whole_text) const;

  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

} // namespace test_support
