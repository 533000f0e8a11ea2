// Without a usable Vulkan driver Dawn offers only its Null backend; scripts get no adapter and the
// log says why, instead of a device that computes nothing.
#include "test_realm.h"

#include <gtest/gtest.h>

namespace tarvo::webgpu_test {
namespace {

TEST(WebGpuWithoutVulkan, RequestAdapterResolvesNull) {
  TestRealm realm;
  ::testing::internal::CaptureStderr();
  const std::string result =
      realm.run("navigator.gpu.requestAdapter().then(a => { globalThis.result = a; globalThis.done = true; });");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "null");
  EXPECT_NE(log.find("[webgpu] no Vulkan adapter"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvo::webgpu_test
