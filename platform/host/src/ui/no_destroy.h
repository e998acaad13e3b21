// A static object that is never destroyed, so that requests made by other libraries' exit
// handlers (a plug-in closing its wait boxes at unload) still find it alive.
#pragma once

#include <new>
#include <utility>

namespace zelk::ui {

template <class T>
class no_destroy {
public:
  template <class... A>
  explicit no_destroy(A&&... a) { ::new (static_cast<void*>(storage_)) T(std::forward<A>(a)...); }
  no_destroy(const no_destroy&) = delete;
  no_destroy& operator=(const no_destroy&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace zelk::ui
