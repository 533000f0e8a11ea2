/*
 * Kills a process whose anonymous resident memory passes a bound, then reports how much it held. A
 * watch opens a pidfd and the process's statm file, and its sampling thread loops over them: is
 * the process alive, how much does it use, how long until the next look. Past the bound that
 * thread sends SIGKILL and posts the handler to the main queue, where the shared `live` flag
 * decides whether it still runs. The bound itself can come from chooseMemoryBound, which weighs
 * physical memory against an environment setting.
 */
#include "tarvo/dispatch/process_memory_watch.h"

#include <fcntl.h>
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
#include <mutex>
#include <string_view>
#include <thread>

#include "tarvo/dispatch/queue.h"

namespace tarvo::dispatch {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSmallestBoundMiB = 64;
constexpr std::uint64_t kLargestBoundMiB = 1024 * 1024;
// Caps only the default; an explicit setting may go up to kLargestBoundMiB, which is 1 TiB.
constexpr std::uint64_t kLargestDefaultMiB = 2048;

bool ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;  // readable once the process ended; an error counts as gone
}

int openStatm(pid_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
  return open(path, O_RDONLY | O_CLOEXEC);
}

// statm: size, resident, shared (file-backed and shared memory) ... in pages. What is resident
// and not shared is the process's own anonymous memory.
std::optional<std::uint64_t> anonymousBytesFrom(int statm) {
  char text[128];
  // Reading at offset 0 each time gives fresh figures from the same open descriptor.
  const ssize_t length = pread(statm, text, sizeof text - 1, 0);
  if (length <= 0) return std::nullopt;
  const char* at = text;
  const char* end = text + length;
  std::uint64_t fields[3] = {};
  for (std::uint64_t& field : fields) {
    while (at < end && *at == ' ') ++at;
    // Parsing stops at the first non-digit, so `next` is the space the following round skips.
    // "5000 1200 300" gives 1200 - 300 = 900 pages, or 3686400 bytes with 4096-byte pages.
    auto [next, error] = std::from_chars(at, end, field);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  const std::uint64_t resident = fields[1], shared = fields[2];
  // The fields are unsigned, so a shared count above the resident one must become 0 rather than
  // wrap to a huge use that would get the process killed.
  return (resident > shared ? resident - shared : 0) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

// What the sampling thread and the main queue share: the handler stays on the main thread, and
// `live` says whether it may still be called.
struct Report {
  std::atomic<bool> live{true};
  ProcessMemoryWatch::Exceeded exceeded;
};

struct ProcessMemoryWatch::State {
  // Clearing `live` first silences a report already waiting in the main queue. The descriptors
  // close only after the join, because the sampler polls and reads them until it returns.
  ~State() {
    report->live = false;
    sampler.request_stop();
    wake.notify_all();
    if (sampler.joinable()) sampler.join();
    if (statm >= 0) close(statm);
    close(pidfd);
  }

  // Runs on the sampler thread until a stop request, the end of the process or the kill. The mutex
  // serves only the timed wait; it does not guard the other fields.
  void sample(std::stop_token stop) {
    std::unique_lock lock(mutex);
    std::optional<std::uint64_t> last;
    auto lastAt = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      if (ended(pidfd)) return;
      auto used = statm >= 0 ? anonymousBytesFrom(statm) : std::nullopt;
      const auto at = std::chrono::steady_clock::now();
      if (used && *used > bound) {
        // Stored before the signal, so whoever sees the process end by this kill can already read
        // the figure from endedUsing().
        killedUsing = *used;
        // Through the pidfd: the number may belong to another process by now, this may not.
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        // The lambda owns a share of the report, so the handler stays alive even if it destroys
        // the watch. The exchange lets it run at most once.
        mainQueue().async([report = report, bytes = *used] {
          if (report->live.exchange(false) && report->exceeded) report->exceeded(bytes);
        });
        return;
      }
      double growth = 0;
      const double seconds = std::chrono::duration<double>(at - lastAt).count();
      // Only a rise between two good samples counts: 100 MiB to 150 MiB in half a second is 100
      // MiB/s. A first, failed or shrinking sample leaves growth at 0.
      if (used && last && *used > *last && seconds > 0) growth = double(*used - *last) / seconds;
      last = used;
      lastAt = at;
      // A failed reading counts as being at the bound, so the next try comes after the shortest
      // interval. The predicate is always false: only the timeout or a stop request ends the wait.
      wake.wait_for(lock, stop, memorySampleDelay(used.value_or(bound), bound, growth), [] { return false; });
    }
  }

  pid_t pid = 0;
  int pidfd = -1;
  int statm = -1;  // the process's /proc statm, opened once: it names that process for good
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
  // With no pidfd the watch stays empty: endedUsing() gives nothing and processEnded() gives
  // false.
  if (fd < 0) return;
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = fd;
  // Opened after the pidfd: had the number been taken by another process in between, the pidfd
  // would already say the watched one is gone and nothing is read.
  state->statm = openStatm(pid);
  state->bound = boundBytes;
  state->report->exceeded = std::move(exceeded);
  // Started last, since the thread reads the fields at once. The raw pointer holds because State
  // joins the thread before it goes, and moving the watch does not move the State.
  state->sampler = std::jthread([raw = state.get()](std::stop_token stop) { raw->sample(stop); });
  state_ = std::move(state);
}

ProcessMemoryWatch::ProcessMemoryWatch() = default;
ProcessMemoryWatch::~ProcessMemoryWatch() = default;
ProcessMemoryWatch::ProcessMemoryWatch(ProcessMemoryWatch&&) noexcept = default;
ProcessMemoryWatch& ProcessMemoryWatch::operator=(ProcessMemoryWatch&&) noexcept = default;

// Waits for the sampler to finish and forgets any recorded kill, so endedUsing() is empty
// afterwards.
void ProcessMemoryWatch::cancel() { state_.reset(); }

std::optional<std::uint64_t> ProcessMemoryWatch::endedUsing() const {
  // Zero can stand for "not killed" because a kill needs a use above the bound, hence at least 1
  // byte.
  std::uint64_t used = state_ ? state_->killedUsing.load() : 0;
  return used ? std::optional(used) : std::nullopt;
}

bool ProcessMemoryWatch::processEnded() const { return state_ && ended(state_->pidfd); }

std::optional<std::uint64_t> residentAnonymousBytes(pid_t pid) {
  const int statm = openStatm(pid);
  if (statm < 0) return std::nullopt;
  auto bytes = anonymousBytesFrom(statm);
  close(statm);
  return bytes;
}

// Estimates when the bound could be reached, assuming twice the measured growth and never less
// than kFastestGrowth. With 500 MiB left and 1000 MiB/s measured, doubled to 2000 (if that is
// above kFastestGrowth), the estimate is 0.25 s before clamping.
std::chrono::milliseconds memorySampleDelay(std::uint64_t usedBytes, std::uint64_t boundBytes,
                                            double growthBytesPerSecond) {
  using Watch = ProcessMemoryWatch;
  // Also keeps the unsigned subtraction below from wrapping.
  if (usedBytes >= boundBytes) return Watch::kShortestInterval;
  const double growth = std::max(Watch::kFastestGrowth, 2 * growthBytesPerSecond);
  const double seconds = double(boundBytes - usedBytes) / growth;
  // Limited while still a double, so a huge estimate cannot overflow the integer conversion.
  const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(
      std::min(seconds, std::chrono::duration<double>(Watch::kLongestInterval).count()) * 1000));
  return std::clamp(wait, Watch::kShortestInterval, Watch::kLongestInterval);
}

MemoryBoundChoice chooseMemoryBound(const char* setting, std::uint64_t physicalBytes) {
  MemoryBoundChoice choice;
  // A quarter of physical memory within the limits: 4 GiB gives 1024 MiB, 16 GiB is capped at 2048
  // and 128 MiB is raised to 64.
  choice.bytes = std::clamp(physicalBytes / 4 / kMiB, kSmallestBoundMiB, kLargestDefaultMiB) * kMiB;
  if (!setting) return choice;
  std::string_view text(setting);
  std::uint64_t mib = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  // The number must fill the whole text and lie in range: "512" passes, "512MB" and "32" do not
  // and leave the default in place with a problem text.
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
  // Worked out on the first call only, so later changes to the environment have no effect and a
  // bad setting is printed once.
  static const std::uint64_t bound = [] {
    auto physical = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGESIZE));
    auto choice = chooseMemoryBound(std::getenv("TARVO_PAGE_MEMORY_MB"), physical);
    if (choice.problem) std::fprintf(stderr, "[host] %s\n", choice.problem->c_str());
    return choice.bytes;
  }();
  return bound;
}

}  // namespace tarvo::dispatch
