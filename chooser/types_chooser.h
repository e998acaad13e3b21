// The view over a types container in which the user revises the types to be imported: the
// host's chooser "Revise types to be imported" over it, its row callbacks and the filter.
//
// One class per back-end derives from typesview_t<its container> with the test of an empty
// type. The record's fields come through overloads found by argument-dependent lookup in
// the record's namespace: type_tag, udt_kind_of and is_nested (dia/chooser_fields.h
// for DIA::DiaSymbol, dbghelp/chooser_fields.h for ImageHlp::typeinfoex_t; the user
// includes the one it needs, since the DIA and DbgHelp declarations do not mix in one file),
// its members display_name and copy_display_name, and the record's listed_tags.
#pragma once

#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "chooser/filter_form.h"
#include "dbwrite/codeview_numbers.h"
#include "plugin/glue/ui_requests.h"
#include "zelk/host_chooser.h"
#include "zelk/host_format.h"

// The symbol tags of the types the chooser lists (udt, enumeration, type_alias), in the names
// of the record's interface header: each back-end's chooser fields specialise it.
template <typename Record>
struct listed_tags;

template <typename T>
class typesview_t : public T {
public:
  typedef T types_type;
  typedef typename T::value_type record_type;
  typedef listed_tags<record_type> tags;

  typesview_t() = default;
  typesview_t(const typesview_t&) = delete;
  typesview_t& operator=(const typesview_t&) = delete;

  // A type without content (no members, no constants, a typedef of nothing).
  virtual bool is_empty(const record_type& record) = 0;

  // false at once, showing nothing, when the container is empty; true when the user
  // confirmed the list.
  bool show_types_chooser() {
    if (this->empty()) return false;
    forget_row_position();
    cancelled_ = false;
    static const int32_t widths[] = {46, 2};
    static const char* const popups[] = {"", "Delete selected", "Filter", "Refresh"};
    const uint32_t answer = host_ui_choose(13, 3, -1, -1, -1, -1, this, 2, widths, &type_row_count,
                                           &type_row_text, "Revise types to be imported", 157, 1,
                                           &delete_type_row, nullptr, nullptr, &filter_types, nullptr, nullptr,
                                           popups, &type_row_icon);
    forget_row_position();
    // A Ctrl-C while the rows were drawn is the user's Cancel of the whole list.
    return answer != 0 && !cancelled_;
  }

  // Row callbacks; the host calls them with this view as the object.
  static uint32_t type_row_count(void* object) { return static_cast<uint32_t>(view(object).size()); }

  static void type_row_text(void* object, uint32_t n, char* const* columns) {
    typesview_t& v = view(object);
    if (n == 0) {
      host_strncpy(columns[0], "name", host_chooser_column_size);
      host_strncpy(columns[1], "type", host_chooser_column_size);
      return;
    }
    if (n > v.size() || v.cancelled_while_drawing(n)) return;
    const record_type& record = v.row(n);
    if (columns[0]) record.copy_display_name(columns[0], host_chooser_column_size);
    host_strncpy(columns[1], type_letter(record), host_chooser_column_size);
  }

  static int32_t type_row_icon(void* object, uint32_t n) {
    typesview_t& v = view(object);
    if (n == 0) return 157;
    if (n > v.size()) return -1;
    switch (type_tag(v.row(n))) {
    case tags::udt: return 52;
    case tags::enumeration: return 63;
    case tags::type_alias: return 69;
    default: return -1;
    }
  }

  // 1 when done (the host's two marker rows count as done and delete nothing); 0 for the
  // header row and for a row the list does not have, which must not throw into the host.
  static uint32_t delete_type_row(void* object, uint32_t n) {
    typesview_t& v = view(object);
    if (n == 0) return 0;
    if (n == 0xFFFFFFFFu || n == 0xFFFFFFFEu) return 1;
    if (n > v.size()) return 0;
    auto& by_name = v.template get<0>();
    by_name.erase(v.row_iterator(n));
    v.forget_row_position();
    return 1;
  }

  // The "Filter" command on row n (chooser/filter_form.h).
  static void filter_types(void* object, uint32_t n) {
    typesview_t& v = view(object);
    filter_form_values values;
    if (n >= 1 && n <= v.size())
      v.row(n).copy_display_name(values.pattern, sizeof values.pattern);
    filter_tables tables;
    regex_pattern_t pattern;
    if (!ask_filter(values, pattern, tables)) return;
    v.forget_row_position();
    auto& by_name = v.template get<0>();
    if ((values.kinds & 7) == 0) {
      if (values.action == 1) v.clear();
      return;
    }
    for (auto it = by_name.begin(); it != by_name.end();) {
      auto next = std::next(it);
      const bool matched = v.filter_matches(*it, values, pattern);
      if (matched == (values.action == 0)) by_name.erase(it);
      it = next;
    }
  }

  // Row n of the name order (1..count).
  const record_type& row(uint32_t n) const { return *row_iterator(n); }

protected:
  ~typesview_t() = default;

private:
  static typesview_t& view(void* object) { return *static_cast<typesview_t*>(object); }

  typedef typename T::template nth_index<0>::type::const_iterator row_position;

  // The host asks for the rows in order, one call a row: walking on from the row asked for
  // last keeps drawing a list of n rows at n steps, not n * n / 2.
  row_position row_iterator(uint32_t n) const {
    if (n < 1 || n > this->size()) throw std::out_of_range("::typesview_t");
    if (position_row_ == 0 || n < position_row_ || position_size_ != this->size()) {
      position_ = this->template get<0>().begin();
      position_row_ = 1;
      position_size_ = this->size();
    }
    for (; position_row_ < n; ++position_row_) ++position_;
    return position_;
  }

  // Every change to the list moves the rows.
  void forget_row_position() { position_row_ = 0; }

  // Drawing the rows of a large list takes a while: it asks for the user's Cancel now and
  // then, and after a yes draws no more rows.
  bool cancelled_while_drawing(uint32_t n) {
    if (!cancelled_ && n % rows_between_cancel_queries == 0 && user_cancelled()) cancelled_ = true;
    return cancelled_;
  }

  static constexpr uint32_t rows_between_cancel_queries = 4096;
  mutable row_position position_{};
  mutable uint32_t position_row_ = 0;  // 0: no position kept
  mutable size_t position_size_ = 0;   // the list's size when it was kept
  bool cancelled_ = false;

  static const char* type_letter(const record_type& record) {
    switch (type_tag(record)) {
    case tags::udt:
      switch (udt_kind_of(record)) {
      case codeview::UdtStruct: return "S";
      case codeview::UdtClass: return "C";
      case codeview::UdtUnion: return "U";
      default: return "UDT(?)";
      }
    case tags::enumeration: return "E";
    case tags::type_alias: return "T";
    default: return "?";
    }
  }

  bool filter_matches(const record_type& record, const filter_form_values& values,
                      const regex_pattern_t& pattern) {
    const uint32_t tag = type_tag(record);
    const bool ticked = (tag == tags::udt && (values.kinds & 1)) || (tag == tags::enumeration && (values.kinds & 2)) ||
                        (tag == tags::type_alias && (values.kinds & 4));
    if (!ticked) return false;
    if ((values.restrictions & 1) && !is_empty(record)) return false;
    if ((values.restrictions & 2) && !is_nested(record)) return false;
    const auto name = record.display_name();
    return pattern.find(name.c_str(), static_cast<int>(name.size()), 0, 0) >= 0;
  }
};

// The loaders' call: the view's chooser.
template <typename T>
bool show_types_chooser(typesview_t<T>& view) {
  return view.show_types_chooser();
}
