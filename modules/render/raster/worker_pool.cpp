#include "worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarvo::raster {

int rasterThreadCount(unsigned cores, const char* cap) {
  const int all = int(std::clamp(cores, 1u, 64u));
  if (!cap || !*cap) return all;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(cap, &end, 10);
  if (errno || *end || n < 1) {
    std::fprintf(stderr, "[raster] TARVO_RASTER_THREADS=\"%s\" is not a thread count; using %d\n", cap, all);
    return all;
  }
  return int(std::min<long>(n, all));
}

WorkerPool::WorkerPool(int threads) {
  threads = std::clamp(threads, 1, 64);
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::drain(int worker) {
  for (;;) {
    int index;
    {
      std::lock_guard lock(mutex_);
      if (next_ >= count_) return;
      index = next_++;
    }
    (*task_)(index, worker);
    std::lock_guard lock(mutex_);
    if (++finished_ == count_) done_.notify_all();
  }
}

void WorkerPool::workerLoop(int worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (seats_ == 0) continue;
      --seats_;
    }
    drain(worker);
  }
}

void WorkerPool::run(int count, const std::function<void(int, int)>& task, int threads) {
  if (count <= 0) return;
  int limit = threads > 0 ? threads : threadCount();
  if (cap_ > 0) limit = std::min(limit, cap_);
  const int helpers = std::min(limit - 1, int(workers_.size()));
  if (helpers == 0) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  // The calling thread starts alone: work that is done within kInlineSpan costs less than
  // waking the workers and joining them. Past it, the rest is shared out, going by what the
  // tasks done so far took: it stays here when what is left would take no longer than
  // another span, and wakes only as many workers as there are spans of work left.
  const auto start = std::chrono::steady_clock::now();
  int first = 0;
  std::chrono::steady_clock::duration left{};
  while (first < count) {
    task(first++, 0);
    if (first == count) break;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent <= kInlineSpan) continue;
    left = spent / first * (count - first);
    if (left > kInlineSpan) break;
  }
  if (first == count) return;
  const int woken = int(std::min<int64_t>(helpers, left / kInlineSpan));
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = first;
    finished_ = first;
    seats_ = woken;
    ++generation_;
  }
  if (woken == int(workers_.size())) wake_.notify_all();
  else
    for (int i = 0; i < woken; ++i) wake_.notify_one();
  drain(0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ == count_; });
  task_ = nullptr;
  count_ = 0;
  seats_ = 0;
}

}  // namespace tarvo::raster
