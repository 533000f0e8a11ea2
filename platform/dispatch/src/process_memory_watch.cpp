#include "tarvo/dispatch/process_memory_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSmallestBoundMiB = 64;
constexpr std::uint64_t kLargestBoundMiB = 1024 * 1024;
constexpr std::uint64_t kLargestDefaultMiB = 2048;

bool ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;  // readable once the process ended; an error counts as gone
}

}  // namespace

// What the sampling thread and the main queue share: the handler stays on the main thread, and
// `live` says whether it may still be called.
struct Report {
  std::atomic<bool> live{true};
  ProcessMemoryWatch::Exceeded exceeded;
};

struct ProcessMemoryWatch::State {
  ~State() {
    report->live = false;
    sampler.request_stop();
    wake.notify_all();
    if (sampler.joinable()) sampler.join();
    close(pidfd);
  }

  void sample(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (ended(pidfd)) return;
      auto used = residentAnonymousBytes(pid);
      if (used && *used > bound) {
        killedUsing = *used;
        // Through the pidfd: the number may belong to another process by now, this may not.
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        mainQueue().async([report = report, bytes = *used] {
          if (report->live.exchange(false) && report->exceeded) report->exceeded(bytes);
        });
        return;
      }
      wake.wait_for(lock, stop, kSampleInterval, [] { return false; });
    }
  }

  pid_t pid = 0;
  int pidfd = -1;
  std::uint64_t bound = 0;
  std::atomic<std::uint64_t> killedUsing{0};
  std::shared_ptr<Report> report = std::make_shared<Report>();
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread sampler;
};

ProcessMemoryWatch::ProcessMemoryWatch(pid_t pid, std::uint64_t boundBytes, Exceeded exceeded) {
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  int fd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (fd < 0) return;
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = fd;
  state->bound = boundBytes;
  state->report->exceeded = std::move(exceeded);
  state->sampler = std::jthread([raw = state.get()](std::stop_token stop) { raw->sample(stop); });
  state_ = std::move(state);
}

ProcessMemoryWatch::ProcessMemoryWatch() = default;
ProcessMemoryWatch::~ProcessMemoryWatch() = default;
ProcessMemoryWatch::ProcessMemoryWatch(ProcessMemoryWatch&&) noexcept = default;
ProcessMemoryWatch& ProcessMemoryWatch::operator=(ProcessMemoryWatch&&) noexcept = default;

void ProcessMemoryWatch::cancel() { state_.reset(); }

std::optional<std::uint64_t> ProcessMemoryWatch::endedUsing() const {
  std::uint64_t used = state_ ? state_->killedUsing.load() : 0;
  return used ? std::optional(used) : std::nullopt;
}

bool ProcessMemoryWatch::processEnded() const { return state_ && ended(state_->pidfd); }

std::optional<std::uint64_t> residentAnonymousBytes(pid_t pid) {
  // statm: size, resident, shared (file-backed and shared memory) ... in pages. What is
  // resident and not shared is the process's own anonymous memory.
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
  std::ifstream statm(path);
  std::uint64_t size = 0, resident = 0, shared = 0;
  if (!(statm >> size >> resident >> shared)) return std::nullopt;
  return (resident > shared ? resident - shared : 0) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

MemoryBoundChoice chooseMemoryBound(const char* setting, std::uint64_t physicalBytes) {
  MemoryBoundChoice choice;
  choice.bytes = std::clamp(physicalBytes / 4 / kMiB, kSmallestBoundMiB, kLargestDefaultMiB) * kMiB;
  if (!setting) return choice;
  std::string_view text(setting);
  std::uint64_t mib = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && mib >= kSmallestBoundMiB &&
      mib <= kLargestBoundMiB) {
    choice.bytes = mib * kMiB;
    return choice;
  }
  choice.problem = "TARVO_PAGE_MEMORY_MB=" + std::string(text) + " is not a whole number of MB from " +
                   std::to_string(kSmallestBoundMiB) + " to " + std::to_string(kLargestBoundMiB) +
                   "; page processes keep " + std::to_string(choice.bytes / kMiB) + " MB each";
  return choice;
}

std::uint64_t pageMemoryBoundBytes() {
  static const std::uint64_t bound = [] {
    auto physical = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGESIZE));
    auto choice = chooseMemoryBound(std::getenv("TARVO_PAGE_MEMORY_MB"), physical);
    if (choice.problem) std::fprintf(stderr, "[host] %s\n", choice.problem->c_str());
    return choice.bytes;
  }();
  return bound;
}

}  // namespace tarvo::dispatch
