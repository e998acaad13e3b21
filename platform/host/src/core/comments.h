// Comments (regular and repeatable) and extra lines (before and after an item).
//
// A source-lines import puts the source text above the code as extra lines, millions of
// them on a large program: the texts are interned (the same lines come back in every copy
// of duplicated code), each line is 8 bytes in blocks that never move, and the lines of one
// side of an address are a ring through them (its last line leads back to the first), so
// an address with lines costs one small record in sorted pages.
#pragma once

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
  struct Notes {
    address_t ea;
    uint32_t comment = kNone, repeatable = kNone;  // in comments_
    Chain before, after;
    bool empty() const {
      return comment == kNone && repeatable == kNone && before.last == kNone && after.last == kNone;
    }
  };
  struct KeyOf {
    static address_t key(const Notes& n) { return n.ea; }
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
    AddressNotes(const CommentTable* t, const Notes& n) : t_(t), n_(n) {}
    std::string_view comment() const { return text_of(n_.comment); }
    std::string_view repeatable() const { return text_of(n_.repeatable); }
    LineRange before() const { return {t_, n_.before}; }
    LineRange after() const { return {t_, n_.after}; }

   private:
    std::string_view text_of(uint32_t i) const { return i == kNone ? std::string_view() : t_->comments_[i]; }
    const CommentTable* t_;
    const Notes& n_;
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

  bool empty() const { return notes_.empty(); }
  // Calls f(address, AddressNotes) for every address with notes, in address order.
  template <class F>
  void for_each(F&& f) const {
    for (const Notes& n : notes_) f(n.ea, AddressNotes(this, n));
  }

 private:
  static constexpr uint32_t kLineBlockBits = 16;
  const Line& line(uint32_t i) const { return line_blocks_[i >> kLineBlockBits][i & ((1u << kLineBlockBits) - 1)]; }
  Line& line(uint32_t i) { return line_blocks_[i >> kLineBlockBits][i & ((1u << kLineBlockBits) - 1)]; }
  uint32_t keep_comment(std::string text);
  void free_comment(uint32_t& slot);

  SortedPages<Notes, KeyOf> notes_;
  std::deque<std::string> comments_;    // a deque: pointers handed out stay valid
  std::vector<uint32_t> free_comments_;
  std::vector<std::unique_ptr<Line[]>> line_blocks_;  // blocks: no copy and no slack on growth
  uint32_t line_count_ = 0;
  StringPool texts_;
  mutable std::vector<std::string> lines_copy_;
};

}  // namespace zelk
