// A display-synchronised callback source for the script: ticks of the overlay's frame
// clock, coalesced so that at most one call is outstanding; a late script sees the
// latest tick only. Created paused; closes with its environment.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <node_api.h>

typedef struct _GtkWidget GtkWidget;

namespace tarvo::nodehost {

class NodeFrameLink final : public std::enable_shared_from_this<NodeFrameLink> {
 public:
  // Main thread: ticks come from `widget`'s frame clock.
  static std::shared_ptr<NodeFrameLink> create(GtkWidget* widget);
  ~NodeFrameLink();

  // Node thread, once: the function each tick calls.
  void setCall(napi_threadsafe_function call);
  // Main thread: one display frame at media time `now` (seconds).
  void tick(double now);
  // Node thread: the queued call arrived; the delay since the latest tick, in ms.
  double delivered(double now);
  // Any thread.
  void run(bool running);
  void close();

 private:
  NodeFrameLink() = default;
  void stopTicks();

  std::mutex lock_;
  napi_threadsafe_function call_ = nullptr;  // under lock_
  std::atomic<bool> waiting_{false};
  std::atomic<double> began_{0};
  // Main thread.
  GtkWidget* widget_ = nullptr;  // weak
  unsigned tickId_ = 0;
  bool running_ = false;
};

// Seconds on the clock frame ticks and delays are measured with.
double mediaTime();

}  // namespace tarvo::nodehost
