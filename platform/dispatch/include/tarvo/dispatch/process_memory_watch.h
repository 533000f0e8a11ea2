#pragma once
// Keeps a process within a memory bound. A thread of its own samples the process's resident
// anonymous memory (what it keeps in RAM for itself: heaps and script objects, not the libraries
// and shared buffers it maps) and, once that passes the bound, ends the process with SIGKILL
// through a pidfd, so a reused process number is never touched, then reports on the main queue.
// A thread rather than a main-loop timer: a page that allocates gigabytes a second must not run
// far past its bound while the main loop is busy, and the page's own process cannot be trusted to
// stop itself while its script loops.
//
// How often it samples follows how far the process is from its bound: the next sample comes
// before the process could reach the bound growing at kFastestGrowth (or at twice the fastest
// growth seen between two samples, when that is more), never later than kLongestInterval and
// never sooner than kShortestInterval. A process that touches new memory as fast as the kernel
// hands it out is thus sampled before it can reach its bound, and within the last few hundred
// megabytes of it as often as every kShortestInterval; an idle process far below its bound costs
// a few wakes a second.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::dispatch {

class ProcessMemoryWatch {
 public:
  using Exceeded = std::function<void(std::uint64_t usedBytes)>;
  static constexpr std::chrono::milliseconds kShortestInterval{50};
  static constexpr std::chrono::milliseconds kLongestInterval{1000};
  // Bytes a second: twice what one process filled on a 16-core machine with four threads
  // touching fresh pages (a single thread fills about 2 GiB a second).
  static constexpr double kFastestGrowth = 8.0 * 1024 * 1024 * 1024;

  ProcessMemoryWatch();
  // When the process cannot be watched (already gone, no permission) valid() is false and
  // `exceeded` is never called. `exceeded` (may be empty) runs at most once, on the main queue,
  // after the process was sent SIGKILL, and never after cancel() or the watch's end.
  ProcessMemoryWatch(pid_t pid, std::uint64_t boundBytes, Exceeded exceeded = {});
  ~ProcessMemoryWatch();
  ProcessMemoryWatch(ProcessMemoryWatch&&) noexcept;
  ProcessMemoryWatch& operator=(ProcessMemoryWatch&&) noexcept;
  ProcessMemoryWatch(const ProcessMemoryWatch&) = delete;
  ProcessMemoryWatch& operator=(const ProcessMemoryWatch&) = delete;

  bool valid() const { return state_ != nullptr; }
  void cancel();
  // The memory the process used when the watch ended it; known from the moment the signal is
  // sent, so whoever hears of the process's end first can ask.
  std::optional<std::uint64_t> endedUsing() const;
  // The watched process has ended, for whatever reason (false without a process).
  bool processEnded() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The resident anonymous memory of `pid` in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> residentAnonymousBytes(pid_t pid);

// The wait before the next sample of a process using `usedBytes` of its `boundBytes`, its memory
// having grown at `growthBytesPerSecond` between the last two samples (see ProcessMemoryWatch).
std::chrono::milliseconds memorySampleDelay(std::uint64_t usedBytes, std::uint64_t boundBytes,
                                            double growthBytesPerSecond);

// The memory bound of each process that runs page code (web processes, realm processes):
// TARVO_PAGE_MEMORY_MB when it holds a whole number from 64 to 1048576, otherwise a quarter of
// the machine's memory, at most 2048 MB. Read once; a value that cannot be used is said once.
std::uint64_t pageMemoryBoundBytes();
// The bound parsed from a TARVO_PAGE_MEMORY_MB value against the machine's memory, with the
// problem to say when the value is unusable.
struct MemoryBoundChoice {
  std::uint64_t bytes = 0;
  std::optional<std::string> problem;
};
MemoryBoundChoice chooseMemoryBound(const char* setting, std::uint64_t physicalBytes);

}  // namespace tarvo::dispatch
