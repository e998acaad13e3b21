// The view over a types container in which the user revises the types to be imported, and
// the modal chooser shown over it.
#pragma once

#include <cstddef>

// One class per back-end derives from it with the test of an empty type.
template <typename Types>
class typesview_t {
public:
  typedef typename Types::value_type record_type;

  typesview_t() = default;
  virtual ~typesview_t() = default;
  typesview_t(const typesview_t&) = delete;
  typesview_t& operator=(const typesview_t&) = delete;

  // A type without a body (no members, no constants, a typedef of nothing).
  virtual bool is_empty(const record_type& record) = 0;

  Types types;
};

// Until the chooser's list is built the user confirms the whole list, unchanged, with one
// question: count types; true when confirmed.
bool confirm_types_unchanged(std::size_t count);

// "Revise types to be imported" over the view's container; false at once, showing nothing,
// when the container is empty; true when the user confirmed.
template <typename Types>
bool show_types_chooser(typesview_t<Types>& view) {
  if (view.types.empty()) return false;
  return confirm_types_unchanged(view.types.size());
}
