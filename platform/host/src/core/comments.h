// Comments (regular and repeatable) and extra lines (before and after an item).
//
// A source-lines import puts the source text above the code as extra lines, millions of
// them on a large program: the texts are interned (the same lines come back in every copy
// of duplicated code), each line is 8 bytes in blocks that never move, and the lines of one
// side of an address are a ring through them (its last line leads back to the first), so
// an address with lines costs one small record in sorted pages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sorted_pages.h"
#include "core/string_pool.h"
#include "zelk/host_types.h"

namespace zelk {

class ZELK_HOST_API CommentTable {
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Line {
    uint32_t text;  // in texts_
    uint32_t next;  // the next line of the ring
  };
  struct Chain {
    uint32_t last = kNone;
  };
  // Comments and lines of an address are kept apart: a source-lines import gives a million
  // addresses lines and no comment, 12 bytes each instead of 20.
  struct Texts {
    address_t ea;
    uint32_t comment = kNone, repeatable = kNone;  // in comments_
    bool empty() const { return comment == kNone && repeatable == kNone; }
  };
  struct Lines {
    address_t ea;
    Chain before, after;
  };
  struct KeyOf {
    static address_t key(const Texts& n) { return n.ea; }
    static address_t key(const Lines& n) { return n.ea; }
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
      iterator(const CommentTable* t, uint32_t at, uint32_t last) : t_(t), at_(at), last_(last) {}
      std::string_view operator*() const { return t_->texts_.text(t_->line(at_).text); }
      iterator& operator++() {
        at_ = at_ == last_ ? kNone : t_->line(at_).next;
        return *this;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      const CommentTable* t_ = nullptr;
      uint32_t at_ = kNone, last_ = kNone;
    };
    LineRange(const CommentTable* t, Chain c) : t_(t), last_(c.last) {}
    iterator begin() const { return {t_, last_ == kNone ? kNone : t_->line(last_).next, last_}; }
    iterator end() const { return {t_, kNone, last_}; }
    bool empty() const { return last_ == kNone; }

   private:
    const CommentTable* t_;
    uint32_t last_;
  };

  // What an address has, as the walk of all() hands it out.
  class AddressNotes {
   public:
    AddressNotes(const CommentTable* t, const Texts& texts, const Lines& lines) : t_(t), texts_at_(texts), lines_at_(lines) {}
    std::string_view comment() const { return text_of(texts_at_.comment); }
    std::string_view repeatable() const { return text_of(texts_at_.repeatable); }
    LineRange before() const { return {t_, lines_at_.before}; }
    LineRange after() const { return {t_, lines_at_.after}; }

   private:
    std::string_view text_of(uint32_t i) const { return i == kNone ? std::string_view() : t_->comments_[i]; }
    const CommentTable* t_;
    Texts texts_at_;
    Lines lines_at_;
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

  bool empty() const { return texts_by_ea_.empty() && lines_by_ea_.empty(); }
  // Calls f(address, AddressNotes) for every address with notes, in address order.
  template <class F>
  void for_each(F&& f) const {
    auto t = texts_by_ea_.begin(), te = texts_by_ea_.end();
    auto l = lines_by_ea_.begin(), le = lines_by_ea_.end();
    while (t != te || l != le) {
      const address_t ea = t == te ? l->ea : l == le ? t->ea : std::min(t->ea, l->ea);
      const bool has_texts = t != te && t->ea == ea, has_lines = l != le && l->ea == ea;
      f(ea, AddressNotes(this, has_texts ? *t : Texts{ea}, has_lines ? *l : Lines{ea}));
      if (has_texts) ++t;
      if (has_lines) ++l;
    }
  }

 private:
  static constexpr uint32_t kLineBlockBits = 16;
  const Line& line(uint32_t i) const { return line_blocks_[i >> kLineBlockBits][i & ((1u << kLineBlockBits) - 1)]; }
  Line& line(uint32_t i) { return line_blocks_[i >> kLineBlockBits][i & ((1u << kLineBlockBits) - 1)]; }
  uint32_t keep_comment(std::string text);
  void free_comment(uint32_t& slot);

  SortedPages<Texts, KeyOf> texts_by_ea_;
  SortedPages<Lines, KeyOf> lines_by_ea_;
  std::deque<std::string> comments_;    // a deque: pointers handed out stay valid
  std::vector<uint32_t> free_comments_;
  std::vector<std::unique_ptr<Line[]>> line_blocks_;  // blocks: no copy and no slack on growth
  uint32_t line_count_ = 0;
  StringPool texts_;
  mutable std::vector<std::string> lines_copy_;
};

}  // namespace zelk
