#pragma once
// One running desktop process per home directory takes the URLs of later launches, as a second
// `open` of a URL reaches the running application: the running process listens on a Unix socket
// in the home directory, and a later launch with a URL hands its URL over and ends.
// Protocol: the launch writes one URL per line and closes its writing side; the running process
// answers "ok\n" once it has taken them.

#include "app/GObjectPtr.h"

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The socket of the home directory's running process: desktop/instance.sock in the home.
std::filesystem::path instanceSocketPath();

// Hands the URLs to the process listening on `socket`; answers whether it took them.
bool handOverToRunningInstance(const std::filesystem::path& socket, const std::vector<std::string>& urls);

// Listens for later launches on the main context; each launch's URLs go to `opened`.
class InstanceListener {
public:
    using Opened = std::function<void(std::vector<std::string> urls)>;

    // None when another process listens already, or the socket cannot be made (the reason goes
    // to standard error).
    static std::optional<InstanceListener> listen(const std::filesystem::path& socket, Opened opened);

    InstanceListener(InstanceListener&& other) noexcept;
    InstanceListener& operator=(InstanceListener&&) = delete;
    InstanceListener(const InstanceListener&) = delete;
    ~InstanceListener();

private:
    InstanceListener(app::GObjectPtr<GSocketService> service, std::filesystem::path socket, Opened opened);
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    app::GObjectPtr<GSocketService> service_;
    std::filesystem::path socket_;
    std::shared_ptr<Opened> opened_; // stays in place when the listener moves; reads in flight hold it weakly
};

} // namespace tarvo
