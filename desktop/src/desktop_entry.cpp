#include "tarvo/desktop/desktop_entry.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "js/EngineMainThread.h"
#include "realm_process_main.h"
#include "tarvo/desktop/capture_lock.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/gpu/vulkan_driver.h"
#include "tarvo/media/video_writer.h"

namespace tarvo {

int desktopMain(int argc, char** argv)
{
    // Both processes: before any thread starts; the realm process inherits what is chosen here.
    gpu::useProjectVulkanDriver();
    // Both processes: before the first script context of either.
    js::makeThisTheEngineMainThread();
    if (argc >= 2 && std::string_view(argv[1]) == "--realm-process")
        return realmProcessMain();

    auto options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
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
    setDesktopOptions(std::move(options));
    if (desktopOptions().capture) {
        if (auto error = ensureRuntimeFolder())
            std::fprintf(stderr, "[host] runtime folder %s: %s\n", runtimeFolder().c_str(), error->c_str());
        acquireCaptureLock(captureLockPath()); // held until the process ends, so capture runs take turns
    }
    return runDesktopProcess(desktopOptions());
}

} // namespace tarvo
