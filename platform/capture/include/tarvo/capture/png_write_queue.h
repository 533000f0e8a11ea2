#pragma once
// PNG files written in order on a serial queue of their own, with a bound on how many pictures
// wait: pictures are large (a 780×1688 frame is 5 MB), and a producer faster than the encoder
// would otherwise fill memory. A full queue refuses more; the producer asks to hear when a slot
// frees and waits for that (without blocking the main loop).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarvo/capture/pixel_image.h"

namespace tarvo::capture {

class PNGWriteQueue {
 public:
  using Written = std::function<void(std::optional<std::string> error)>;

  PNGWriteQueue(std::string label, std::size_t capacity);
  ~PNGWriteQueue();  // runs the queued writes, then ends its thread
  PNGWriteQueue(const PNGWriteQueue&) = delete;
  PNGWriteQueue& operator=(const PNGWriteQueue&) = delete;

  // Queues the write unless the queue is full (then answers false and keeps nothing).
  // `written` runs on the queue's thread with the error text or none.
  bool write(PixelImage image, std::filesystem::path path, Written written);
  bool full() const;
  std::size_t waiting() const;  // queued and being written
  // `then` runs on the main queue once the queue is not full (on the next turn when it is not now).
  void whenNotFull(std::function<void()> then);
  // Blocks until every queued write has run.
  void drain();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::capture
