#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::raster {

// The threads a device's pool gets: every core the machine has (cores), or fewer when cap
// (the "TARVO_RASTER_THREADS" setting, may be null) names a smaller positive count. A cap
// that is not a count is reported on standard error and ignored.
int rasterThreadCount(unsigned cores, const char* cap);

// A fixed set of threads that run numbered tasks; the calling thread works too.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threadCount() const { return int(workers_.size()) + 1; }
  // Runs task(index, worker) for index 0…count-1 and returns when all are done;
  // worker is in 0…threadCount()-1 and no two concurrent calls share one. The calling
  // thread runs tasks in order on its own until kInlineSpan has passed and what is left
  // would take longer than another span at the pace so far; then a worker is woken for each
  // span left, up to threads - 1 (all when threads is 0), and with threads 1 the calling
  // thread runs them all.
  static constexpr std::chrono::microseconds kInlineSpan{50};
  void run(int count, const std::function<void(int index, int worker)>& task, int threads = 0);

  // While a Cap lives, no run of the pool uses more than its threads (at least 1), whatever
  // the run asks: for callers that hand the pool to code making its own runs. Caps nest (the
  // narrowest holds). Made and ended on the thread that calls run.
  class Cap {
   public:
    Cap(WorkerPool& pool, int threads) : pool_(pool), outer_(pool.cap_) {
      const int own = threads > 1 ? threads : 1;
      pool.cap_ = outer_ > 0 && outer_ < own ? outer_ : own;
    }
    ~Cap() { pool_.cap_ = outer_; }
    Cap(const Cap&) = delete;
    Cap& operator=(const Cap&) = delete;

   private:
    WorkerPool& pool_;
    int outer_;
  };

 private:
  void workerLoop(int worker);
  void drain(int worker);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* task_ = nullptr;
  int count_ = 0;
  int next_ = 0;
  int finished_ = 0;
  int seats_ = 0;  // workers still to join the current run
  uint64_t generation_ = 0;
  bool stopping_ = false;
  int cap_ = 0;  // the live Cap's threads; 0 without one
};

}  // namespace tarvo::raster
