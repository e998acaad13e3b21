// Room for a global whose construction and destruction the library's start-up and exit
// handlers do themselves, in their own order, instead of the C++ run-time.
//
// The storage is constant-initialised, so a reference bound to `object` is valid from the
// first instruction of the library on; the object itself lives from construct() to destroy().
#pragma once

#include <memory>
#include <utility>

template <class T>
union static_storage_t {
  constexpr static_storage_t() : unused() {}
  ~static_storage_t() {}

  template <class... Args>
  T& construct(Args&&... args) {
    return *std::construct_at(&object, std::forward<Args>(args)...);
  }
  void destroy() { std::destroy_at(&object); }

  char unused;
  T object;
};
