#pragma once
// Calls a handler on the main context while a file descriptor has something to read, or has
// reached its end or an error. The watch does not own the descriptor.

#include <functional>
#include <memory>

namespace tarvo::dispatch {

class ReadableWatch {
 public:
  // Returns false to stop watching.
  using Handler = std::function<bool()>;

  ReadableWatch() = default;
  ReadableWatch(int fd, Handler handler);
  ~ReadableWatch();
  ReadableWatch(ReadableWatch&&) noexcept;
  ReadableWatch& operator=(ReadableWatch&&) noexcept;
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;

  // Whether the handler may still be called.
  bool active() const;
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::dispatch
