/*
 * Wraps a PCRE pattern: compiling replaces the code, the study data and the kept text together,
 * and matching passes the code and any study data to pcre_exec. A pattern that fails to compile
 * leaves no code, and matching then returns PCRE_ERROR_NULL.
 */
#include "dbwrite/regex_pattern.h"

#include <cstdlib>
#include <new>
#include <vector>

regex_pattern_t::regex_pattern_t(const char* pattern, int options, bool study_it,
                                 const unsigned char* tables) {
  const char* error = nullptr;
  int offset = 0;
  // The error text and offset are dropped here; a caller that needs them has to use compile.
  if (compile(pattern, options, &error, &offset, tables) == 0 && study_it) study(nullptr);
}

regex_pattern_t::~regex_pattern_t() {
  pattern_text.clear();
  study_data.reset();
  compiled.reset();
}

int regex_pattern_t::compile(const char* pattern, int options, const char** errptr,
                             int* erroffset, const unsigned char* tables) {
  compiled.reset();
  study_data.reset();
  pattern_text.clear();
  int error_code = 0;
  pcre* code = pcre_compile2(pattern, options, &error_code, errptr, erroffset, tables);
  if (code != nullptr) compiled.reset(code, free);
  // The text is kept even when compilation failed, so it does not show that there is code to run.
  if (pattern != nullptr) pattern_text = pattern;
  return error_code;
}

bool regex_pattern_t::study(const char** errptr) {
  if (!compiled) {
    study_data.reset();
    return false;
  }
  const char* error = nullptr;
  pcre_extra* extra = pcre_study(compiled.get(), 0, &error);
  if (extra != nullptr)
    study_data.reset(extra, free);
  else
    study_data.reset();
  if (errptr != nullptr) *errptr = error;
  // False need not mean an error: pcre_study also returns null when it finds nothing useful to
  // record.
  return static_cast<bool>(study_data);
}

int regex_pattern_t::exec(const char* subject, int length, int* ovector, int ovecsize,
                          int start_offset, int options) const {
  if (!compiled) return PCRE_ERROR_NULL;
  // Without an output vector the result is the match's start offset, not pcre_exec's count of
  // captured pairs.
  if (ovector == nullptr || ovecsize == 0) return find(subject, length, start_offset, options);
  for (int i = 0; i < ovecsize; ++i) ovector[i] = 0;
  return pcre_exec(compiled.get(), study_data.get(), subject, length, start_offset, options,
                   ovector, ovecsize);
}

int regex_pattern_t::find(const char* subject, int length, int start_offset, int options) const {
  if (!compiled) return PCRE_ERROR_NULL;
  int captures = 0;
  int rc = pcre_fullinfo(compiled.get(), study_data.get(), PCRE_INFO_CAPTURECOUNT, &captures);
  if (rc < 0) return rc;
  std::vector<int> ovector;
  try {
    // PCRE wants three ints per pair, the whole match included: 2 captures need 3 * (2 + 1) = 9.
    ovector.assign(3 * (static_cast<size_t>(captures) + 1), 0);
  } catch (const std::bad_alloc&) {
    return PCRE_ERROR_NOMEMORY;
  }
  rc = pcre_exec(compiled.get(), study_data.get(), subject, length, start_offset, options,
                 ovector.data(), static_cast<int>(ovector.size()));
  // A match at the very start returns 0, so only negative results mean no match or an error.
  return rc > 0 ? ovector[0] : rc;
}
