#pragma once
// Reports on the main context when a process ends (pidfd). For a child of this process
// the watch reaps it and reports its wait status.

#include <sys/types.h>

#include <functional>
#include <memory>

namespace tarvo::dispatch {

struct ProcessExit {
  pid_t pid = 0;
  bool reaped = false;  // false: not our child, or reaped elsewhere; status unknown
  int status = 0;       // waitpid-style status when reaped

  bool exited() const;
  int exitCode() const;  // when exited()
  bool signaled() const;
  int signal() const;  // when signaled()
};

class ProcessWatch {
 public:
  using Handler = std::function<void(const ProcessExit&)>;

  ProcessWatch() = default;
  // When the process cannot be watched (gone and reaped already, no permission),
  // valid() is false, error() holds errno and the handler is never called.
  ProcessWatch(pid_t pid, Handler handler, bool reap = true);
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&&) noexcept;
  ProcessWatch& operator=(ProcessWatch&&) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool valid() const;
  int error() const;
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  int error_ = 0;
};

}  // namespace tarvo::dispatch
