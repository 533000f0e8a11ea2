#pragma once

#include <cstdint>
#include <utility>

namespace tarvo::gfx {

class Image;
class RuntimeEffect;

// Intrusive reference count for drawing objects. Module objects live on one thread, so
// the count is plain; objects handed to raster threads are immutable by then.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted() = default;

  void ref() const { ++refs_; }
  void unref() const {
    if (--refs_ == 0) delete this;
  }
  int32_t refCount() const { return refs_; }

  // Scripts hand objects over as bare addresses and the module is built without run-time
  // type information: this is how such an object says it is a runtime effect or an image.
  virtual RuntimeEffect* asRuntimeEffect() { return nullptr; }
  virtual const Image* asImage() const { return nullptr; }

 private:
  mutable int32_t refs_ = 1;
};

// Owning pointer to a RefCounted object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over the caller's reference.
  static Ref adopt(T* p) { return Ref(p, 0); }
  // Adds a reference of its own.
  static Ref retain(T* p) {
    if (p) p->ref();
    return Ref(p, 0);
  }
  template <typename U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->ref();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->ref();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  Ref(Ref<U>&& o) noexcept : p_(o.release()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->unref();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  Ref(T* p, int) : p_(p) {}
  T* p_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> makeRef(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// Ids unique within one module instance: monotonic, never 0, never reused.
uint32_t nextUniqueId();

}  // namespace tarvo::gfx
