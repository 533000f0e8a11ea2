#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <glib.h>

#include "runtime_server.h"
#include "tarvo/dispatch/queue.h"
#include "test_home.h"

using tarvo::daemon::resolveRequestPath;
namespace fs = std::filesystem;

TEST(RuntimeServer, RequestPathsStayInsideTheRuntimeFolder)
{
    tarvo::test::TemporaryHome dir;
    auto root = dir.path / "runtime";
    dir.write("runtime/index.html", "<p>");
    dir.write("runtime/js/app.js", "1");
    dir.write("runtime/.hidden", "x");
    dir.write("secret.txt", "no");
    fs::create_symlink(dir.path / "secret.txt", root / "escape.txt");
    auto canonicalRoot = fs::canonical(root);

    struct Case {
        const char* path;
        const char* expected; // relative to the root; null for none
    };
    const Case cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/js/app.js", "js/app.js"},
        {"/js", nullptr},
        {"/js/../index.html", nullptr},
        {"/../secret.txt", nullptr},
        {"/.hidden", nullptr},
        {"/escape.txt", nullptr},
        {"/missing.html", nullptr},
        {"relative", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto resolved = resolveRequestPath(root, c.path);
        if (c.expected)
            EXPECT_EQ(resolved, canonicalRoot / c.expected) << c.path;
        else
            EXPECT_TRUE(resolved.empty()) << c.path << " gave " << resolved;
    }
}

namespace {

using namespace std::chrono_literals;

// A blocking loopback client with a read limit, run on a thread of its own while the test's
// thread turns the main context the server lives on.
class Client {
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit {3, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) { (void)::write(fd_, bytes.data(), bytes.size()); }
    void close()
    {
        ::close(fd_);
        fd_ = -1;
    }

    // The next response as "status body", or "none" when the server sent nothing more.
    std::string response()
    {
        size_t headerEnd;
        while ((headerEnd = buffered_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return "none";
        const std::string head = buffered_.substr(0, headerEnd);
        size_t length = 0;
        auto lengthAt = head.find("Content-Length: ");
        if (lengthAt != std::string::npos)
            length = std::stoul(head.substr(lengthAt + 16));
        while (buffered_.size() < headerEnd + 4 + length)
            if (!fill())
                return "none";
        std::string answer = head.substr(9, 3) + " " + buffered_.substr(headerEnd + 4, length);
        buffered_.erase(0, headerEnd + 4 + length);
        return answer;
    }

private:
    bool fill()
    {
        char chunk[4096];
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffered_.append(chunk, size_t(got));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buffered_;
};

// Sockets of this process on the server's side of `port` that the client has closed but the
// server has not (CLOSE-WAIT, state 08 in the kernel's table).
size_t closeWaitSockets(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    size_t count = 0;
    char local[64], state[8];
    while (std::getline(table, line)) {
        if (std::sscanf(line.c_str(), "%*s %63s %*s %7s", local, state) != 2)
            continue;
        const char* colon = std::strchr(local, ':');
        if (colon && std::strtol(colon + 1, nullptr, 16) == port && std::string(state) == "08")
            ++count;
    }
    return count;
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Runs `client` on a thread while the main context turns; answers what it returned.
template <typename Work>
auto whileServing(Work client)
{
    auto answer = std::async(std::launch::async, client);
    tarvo::dispatch::runMainUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 15s);
    return answer.get();
}

} // namespace

TEST(RuntimeServer, ConnectionsStayOpenForMoreRequestsAnswerPipelinedOnesInOrderAndCloseWhenTheClientDoes)
{
    tarvo::test::TemporaryHome dir;
    dir.write("runtime/a.txt", "A");
    dir.write("runtime/b.txt", "BB");
    tarvo::daemon::RuntimeServer server(dir.path / "runtime");
    std::string error;
    ASSERT_TRUE(server.listen(0, error)) << error;
    const int port = server.port();

    // Kept alive: a second and a third request on one connection are answered.
    auto kept = whileServing([port] {
        Client client(port);
        std::vector<std::string> answers;
        for (const char* path : {"/a.txt", "/b.txt", "/missing"}) {
            client.send(get(path));
            answers.push_back(client.response());
        }
        return answers;
    });
    EXPECT_EQ(kept, (std::vector<std::string> {"200 A", "200 BB", "404 "}));

    // Pipelined: three requests in one write get three answers, in the order asked.
    auto pipelined = whileServing([port] {
        Client client(port);
        client.send(get("/b.txt") + get("/a.txt") + get("/b.txt"));
        std::vector<std::string> answers;
        for (int i = 0; i < 3; ++i)
            answers.push_back(client.response());
        return answers;
    });
    EXPECT_EQ(pipelined, (std::vector<std::string> {"200 BB", "200 A", "200 BB"}));

    // Clients that close, after a request or before any, leave no connection behind (none in
    // CLOSE-WAIT on the server's side).
    EXPECT_TRUE(tarvo::dispatch::runMainUntil(
        [&] { return server.openConnections() == 0 && closeWaitSockets(port) == 0; }, 5s));
    auto open = whileServing([port] {
        Client asked(port), silent(port);
        asked.send(get("/a.txt"));
        std::string answer = asked.response();
        return answer;
    });
    EXPECT_EQ(open, "200 A");
    EXPECT_TRUE(tarvo::dispatch::runMainUntil(
        [&] { return server.openConnections() == 0 && closeWaitSockets(port) == 0; }, 5s))
        << server.openConnections() << " connections still open, " << closeWaitSockets(port) << " in CLOSE-WAIT";

    // A connection the client keeps stays open between its requests.
    auto idle = std::async(std::launch::async, [port] {
        auto client = std::make_unique<Client>(port);
        client->send(get("/a.txt"));
        client->response();
        return client;
    });
    tarvo::dispatch::runMainUntil([&] { return idle.wait_for(0s) == std::future_status::ready; }, 15s);
    auto client = idle.get();
    tarvo::dispatch::runMainUntil([] { return false; }, 200ms);
    EXPECT_EQ(server.openConnections(), 1u);
    EXPECT_EQ(whileServing([&] {
        client->send(get("/b.txt"));
        return client->response();
    }),
        "200 BB");
}
