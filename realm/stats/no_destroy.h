// Process-wide state that lives until the process ends: built on first use, never
// destroyed, so threads still running at exit never touch a destroyed object.
#pragma once

#include <new>
#include <utility>

namespace tarvo::realm {

template <typename T>
class NoDestroy {
 public:
  template <typename... Args>
  explicit NoDestroy(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tarvo::realm
