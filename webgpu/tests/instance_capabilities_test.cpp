// Dawn's instance descriptor carries a capabilities struct. If the header's layout were
// wrong, Dawn would read timedWaitAnyEnable from the wrong place and timed waits would not
// follow the flag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dawn_session.h"

namespace tarvo::webgpu_test {
namespace {

TEST(InstanceCapabilities, LibraryReportsTimedWaitSupport) {
  WGPUInstanceCapabilities capabilities = WGPU_INSTANCE_CAPABILITIES_INIT;
  capabilities.timedWaitAnyEnable = WGPU_FALSE;
  capabilities.timedWaitAnyMaxCount = 12345;  // must be overwritten
  ASSERT_EQ(wgpuGetInstanceCapabilities(&capabilities), WGPUStatus_Success);
  EXPECT_TRUE(capabilities.timedWaitAnyEnable);
  EXPECT_GE(capabilities.timedWaitAnyMaxCount, 1u);
  EXPECT_NE(capabilities.timedWaitAnyMaxCount, 12345u);
}

// A timed wait succeeds only on an instance created with timedWaitAnyEnable.
TEST(InstanceCapabilities, TimedWaitsFollowTheDescriptorFlag) {
  struct Case {
    bool enable;
    WGPUWaitStatus expected;
  };
  for (const Case& c : {Case{true, WGPUWaitStatus_Success}, Case{false, WGPUWaitStatus_Error}}) {
    SCOPED_TRACE(c.enable ? "enabled" : "disabled");
    Instance instance = createInstance(c.enable);
    ASSERT_TRUE(instance);

    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.featureLevel = WGPUFeatureLevel_Core;
    options.backendType = WGPUBackendType_Null;  // cheap; only the wait is under test
    WGPUAdapter adapter = nullptr;
    WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.userdata1 = &adapter;
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* out, void*) {
      if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(out) = a;
    };
    WGPUFutureWaitInfo wait{};
    wait.future = wgpuInstanceRequestAdapter(instance.get(), &options, callback);

    EXPECT_EQ(wgpuInstanceWaitAny(instance.get(), 1, &wait, 5'000'000'000ull), c.expected);
    if (!c.enable) {
      // A zero timeout is always allowed, so the request still completes and nothing leaks.
      for (int polls = 0; !wait.completed && polls < 5000; ++polls) {
        ASSERT_NE(wgpuInstanceWaitAny(instance.get(), 1, &wait, 0), WGPUWaitStatus_Error);
        if (!wait.completed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_TRUE(wait.completed);
    EXPECT_NE(adapter, nullptr);
    if (adapter) wgpuAdapterRelease(adapter);
  }
}

}  // namespace
}  // namespace tarvo::webgpu_test
