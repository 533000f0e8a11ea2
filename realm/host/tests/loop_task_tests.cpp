// The run loop's queued task: small callables live inside it, larger ones on the heap; either
// way one live callable runs and is destroyed once, however often the queue moves it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "realm/host/loop_task.h"

namespace tarvo::realm::testing {
namespace {

// Where the callable was when it ran, and how many copies of it are alive.
struct Probe {
  const void* ranAt = nullptr;
  int runs = 0;
  int alive = 0;
};

template <size_t Padding>
struct Counted {
  explicit Counted(Probe& p) : probe(&p) { ++probe->alive; }
  Counted(Counted&& other) noexcept : probe(other.probe), padding(other.padding) { ++probe->alive; }
  Counted(const Counted&) = delete;
  ~Counted() { --probe->alive; }
  void operator()() {
    probe->ranAt = this;
    ++probe->runs;
  }
  Probe* probe;
  std::array<char, Padding> padding{};
};

bool inside(const void* address, const LoopTask& task) {
  auto* begin = reinterpret_cast<const char*>(&task);
  auto* at = static_cast<const char*>(address);
  return at >= begin && at < begin + sizeof task;
}

TEST(LoopTask, ASmallCallableLivesInsideTheTaskALargeOneOnTheHeap) {
  Probe small, large;
  LoopTask inlineTask{Counted<64>(small)};
  LoopTask heapTask{Counted<LoopTask::kInlineBytes>(large)};
  inlineTask();
  heapTask();
  EXPECT_TRUE(inside(small.ranAt, inlineTask));
  EXPECT_FALSE(inside(large.ranAt, heapTask));
  EXPECT_EQ(small.runs, 1);
  EXPECT_EQ(large.runs, 1);
}

// A queue that grows moves its tasks; each still runs once, and reset destroys it there and then.
template <size_t Padding>
void checkMovedAlong() {
  Probe probe;
  std::vector<LoopTask> queue;
  for (int i = 0; i < 100; ++i) queue.emplace_back(Counted<Padding>(probe));
  EXPECT_EQ(probe.alive, 100);
  LoopTask taken = std::move(queue.front());
  EXPECT_FALSE(queue.front());
  EXPECT_EQ(probe.alive, 100);
  taken();
  taken.reset();
  EXPECT_EQ(probe.alive, 99);
  for (LoopTask& task : queue) task();
  EXPECT_EQ(probe.runs, 100);  // the moved-from one ran nothing
  queue.clear();
  EXPECT_EQ(probe.alive, 0);
}

TEST(LoopTask, MovedAlongAGrowingQueueEachRunsOnceAndIsDestroyedOnce) {
  checkMovedAlong<8>();
  checkMovedAlong<LoopTask::kInlineBytes>();
}

}  // namespace
}  // namespace tarvo::realm::testing
