#pragma once
// Serves the runtime page folder over HTTP on 127.0.0.1 only.

#include <filesystem>
#include <memory>
#include <string>

typedef struct _SoupServer SoupServer;

namespace tarvo::daemon {

class RuntimeServer {
public:
    explicit RuntimeServer(std::filesystem::path root);
    ~RuntimeServer();
    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). False with `error` set on failure.
    bool listen(int port, std::string& error);
    int port() const;

private:
    std::filesystem::path root_;
    SoupServer* server_ = nullptr;
};

// The file under `root` that a request path names, or empty when it names nothing there
// (escapes the root, is hidden, or does not exist). "/" and folders give their index.html.
std::filesystem::path resolveRequestPath(const std::filesystem::path& root, const std::string& requestPath);

} // namespace tarvo::daemon
