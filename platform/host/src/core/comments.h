// Comments (regular and repeatable) and extra lines (before and after an item).
//
// A source-lines import puts the source text above the code as extra lines, millions of
// them on a large program: the texts are interned (the same lines come back in every copy
// of duplicated code), and the lines of one side of an address are a run of text ids in one
// store, shared with the addresses given the same lines (core/shared_runs.h), so an address
// with lines costs six bytes: its run in 32 bits and its place in its kilobyte of addresses
// (core/address_chunks.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_chunks.h"
#include "core/shared_runs.h"
#include "core/sorted_pages.h"
#include "core/string_pool.h"
#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API CommentTable {
  static constexpr uint32_t kNone = UINT32_MAX;
  // Comments and lines of an address are kept apart, and so are the two sides of lines: a
  // source-lines import gives a million addresses lines above and nothing else.
  struct Texts {
    address_t ea;
    uint32_t comment = kNone, repeatable = kNone;  // in comments_
    bool empty() const { return comment == kNone && repeatable == kNone; }
  };
  struct Lines {
    uint32_t run = 0;  // ids in texts_, as set_run() packs them
  };
  // A kilobyte of lines packed: the addresses of a function take runs one after the other,
  // so a run mostly starts where the one before ends. A record takes its distance from the
  // one before, then its count and whether it starts elsewhere, then that start.
  struct LinesBytes {
    static constexpr Lines kFirst{0};
    static constexpr size_t kMaxBytes = 2 + 1 + 5;
    static uint8_t* put(uint8_t* out, uint32_t step, const Lines& before, const Lines& n);
    static const uint8_t* get(const uint8_t* in, const Lines& before, uint32_t& step, Lines& n);
  };
  // A run's start and count in 32 bits: a source line's text is seldom more than a few
  // lines. A run that does not fit is kept in the side's far runs, the count kFar and the
  // start its place there.
  static constexpr uint32_t kCountBits = 6;
  static constexpr uint32_t kFar = (1u << kCountBits) - 1, kStarts = 1u << (32 - kCountBits);
  struct KeyOf {
    static address_t key(const Texts& n) { return n.ea; }
  };

 public:
  // The extra lines of one side of an address, first to last.
  class LineRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using reference = std::string_view;
      using pointer = void;
      iterator() = default;
      iterator(const CommentTable* t, uint32_t at) : t_(t), at_(at) {}
      std::string_view operator*() const { return t_->texts_.text(t_->runs_.at(at_)); }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      const CommentTable* t_ = nullptr;
      uint32_t at_ = 0;
    };
    LineRange(const CommentTable* t, SharedRuns::Run r) : t_(t), run_(r) {}
    iterator begin() const { return {t_, run_.start}; }
    iterator end() const { return {t_, run_.start + run_.count}; }
    bool empty() const { return run_.count == 0; }

   private:
    const CommentTable* t_;
    SharedRuns::Run run_;
  };

  // What an address has, as the walk of all() hands it out.
  class AddressNotes {
   public:
    AddressNotes(const CommentTable* t, const Texts& texts, SharedRuns::Run before, SharedRuns::Run after)
        : t_(t), texts_at_(texts), before_(before), after_(after) {}
    std::string_view comment() const { return text_of(texts_at_.comment); }
    std::string_view repeatable() const { return text_of(texts_at_.repeatable); }
    LineRange before() const { return {t_, before_}; }
    LineRange after() const { return {t_, after_}; }

   private:
    std::string_view text_of(uint32_t i) const { return i == kNone ? std::string_view() : t_->comments_[i]; }
    const CommentTable* t_;
    Texts texts_at_;
    SharedRuns::Run before_, after_;
  };

  void clear();
  // Setting an empty comment removes it.
  void set_comment(address_t ea, std::string text, bool repeatable);
  // The comment; the pointer stays valid until that comment changes.
  const std::string* comment(address_t ea, bool repeatable) const;
  void add_line(address_t ea, std::string_view line, bool before);
  // A copy of the lines of one side, valid until the next call; nullptr when there are none.
  const std::vector<std::string>* lines(address_t ea, bool before) const;
  bool has_comment(address_t ea) const;
  bool has_lines(address_t ea) const;

  bool empty() const { return texts_by_ea_.empty() && before_by_ea_.empty() && after_by_ea_.empty(); }
  // Calls f(address, AddressNotes) for every address with notes, in address order.
  template <class F>
  void for_each(F&& f) const {
    auto t = texts_by_ea_.begin(), te = texts_by_ea_.end();
    auto b = before_by_ea_.begin(), be = before_by_ea_.end();
    auto a = after_by_ea_.begin(), ae = after_by_ea_.end();
    while (t != te || b != be || a != ae) {
      address_t ea = t != te ? t->ea : b != be ? b.key() : a.key();
      if (b != be) ea = std::min(ea, b.key());
      if (a != ae) ea = std::min(ea, a.key());
      const bool has_texts = t != te && t->ea == ea, has_before = b != be && b.key() == ea,
                 has_after = a != ae && a.key() == ea;
      f(ea, AddressNotes(this, has_texts ? *t : Texts{ea}, has_before ? run_of(*b, true) : SharedRuns::Run{},
                         has_after ? run_of(*a, false) : SharedRuns::Run{}));
      if (has_texts) ++t;
      if (has_before) ++b;
      if (has_after) ++a;
    }
  }

 private:
  uint32_t keep_comment(std::string text);
  void free_comment(uint32_t& slot);
  const Lines* lines_at(address_t ea, bool before) const { return (before ? before_by_ea_ : after_by_ea_).get(ea); }
  SharedRuns::Run run_of(const Lines& n, bool before) const {
    if ((n.run & kFar) == kFar) return far_runs_[before][n.run >> kCountBits];
    return {n.run >> kCountBits, n.run & kFar};
  }
  void set_run(Lines& n, bool before, SharedRuns::Run r);

  SortedPages<Texts, KeyOf> texts_by_ea_;
  AddressChunks<Lines, NoChunkHeader, LinesBytes> before_by_ea_, after_by_ea_;
  std::vector<SharedRuns::Run> far_runs_[2];  // by side (after, before)
  std::deque<std::string> comments_;    // a deque: pointers handed out stay valid
  std::vector<uint32_t> free_comments_;
  SharedRuns runs_;
  StringPool texts_;
  uint32_t last_text_ = kNone;  // the addresses of one source line are given the same text in turn
  // By side (after, before): the record given a line last and its address, as an address's
  // lines come one after the other. Only add_line inserts into those tables, so the pointer
  // stays valid; a copy of the table starts without one.
  struct LastLines {
    Lines* at[2] = {nullptr, nullptr};
    address_t ea[2] = {0, 0};
    LastLines() = default;
    LastLines(const LastLines&) {}
    LastLines& operator=(const LastLines&) {
      at[0] = at[1] = nullptr;
      return *this;
    }
  } last_lines_;
  mutable std::vector<std::string> lines_copy_;
};

}  // namespace zelk
