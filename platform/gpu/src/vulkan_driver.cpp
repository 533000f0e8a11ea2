/*
 * Picks the Vulkan driver file through environment variables, keeping a driver already named there
 * and otherwise naming the project's own if it is a regular file.
 */
#include "tarvo/gpu/vulkan_driver.h"

#include <cstdlib>
#include <sys/stat.h>

namespace tarvo::gpu {
namespace {

// stat follows links, so a link to a regular file counts as one.
bool isFile(const char* path) {
  struct stat info {};
  return path && path[0] && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

const char* namedDriver() {
  for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return value;
  }
  return nullptr;
}

}  // namespace

std::string useProjectVulkanDriver() {
  if (const char* named = namedDriver()) return named;
  const char* project = TARVO_PROJECT_VULKAN_ICD;
  if (!isFile(project)) return {};
  ::setenv("VK_ICD_FILENAMES", project, 0);
  return project;
}

}  // namespace tarvo::gpu
