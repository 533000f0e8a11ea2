#include "daemon_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarvo::daemon {

bool writeDaemonState(const std::filesystem::path& file, const DaemonState& state)
{
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    nlohmann::json record = {
        {"schema", 1},
        {"pid", getpid()},
        {"heartbeatAt", now.count()},
        {"runtimePort", state.runtimePort},
        {"activeRuntimeDir", state.activeRuntimeDir},
        {"bootstrapping", state.bootstrapping},
        {"bridgePort", state.bridgePort},
    };
    std::string text = record.dump(2) + "\n";

    auto temporary = file;
    temporary += ".tmp-" + std::to_string(getpid());
    unlink(temporary.c_str()); // a leftover of an earlier run with the same pid
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void removeDaemonStateIfOurs(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto record = nlohmann::json::parse(text.str(), nullptr, false);
    if (record.is_object() && record.value("pid", 0) == getpid())
        unlink(file.c_str());
}

} // namespace tarvo::daemon
