#pragma once
// Dawn's worker tasks on the shared dispatch pool: one group per task, so an event concerns
// exactly its own task. Include only from files built without RTTI.

#include "dawn_platform_abi.h"

#include <tarvo/dispatch/queue.h>

#include <memory>

namespace tarvo::webgpu {

// Submits callback(userdata) to the global queue in `group`. Defined in a file built with RTTI,
// so the task object it makes carries type information like every other task.
void runInGroup(dispatch::Group& group, void (*callback)(void*), void* userdata);

class GcdWaitableEvent final : public dawn::platform::WaitableEvent {
 public:
  GcdWaitableEvent();
  ~GcdWaitableEvent() override;
  void Wait() override;
  bool IsComplete() override;
  dispatch::Group& group() { return *group_; }

 private:
  // Destroying the event drops only this reference; a task still running finishes on its own.
  std::unique_ptr<dispatch::Group> group_;
};

class GcdWorkerTaskPool final : public dawn::platform::WorkerTaskPool {
 public:
  ~GcdWorkerTaskPool() override = default;
  std::unique_ptr<dawn::platform::WaitableEvent> PostWorkerTask(dawn::platform::PostWorkerTaskCallback callback,
                                                                void* userdata) override;
};

}  // namespace tarvo::webgpu
