// A task as a realm's run loop keeps it in its queue: a callable small enough (a message's
// delivery) lives inside the queue's own storage, others on the heap as a dispatch::Task.
// A burst of messages then costs no allocation per message, and above all no free on the
// receiving thread of memory the sending thread allocated, which contends with the sender's
// allocator for its arena lock.
#pragma once

#include <concepts>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "tarvo/dispatch/task.h"

namespace tarvo::realm {

class LoopTask {
 public:
  // Room for a worker message's delivery with what wraps it.
  static constexpr size_t kInlineBytes = 192;

  LoopTask() = default;

  template <class F>
  requires(!std::same_as<std::decay_t<F>, LoopTask> && std::invocable<std::decay_t<F>&>)
      LoopTask(F&& f) {  // NOLINT: implicit, as dispatch::Task's
    using Stored = std::conditional_t<fitsInline<std::decay_t<F>>(), std::decay_t<F>, dispatch::Task>;
    ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(f));
    ops_ = &opsOf<Stored>;
  }

  LoopTask(LoopTask&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)) {
    if (ops_) ops_->relocate(storage_, other.storage_);
  }
  LoopTask& operator=(LoopTask&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = std::exchange(other.ops_, nullptr);
      if (ops_) ops_->relocate(storage_, other.storage_);
    }
    return *this;
  }
  LoopTask(const LoopTask&) = delete;
  LoopTask& operator=(const LoopTask&) = delete;
  ~LoopTask() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }

  void operator()() {
    if (ops_) ops_->invoke(storage_);
  }

  // Destroys the callable (and what it captured) now.
  void reset() {
    if (auto* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

 private:
  struct Ops {
    void (*invoke)(void*);
    // Moves the callable from `from` into `to` and destroys what is left in `from`.
    void (*relocate)(void* to, void* from) noexcept;
    void (*destroy)(void*) noexcept;
  };

  template <class T>
  static constexpr bool fitsInline() {
    return sizeof(T) <= kInlineBytes && alignof(T) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<T>;
  }

  template <class T>
  static constexpr Ops opsOf = {
      [](void* self) { (*static_cast<T*>(self))(); },
      [](void* to, void* from) noexcept {
        ::new (to) T(std::move(*static_cast<T*>(from)));
        static_cast<T*>(from)->~T();
      },
      [](void* self) noexcept { static_cast<T*>(self)->~T(); },
  };

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace tarvo::realm
