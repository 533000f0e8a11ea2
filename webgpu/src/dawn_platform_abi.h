#pragma once
// Dawn's platform interface as libwebgpu_wrapper.so exports it. The package ships no header for
// it, so the classes are declared here in Dawn's virtual-slot order. Dawn has no
// type information for them: every file that includes this one is built without RTTI.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <memory>

namespace dawn::platform {

enum class TraceCategory { General, Validation, Recording, GPUWork };
enum class Features { kWebGPUUseDXC, kWebGPUUseTintIR, kWebGPUUseVulkanMemoryModel };

class CachingInterface;

class WaitableEvent {
 public:
  WaitableEvent() = default;
  virtual ~WaitableEvent() = default;
  virtual void Wait() = 0;
  virtual bool IsComplete() = 0;
};

using PostWorkerTaskCallback = void (*)(void* userdata);

class WorkerTaskPool {
 public:
  WorkerTaskPool() = default;
  virtual ~WorkerTaskPool() = default;
  virtual std::unique_ptr<WaitableEvent> PostWorkerTask(PostWorkerTaskCallback callback, void* userdata) = 0;
};

class Platform {
 public:
  Platform();
  virtual ~Platform();
  virtual const unsigned char* GetTraceCategoryEnabledFlag(TraceCategory category);
  virtual double MonotonicallyIncreasingTime();
  virtual uint64_t AddTraceEvent(char phase, const unsigned char* categoryGroupEnabled, const char* name, uint64_t id,
                                 double timestamp, int numArgs, const char** argNames, const unsigned char* argTypes,
                                 const uint64_t* argValues, unsigned char flags);
  virtual void HistogramCustomCounts(const char* name, int sample, int min, int max, int bucketCount);
  virtual void HistogramCustomCountsHPC(const char* name, int sample, int min, int max, int bucketCount);
  virtual void HistogramEnumeration(const char* name, int sample, int boundaryValue);
  virtual void HistogramSparse(const char* name, int sample);
  virtual void HistogramBoolean(const char* name, bool sample);
  virtual std::unique_ptr<CachingInterface> GetCachingInterface();
  virtual std::unique_ptr<WorkerTaskPool> CreateWorkerTaskPool();
  virtual bool IsFeatureEnabled(Features feature);
};

}  // namespace dawn::platform

namespace dawn::native {

// Chained into the instance descriptor (sType DawnInstanceDescriptor). Dawn's constructor
// fills the defaults; the layout below is Dawn's (72 bytes).
struct DawnInstanceDescriptor {
  DawnInstanceDescriptor();
  WGPUChainedStruct* nextInChain;
  uint32_t sType;
  uint32_t additionalRuntimeSearchPathsCount;
  const char* const* additionalRuntimeSearchPaths;
  dawn::platform::Platform* platform;
  uint32_t backendValidationLevel;
  bool beginCaptureOnStartup;
  WGPULoggingCallbackInfo loggingCallbackInfo;
};
static_assert(sizeof(DawnInstanceDescriptor) == 72);
static_assert(offsetof(DawnInstanceDescriptor, platform) == 0x18);
static_assert(offsetof(DawnInstanceDescriptor, loggingCallbackInfo) == 0x28);

}  // namespace dawn::native

namespace tarvo::webgpu {

// The worker pool and its events, visible for tests.
class GcdWaitableEvent;
class GcdWorkerTaskPool;

}  // namespace tarvo::webgpu
