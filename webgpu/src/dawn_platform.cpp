// Built without RTTI: Dawn exports no type information for the platform classes.
#include "tarvo/webgpu/dawn_platform.h"

#include "dawn_platform_abi.h"
#include "gcd_worker_pool.h"

#include <tarvo/dispatch/queue.h>

#include <chrono>
#include <mutex>

namespace tarvo::webgpu {

GcdWaitableEvent::GcdWaitableEvent() : group_(std::make_unique<dispatch::Group>()) {}
GcdWaitableEvent::~GcdWaitableEvent() = default;

void GcdWaitableEvent::Wait() { group_->wait(); }

bool GcdWaitableEvent::IsComplete() { return group_->wait(std::chrono::milliseconds(0)); }

std::unique_ptr<dawn::platform::WaitableEvent> GcdWorkerTaskPool::PostWorkerTask(
    dawn::platform::PostWorkerTaskCallback callback, void* userdata) {
  auto event = std::make_unique<GcdWaitableEvent>();
  runInGroup(event->group(), callback, userdata);
  return event;
}

namespace {

// Dawn's own behaviour everywhere except where its worker tasks run.
class DawnPlatformForGcd final : public dawn::platform::Platform {
 public:
  ~DawnPlatformForGcd() override = default;
  std::unique_ptr<dawn::platform::WorkerTaskPool> CreateWorkerTaskPool() override {
    return std::make_unique<GcdWorkerTaskPool>();
  }
};

}  // namespace

dawn::platform::Platform* dawnPlatform() {
  static std::once_flag once;
  static DawnPlatformForGcd* platform = nullptr;
  // Never destroyed: Dawn instances on other threads may outlive any static destructor order.
  std::call_once(once, [] { platform = std::make_unique<DawnPlatformForGcd>().release(); });
  return platform;
}

InstanceHandle createDawnInstance() {
  dawn::native::DawnInstanceDescriptor dawnDescriptor;
  dawnDescriptor.platform = dawnPlatform();

  WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
  descriptor.nextInChain = reinterpret_cast<WGPUChainedStruct*>(&dawnDescriptor);
  // This library takes the instance features as capabilities; timed waits are the one asked for.
  descriptor.capabilities.timedWaitAnyEnable = true;
  descriptor.capabilities.timedWaitAnyMaxCount = 64;
  return InstanceHandle::adopt(wgpuCreateInstance(&descriptor));
}

}  // namespace tarvo::webgpu
