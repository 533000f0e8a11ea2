/*
 * Runs PNG writes one by one on a serial queue, with a mutex-guarded count bounding how many are
 * pending. A write takes its slot before it is queued and gives it back after the file and its
 * callback are done, which wakes drain and sends stored waiters to the main queue.
 */
#include "tarvo/capture/png_write_queue.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tarvo/capture/png_file.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::capture {

struct PNGWriteQueue::State {
  explicit State(std::string label, std::size_t capacity)
      : queue(std::move(label)), capacity(capacity > 0 ? capacity : 1) {}
  dispatch::SerialQueue queue;
  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable drained;
  std::size_t waiting = 0;
  std::vector<std::function<void()>> notFull;
};

PNGWriteQueue::PNGWriteQueue(std::string label, std::size_t capacity)
    : state_(std::make_shared<State>(std::move(label), capacity)) {}

PNGWriteQueue::~PNGWriteQueue() { drain(); }

bool PNGWriteQueue::write(PixelImage image, std::filesystem::path path, Written written) {
  {
    // Test and increment share one lock, so two producers cannot both take the last slot.
    std::lock_guard lock(state_->mutex);
    if (state_->waiting >= state_->capacity) return false;
    ++state_->waiting;
  }
  auto state = state_;
  state_->queue.async([state, image = std::move(image), path = std::move(path), written = std::move(written)] {
    auto error = writePNGFile(path, image);
    if (written) written(std::move(error));
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(state->mutex);
      --state->waiting;
      // One freed slot wakes every waiter, so a woken producer must still expect write to refuse.
      wake.swap(state->notFull);
      state->drained.notify_all();
    }
    for (auto& then : wake) dispatch::mainQueue().async(std::move(then));
  });
  return true;
}

bool PNGWriteQueue::full() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting >= state_->capacity;
}

std::size_t PNGWriteQueue::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

void PNGWriteQueue::whenNotFull(std::function<void()> then) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiting >= state_->capacity) {
      state_->notFull.push_back(std::move(then));
      return;
    }
  }
  dispatch::mainQueue().async(std::move(then));
}

void PNGWriteQueue::drain() {
  std::unique_lock lock(state_->mutex);
  // Calling this from a written callback would never return, because that write still holds its
  // slot.
  state_->drained.wait(lock, [this] { return state_->waiting == 0; });
}

}  // namespace tarvo::capture
