// One regular expression compiled by PCRE, with its study data and pattern text.
//
// Results are PCRE's own; without a compiled pattern exec and find give PCRE_ERROR_NULL
// (-2), and find gives PCRE_ERROR_NOMEMORY (-6) when its offset vector cannot be had.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <pcre.h>

class regex_pattern_t {
 public:
  boost::shared_ptr<real_pcre> compiled;    // empty after a failed compile
  boost::shared_ptr<pcre_extra> study_data; // empty unless studied since the last compile
  std::string pattern_text;                 // the last pattern compiled, failed or not

  regex_pattern_t() = default;
  // Compiles (and studies when asked and compiled); the caller learns of a failure only
  // by has_pattern() being false.
  regex_pattern_t(const char* pattern, int options, bool study_it, const unsigned char* tables);
  ~regex_pattern_t();

  bool has_pattern() const { return static_cast<bool>(compiled); }

  // 0 when compiled, else PCRE's error code; errptr and erroffset are required.
  int compile(const char* pattern, int options, const char** errptr, int* erroffset,
              const unsigned char* tables);
  // True when study data is held afterwards; errptr may be null.
  bool study(const char** errptr);
  // With a vector: pcre_exec's result. Without (null or size 0): find's result, an offset.
  int exec(const char* subject, int length, int* ovector, int ovecsize, int start_offset,
           int options) const;
  // Offset of the first match, -1 none, other negative values PCRE's errors.
  int find(const char* subject, int length, int start_offset, int options) const;
};
