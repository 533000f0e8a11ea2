#include "tarvo/desktop/desktop_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "js/EngineMainThread.h"
#include "realm_process_main.h"
#include "tarvo/desktop/capture_lock.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/gpu/vulkan_driver.h"
#include "tarvo/media/video_writer.h"

namespace tarvo {
namespace {

bool hasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Without a GPU (no render node) GTK's default GL renderer runs on a software GL and takes
// about twice the CPU of its cairo renderer for the same frames: choose cairo there, unless
// the user chose a renderer. Set before GTK starts, and inherited by the realm processes.
void preferCairoWithoutGpu() {
  if (std::getenv("GSK_RENDERER") || hasRenderNode()) return;
  setenv("GSK_RENDERER", "cairo", 0);
}

// Without a GPU the engine paints pages with Skia's GL backend on worker threads, over Mesa's
// software GL, whose driver faulted on those threads now and then: a grid of fifty pages lost a
// web process in about half its runs. Skia's CPU painting had no such faults, and on such a
// machine it drew about half again as many frames a second as the default, for about a quarter
// less CPU a frame. Set before the first web process starts (they inherit it), unless the user
// chose how the engine paints.
void preferEngineCpuPaintingWithoutGpu() {
  for (const char* chosen : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_GPU_PAINTING_THREADS"})
    if (std::getenv(chosen)) return;
  if (hasRenderNode()) return;
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

int desktopMain(int argc, char** argv) {
  // Both processes: before any thread starts; the realm process inherits what is chosen here.
  gpu::useProjectVulkanDriver();
  // Both processes: before the first script context of either.
  js::makeThisTheEngineMainThread();
  preferCairoWithoutGpu();
  preferEngineCpuPaintingWithoutGpu();
  if (argc >= 2 && std::string_view(argv[1]) == "--realm-process") return realmProcessMain();

  auto options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help) {
    std::fputs(commandLineHelp().c_str(), stdout);
    return 0;
  }
  auto check = validateCommandLine(options);
  if (!check.ok) {
    std::fputs(check.message.c_str(), stderr);
    return check.exitStatus;
  }
  if (options.video && options.capture && !media::videoContainer(*options.video)) {
    std::fprintf(stderr, "[host] video: cannot write %s: a movie file name ends in .mov or .mp4\n",
                 options.video->c_str());
    return 2;
  }
  if (auto error = ensureUserHomeDirectory()) {
    std::fprintf(stderr, "[host] home folder %s cannot be made (%s); the web engine cannot start without it\n",
                 userHomeDirectory().c_str(), error->c_str());
    return 1;
  }
  setDesktopOptions(std::move(options));
  if (desktopOptions().capture) {
    if (auto error = ensureRuntimeFolder())
      std::fprintf(stderr, "[host] runtime folder %s: %s\n", runtimeFolder().c_str(), error->c_str());
    acquireCaptureLock(captureLockPath());  // held until the process ends, so capture runs take turns
  }
  return runDesktopProcess(desktopOptions());
}

}  // namespace tarvo
