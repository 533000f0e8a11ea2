#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "tarvo/dispatch/process_memory_watch.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A child that takes `total` bytes of memory it touches, 8 MiB every few milliseconds, then stays
// for `stay` and exits 0. Only mmap and memset after fork: other threads may hold malloc's lock.
pid_t childTaking(std::uint64_t total, std::chrono::milliseconds stay) {
  pid_t pid = fork();
  if (pid == 0) {
    constexpr std::size_t step = 8 * MiB;
    for (std::uint64_t taken = 0; taken < total; taken += step) {
      void* block = mmap(nullptr, step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) _exit(2);
      std::memset(block, 0x5a, step);
      usleep(2000);
    }
    usleep(static_cast<useconds_t>(stay.count() * 1000));
    _exit(0);
  }
  return pid;
}

std::optional<int> waitStatus(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? std::optional(status) : std::nullopt;
}

}  // namespace

TEST(ProcessMemoryWatch, EndsAProcessThatPassesItsBoundAndSaysWhatItUsed) {
  // Without the watch the child stops at 1 GiB by itself and the test fails on its exit status.
  pid_t pid = childTaking(1024 * MiB, 0ms);
  ASSERT_GT(pid, 0);
  std::optional<std::uint64_t> reported;
  ProcessMemoryWatch watch(pid, 96 * MiB, [&](std::uint64_t used) { reported = used; });
  ASSERT_TRUE(watch.valid());
  runMainUntil([&] { return reported.has_value(); }, 20s);
  auto status = waitStatus(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  ASSERT_TRUE(reported) << "no report on the main queue";
  EXPECT_GT(*reported, 96 * MiB);
  EXPECT_LT(*reported, 1024 * MiB) << "ended long after it passed its bound";
  EXPECT_EQ(watch.endedUsing(), reported) << "whoever hears of the end first can ask why";
}

TEST(ProcessMemoryWatch, LeavesAProcessWithinItsBoundAlone) {
  pid_t pid = childTaking(32 * MiB, 300ms);
  ASSERT_GT(pid, 0);
  bool reported = false;
  ProcessMemoryWatch watch(pid, 256 * MiB, [&](std::uint64_t) { reported = true; });
  ASSERT_TRUE(watch.valid());
  auto status = waitStatus(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  runMainUntil([] { return false; }, 0ms);  // a report already posted would run here
  EXPECT_FALSE(reported);
  EXPECT_EQ(watch.endedUsing(), std::nullopt);
}

TEST(ProcessMemoryWatch, AProcessThatIsGoneCannotBeWatched) {
  pid_t pid = childTaking(0, 0ms);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitStatus(pid));
  ProcessMemoryWatch watch(pid, 64 * MiB, [](std::uint64_t) { FAIL() << "a reused number is never watched"; });
  EXPECT_FALSE(watch.valid());
  EXPECT_FALSE(ProcessMemoryWatch(0, 64 * MiB).valid());
}

TEST(ProcessMemoryWatch, ACancelledWatchNeitherEndsNorReports) {
  pid_t pid = childTaking(512 * MiB, 0ms);
  ASSERT_GT(pid, 0);
  bool reported = false;
  ProcessMemoryWatch watch(pid, 16 * MiB, [&](std::uint64_t) { reported = true; });
  watch.cancel();  // before the child could have taken 16 MiB
  auto status = waitStatus(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  runMainUntil([] { return false; }, 0ms);
  EXPECT_FALSE(reported);
}

TEST(ProcessMemoryWatch, TheBoundComesFromTheSettingOrTheMachinesMemory) {
  struct Case {
    const char* setting;
    std::uint64_t physical;
    std::uint64_t boundMiB;
    bool problem;
  };
  const Case cases[] = {
      {nullptr, 24 * 1024 * MiB, 2048, false},  // a quarter of the memory, at most 2048 MB
      {nullptr, 2048 * MiB, 512, false},        {nullptr, 128 * MiB, 64, false},  // never below 64 MB
      {"300", 24 * 1024 * MiB, 300, false},     {"64", 1024 * MiB, 64, false},
      {"1048576", 1024 * MiB, 1048576, false},  {"63", 24 * 1024 * MiB, 2048, true},
      {"1048577", 24 * 1024 * MiB, 2048, true}, {"", 24 * 1024 * MiB, 2048, true},
      {"300MB", 24 * 1024 * MiB, 2048, true},   {"-300", 24 * 1024 * MiB, 2048, true},
      {" 300", 24 * 1024 * MiB, 2048, true},    {"18446744073709551617", 24 * 1024 * MiB, 2048, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    auto choice = chooseMemoryBound(c.setting, c.physical);
    EXPECT_EQ(choice.bytes, c.boundMiB * MiB);
    EXPECT_EQ(choice.problem.has_value(), c.problem);
    if (choice.problem) EXPECT_NE(choice.problem->find("TARVO_PAGE_MEMORY_MB"), std::string::npos) << *choice.problem;
  }
}

TEST(ProcessMemoryWatch, SamplesSoonerTheNearerTheBoundAndTheFasterTheGrowth) {
  constexpr double GiB = 1024.0 * MiB;
  struct Case {
    const char* what;
    std::uint64_t used, bound;
    double growth;  // bytes a second between the last two samples
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      // 1948 MiB to go at the fastest growth assumed: sampled before it could get there.
      {"far below, still", 100 * MiB, 2048 * MiB, 0, 237ms},
      {"far below, growing slower than assumed", 100 * MiB, 2048 * MiB, 3 * GiB, 237ms},
      {"far below, growing faster than assumed", 100 * MiB, 2048 * MiB, 16 * GiB, 59ms},
      {"near the bound", 2000 * MiB, 2048 * MiB, 0, ProcessMemoryWatch::kShortestInterval},
      {"at the bound", 2048 * MiB, 2048 * MiB, 0, ProcessMemoryWatch::kShortestInterval},
      {"past the bound", 4096 * MiB, 2048 * MiB, 0, ProcessMemoryWatch::kShortestInterval},
      {"a bound out of reach", 100 * MiB, 1048576 * MiB, 0, ProcessMemoryWatch::kLongestInterval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto wait = memorySampleDelay(c.used, c.bound, c.growth);
    EXPECT_EQ(wait, c.wait);
    // Whatever the wait, memory growing at the rate it is measured against cannot pass the bound
    // before the next sample unless it is already within one shortest interval of it.
    const double reach =
        std::max(ProcessMemoryWatch::kFastestGrowth, 2 * c.growth) * std::chrono::duration<double>(wait).count();
    if (wait > ProcessMemoryWatch::kShortestInterval) EXPECT_LE(double(c.used) + reach, double(c.bound));
  }
}

TEST(ProcessMemoryWatch, ReadsWhatTheProcessHoldsForItself) {
  pid_t pid = childTaking(64 * MiB, 2000ms);
  ASSERT_GT(pid, 0);
  std::optional<std::uint64_t> used;
  for (int i = 0; i < 200 && !(used && *used >= 64 * MiB); ++i) {
    std::this_thread::sleep_for(10ms);
    used = residentAnonymousBytes(pid);
  }
  kill(pid, SIGKILL);
  waitStatus(pid);
  ASSERT_TRUE(used);
  EXPECT_GE(*used, 64 * MiB);
  EXPECT_LT(*used, 128 * MiB);
  EXPECT_EQ(residentAnonymousBytes(pid), std::nullopt) << "a process that is gone has nothing to read";
}
