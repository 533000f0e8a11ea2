// The Vulkan driver that Dawn runs on: the lavapipe build that tools/setup unpacks.
#pragma once

#include <string>

namespace tarvo::gpu {

// Points the Vulkan loader at the project's lavapipe driver when the environment names no
// driver of its own (VK_ICD_FILENAMES or VK_DRIVER_FILES) and the driver file exists. Returns
// the driver file the loader will use, or an empty text when it is left to the system. Call it
// before the first Vulkan instance is made, and before other threads read the environment.
std::string useProjectVulkanDriver();

}  // namespace tarvo::gpu
