#include "tarvo/product/crash_log.h"

#include "tarvo/desktop/desktop_home.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace tarvo {

void appendCrashLog(const std::string& message)
{
    auto path = desktopHomePath(crashLogFileName);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);

    std::string line = std::string(stamp) + " " + message + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace tarvo
