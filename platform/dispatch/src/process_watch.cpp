#include "tarvo/dispatch/process_watch.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "main_source.h"

namespace tarvo::dispatch {

bool ProcessExit::exited() const { return reaped && WIFEXITED(status); }

int ProcessExit::exitCode() const { return WEXITSTATUS(status); }

bool ProcessExit::signaled() const { return reaped && WIFSIGNALED(status); }

int ProcessExit::signal() const { return WTERMSIG(status); }

struct ProcessWatch::State {
  ~State() {
    source.reset();
    if (pidfd >= 0) close(pidfd);
  }
  pid_t pid = 0;
  int pidfd = -1;
  bool reap = true;
  Handler handler;
  std::mutex mutex;
  detail::MainSource source;
};

namespace {

// Turns the child's siginfo back into the status word waitpid would have given.
int waitStatusOf(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return info.si_status & 0x7f;
  }
}

ProcessExit collect(const ProcessWatch::State& state) {
  ProcessExit exit;
  exit.pid = state.pid;
  if (!state.reap) return exit;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state.pidfd), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid != 0) {
    exit.reaped = true;
    exit.status = waitStatusOf(info);
  }
  return exit;
}

}  // namespace

ProcessWatch::ProcessWatch(pid_t pid, Handler handler, bool reap) {
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
  if (fd < 0) {
    error_ = errno;
    return;
  }
  auto state = std::make_shared<State>();
  state->pid = pid;
  state->pidfd = fd;
  state->reap = reap;
  state->handler = std::move(handler);
  std::lock_guard lock(state->mutex);
  // The callback holds the state, so a handler that drops this watch stays valid; the
  // hold ends when the source goes (after the one report, or on cancel).
  state->source = detail::attachFdSource(fd, G_IO_IN, [state] {
    auto exit = collect(*state);
    state->handler(exit);
    return false;
  });
  state_ = std::move(state);
}

ProcessWatch::~ProcessWatch() { cancel(); }

ProcessWatch::ProcessWatch(ProcessWatch&&) noexcept = default;

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
    error_ = other.error_;
  }
  return *this;
}

bool ProcessWatch::valid() const { return state_ != nullptr; }

int ProcessWatch::error() const { return error_; }

void ProcessWatch::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->source.reset();
  }
  state_.reset();
}

}  // namespace tarvo::dispatch
