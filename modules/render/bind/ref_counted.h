// Reference-counted native objects handed to scripts: the script object holds one reference.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace tarvo::render::bind {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  void ref() const { ++count_; }
  void unref() const {
    if (--count_ == 0) delete this;
  }
  std::int32_t refCount() const { return count_; }

 protected:
  virtual ~RefCounted() = default;

 private:
  mutable std::int32_t count_ = 1;
};

// Owns one reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a new object starts with one).
  static Ref adopt(T* object) { return Ref(object); }
  // Takes a reference of its own.
  static Ref share(T* object) {
    if (object) object->ref();
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) object_->ref();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->unref();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over (to a script object).
  T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A new object with its first reference.
template <typename T, typename... A>
Ref<T> makeRef(A&&... arguments) {
  return Ref<T>::adopt(std::make_unique<T>(std::forward<A>(arguments)...).release());
}

}  // namespace tarvo::render::bind
