// Which Vulkan driver a program started without help from its environment ends up with.
#include "tarvo/gpu/vulkan_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class VulkanDriverEnvironment : public ::testing::Test {
 protected:
  // Both variables are cleared before each test, so a driver named in the developer's shell can't
  // decide the result.
  void SetUp() override {
    ::unsetenv("VK_ICD_FILENAMES");
    ::unsetenv("VK_DRIVER_FILES");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(VulkanDriverEnvironment, ProjectDriverIsNamedWhenTheEnvironmentNamesNone) {
  EXPECT_EQ(tarvo::gpu::useProjectVulkanDriver(), TARVO_PROJECT_VULKAN_ICD);
  const char* named = std::getenv("VK_ICD_FILENAMES");
  // This has to be an ASSERT, because building a std::string from a null pointer on the next line
  // would be undefined.
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::string(named), TARVO_PROJECT_VULKAN_ICD);
}

TEST_F(VulkanDriverEnvironment, DriverNamedByTheEnvironmentIsKept) {
  struct Case {
    const char* variable;
    const char* value;
  };
  for (Case c : {Case{"VK_ICD_FILENAMES", "/elsewhere/icd.json"}, Case{"VK_DRIVER_FILES", "/other/driver.json"}}) {
    // The cases share one process environment. Without this reset, VK_ICD_FILENAMES from the first
    // case would still be set in the second and fail its null check.
    SetUp();
    ::setenv(c.variable, c.value, 1);
    EXPECT_EQ(tarvo::gpu::useProjectVulkanDriver(), c.value) << c.variable;
    EXPECT_STREQ(std::getenv(c.variable), c.value);
    if (std::string(c.variable) == "VK_DRIVER_FILES") EXPECT_EQ(std::getenv("VK_ICD_FILENAMES"), nullptr);
  }
}

}  // namespace
