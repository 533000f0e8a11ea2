#pragma once
// A move-only, type-erased unit of work (a lambda that may own move-only captures).

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvo::dispatch {

class Task {
 public:
  Task() = default;

  template <class F>
  requires(!std::same_as<std::decay_t<F>, Task> && std::invocable<std::decay_t<F>&>)
      Task(F&& f)  // NOLINT: implicit so lambdas convert where a Task is expected
      : body_(std::make_unique<Body<std::decay_t<F>>>(std::forward<F>(f))) {}

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const { return static_cast<bool>(body_); }

  void operator()() {
    if (body_) body_->run();
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Body final : Concept {
    explicit Body(F&& f) : fn(std::move(f)) {}
    explicit Body(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> body_;
};

}  // namespace tarvo::dispatch
