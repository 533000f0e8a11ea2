#pragma once
// Serves the runtime page folder over HTTP on 127.0.0.1 only. The HTTP engine accepts and keeps
// the connections (kept alive between requests, pipelined requests answered in order); the
// server watches each one from its first request, so that it can close those the client has
// closed (the engine would leave them open in CLOSE-WAIT) and keep at most `maxConnections`
// open, closing the longest unused one first and any unused for `idleTimeout`.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tarvo::daemon {

class RuntimeServer {
public:
    explicit RuntimeServer(std::filesystem::path root);
    ~RuntimeServer();
    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    static constexpr size_t maxConnections = 32;
    static constexpr std::chrono::seconds idleTimeout {30};

    // Listens on 127.0.0.1:port (0 picks a free port). False with `error` set on failure.
    bool listen(int port, std::string& error);
    int port() const { return port_; }
    // Client connections open now.
    size_t openConnections() const { return connections_.size(); }

private:
    struct Connection {
        GSocket* socket = nullptr; // a reference of ours; the engine keeps its own
        guint hangUpWatch = 0;
        std::chrono::steady_clock::time_point lastUsed;
    };
    void watch(GSocket* socket);
    static gboolean hungUp(gint fd, GIOCondition condition, gpointer self);
    static void requestEvent(SoupServer*, SoupServerMessage* message, gpointer self);
    void close(int fd);
    void sweep();

    std::filesystem::path root_;
    SoupServer* server_ = nullptr;
    guint sweepTimer_ = 0;
    int port_ = 0;
    std::map<int, Connection> connections_; // by socket descriptor
};

// The file under `root` that a request path names, or empty when it names nothing there
// (escapes the root, is hidden, or does not exist). "/" and folders give their index.html.
std::filesystem::path resolveRequestPath(const std::filesystem::path& root, const std::string& requestPath);

} // namespace tarvo::daemon
