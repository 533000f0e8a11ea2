#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

TEST(RuntimeServer, RequestPathsStayInsideTheRuntimeFolder) {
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
    const char* expected;  // relative to the root; null for none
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
    if (c.expected) EXPECT_EQ(resolved, canonicalRoot / c.expected) << c.path;
    else EXPECT_TRUE(resolved.empty()) << c.path << " gave " << resolved;
  }
}

namespace {

using namespace std::chrono_literals;

// A blocking loopback client with a read limit, run on a thread of its own while the test's
// thread turns the main context the server lives on.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(const std::string& bytes) { (void)::write(fd_, bytes.data(), bytes.size()); }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

  // The next response as "status body", or "none" when the server sent nothing more.
  std::string response() {
    size_t headerEnd;
    while ((headerEnd = buffered_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return "none";
    const std::string head = buffered_.substr(0, headerEnd);
    size_t length = 0;
    auto lengthAt = head.find("Content-Length: ");
    if (lengthAt != std::string::npos) length = std::stoul(head.substr(lengthAt + 16));
    while (buffered_.size() < headerEnd + 4 + length)
      if (!fill()) return "none";
    std::string answer = head.substr(9, 3) + " " + buffered_.substr(headerEnd + 4, length);
    buffered_.erase(0, headerEnd + 4 + length);
    return answer;
  }

 private:
  bool fill() {
    char chunk[4096];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, size_t(got));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffered_;
};

// Sockets of this process on the server's side of `port` that the client has closed but the
// server has not (CLOSE-WAIT, state 08 in the kernel's table).
size_t closeWaitSockets(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t count = 0;
  char local[64], state[8];
  while (std::getline(table, line)) {
    if (std::sscanf(line.c_str(), "%*s %63s %*s %7s", local, state) != 2) continue;
    const char* colon = std::strchr(local, ':');
    if (colon && std::strtol(colon + 1, nullptr, 16) == port && std::string(state) == "08") ++count;
  }
  return count;
}

// A request as the page sends it, naming the server by its loopback address and port.
std::string get(int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Runs `client` on a thread while the main context turns; answers what it returned.
template <typename Work>
auto whileServing(Work client) {
  auto answer = std::async(std::launch::async, [&client] {
    auto result = client();
    tarvo::dispatch::wakeMainWaiters();  // the main context may have nothing else to wake it
    return result;
  });
  tarvo::dispatch::runMainUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 15s);
  return answer.get();
}

}  // namespace

TEST(RuntimeServer, ConnectionsStayOpenForMoreRequestsAnswerPipelinedOnesInOrderAndCloseWhenTheClientDoes) {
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
      client.send(get(port, path));
      answers.push_back(client.response());
    }
    return answers;
  });
  EXPECT_EQ(kept, (std::vector<std::string>{"200 A", "200 BB", "404 "}));

  // Pipelined: three requests in one write get three answers, in the order asked.
  auto pipelined = whileServing([port] {
    Client client(port);
    client.send(get(port, "/b.txt") + get(port, "/a.txt") + get(port, "/b.txt"));
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(client.response());
    return answers;
  });
  EXPECT_EQ(pipelined, (std::vector<std::string>{"200 BB", "200 A", "200 BB"}));

  // Clients that close, after a request or before any, leave no connection behind (none in
  // CLOSE-WAIT on the server's side).
  EXPECT_TRUE(
      tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 0 && closeWaitSockets(port) == 0; }, 5s));
  auto open = whileServing([port] {
    Client asked(port), silent(port);
    asked.send(get(port, "/a.txt"));
    std::string answer = asked.response();
    return answer;
  });
  EXPECT_EQ(open, "200 A");
  EXPECT_TRUE(
      tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 0 && closeWaitSockets(port) == 0; }, 5s))
      << server.openConnections() << " connections still open, " << closeWaitSockets(port) << " in CLOSE-WAIT";

  // A connection the client keeps stays open between its requests.
  auto idle = std::async(std::launch::async, [port] {
    auto client = std::make_unique<Client>(port);
    client->send(get(port, "/a.txt"));
    client->response();
    return client;
  });
  tarvo::dispatch::runMainUntil([&] { return idle.wait_for(0s) == std::future_status::ready; }, 15s);
  auto client = idle.get();
  EXPECT_EQ(server.openConnections(), 1u);
  EXPECT_EQ(whileServing([&] {
              client->send(get(port, "/b.txt"));
              return client->response();
            }),
            "200 BB")
      << "the second request travels on the kept connection";
  EXPECT_EQ(server.openConnections(), 1u);
}

namespace {

// The most memory this process has held at once, in KiB.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A request of `size` body bytes, sent a mebibyte at a time from one buffer (so the client holds
// no more than that); then the answer, or "none".
std::string postOf(int port, size_t size, const std::string& extraHeaders = "") {
  Client client(port);
  client.send("POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders +
              (extraHeaders.empty() ? "Content-Length: " + std::to_string(size) + "\r\n" : std::string()) + "\r\n");
  const std::string chunk(1u << 20, 'x');
  const bool chunked = !extraHeaders.empty();
  for (size_t sent = 0; sent < size; sent += chunk.size()) {
    std::string piece = chunk;
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      piece = size + chunk + "\r\n";
    }
    if (::send(client.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) != ssize_t(piece.size()))
      break;  // the server answered and closed before the end
  }
  if (chunked) (void)::send(client.fd(), "0\r\n\r\n", 5, MSG_NOSIGNAL);
  return client.response();
}

}  // namespace

// The page only asks with GET and HEAD, which carry no body: a body is refused at its headers
// (413, the connection ends) and none of it is read, whatever its size; the server's memory stays
// where it was while hundreds of mebibytes are sent, with a length given up front or in chunks.
TEST(RuntimeServer, BodiesAreRefusedAtTheirHeadersWithoutBeingRead) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/index.html", "<p>");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  const int port = server.port();

  constexpr size_t large = 256u << 20;
  const long before = peakResidentKiB();
  EXPECT_EQ(whileServing([port] { return postOf(port, large); }), "413 ");
  EXPECT_EQ(whileServing([port] { return postOf(port, large, "Transfer-Encoding: chunked\r\n"); }), "413 ");
  const long grown = peakResidentKiB() - before;
  EXPECT_LT(grown, 32 * 1024) << "the process grew by " << grown << " KiB for bodies of " << (large >> 20) << " MiB";

  EXPECT_EQ(whileServing([port] { return postOf(port, 1000); }), "413 ");
  EXPECT_EQ(whileServing([port] {
              Client client(port);
              client.send("PUT /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
              return client.response();
            }),
            "405 ");
  EXPECT_EQ(whileServing([port] {
              Client client(port);
              client.send(get(port, "/index.html"));
              return client.response();
            }),
            "200 <p>");
}

// With every place taken by connections that send nothing, a new client waits for a place; the
// idle ones are closed once idle, and that frees one for it.
TEST(RuntimeServer, ClientsOverTheCapWaitUntilIdleConnectionsClose) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/a.txt", "A");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  tarvo::net::ListenerLimits limits = tarvo::daemon::RuntimeServer::defaultLimits();
  limits.maxConnections = 2;
  limits.idleTimeout = 300ms;
  std::string error;
  ASSERT_TRUE(server.listen(0, error, limits)) << error;
  const int port = server.port();

  Client idle(port), other(port);
  EXPECT_TRUE(tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 2; }, 5s));
  Client waiting(port);
  auto waited = std::async(std::launch::async, [&waiting, &idle, port] {
    waiting.send(get(port, "/a.txt"));
    std::string answer = waiting.response();
    // The server closed an idle connection before it took this one, so its end of file is
    // already here when the answer is.
    pollfd end{idle.fd(), POLLIN | POLLRDHUP, 0};
    const bool idleClosedFirst = poll(&end, 1, 0) == 1 && (end.revents & (POLLIN | POLLRDHUP | POLLHUP));
    return idleClosedFirst ? answer : answer + " before the idle connection closed";
  });
  EXPECT_EQ(whileServing([&] { return idle.response(); }), "none") << "the idle connection is closed";
  tarvo::dispatch::runMainUntil([&] { return waited.wait_for(0s) == std::future_status::ready; }, 10s);
  ASSERT_EQ(waited.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(waited.get(), "200 A") << "the waiting client gets the freed place";
  waiting.close();
  EXPECT_TRUE(tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 0; }, 5s));

  // A connection that sends nothing is closed after the idle timeout, and the place is free.
  Client silent(port);
  EXPECT_TRUE(tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 1; }, 5s));
  EXPECT_TRUE(tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 0; }, 5s));
  EXPECT_EQ(whileServing([&] { return silent.response(); }), "none") << "closed by the server";
}

// A page of another site can reach the port under a name of its own (its own host name bound to
// 127.0.0.1): only this port's loopback names are answered.
TEST(RuntimeServer, AForeignHostIsRefused) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/index.html", "<p>");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  const int port = server.port();
  const std::string own = std::to_string(port);
  struct Case {
    std::string host;
    const char* answer;
  };
  const Case cases[] = {
      {"evil.example:" + own, "403 "},
      {"evil.example", "403 "},
      {"127.0.0.1", "403 "},
      {"127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1), "403 "},
      {"", "400 "},  // the engine itself refuses a request that names no host
      {"localhost:" + own, "200 <p>"},
      {"127.0.0.1:" + own, "200 <p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        whileServing([&] {
          Client client(port);
          client.send("GET / HTTP/1.1\r\n" + (c.host.empty() ? std::string() : "Host: " + c.host + "\r\n") + "\r\n");
          return client.response();
        }),
        c.answer)
        << c.host;
  }
}

// As many connections as the server takes, each with its headers sent and a body that never
// ends: none holds a place, and a request of the page is answered within a second.
TEST(RuntimeServer, UnfinishedBodiesNeverHoldThePagesPlaces) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/a.txt", "A");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  const int port = server.port();
  std::vector<std::unique_ptr<Client>> held;
  for (size_t i = 0; i < tarvo::daemon::RuntimeServer::maxConnections; ++i) {
    held.push_back(std::make_unique<Client>(port));
    held.back()->send("POST /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Length: 100000\r\n\r\nabc");
  }
  auto started = std::chrono::steady_clock::now();
  auto answer = whileServing([port] {
    Client client(port);
    client.send(get(port, "/a.txt"));
    return client.response();
  });
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer, "200 A");
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (auto& client : held) EXPECT_EQ(whileServing([&] { return client->response(); }), "413 ");
}

// A client that sends fifty requests in one go and then closes its side still gets all fifty
// answers, in order, before the connection ends.
TEST(RuntimeServer, PipelinedRequestsAfterAHalfCloseAreAllAnswered) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/a.txt", "A");
  dir.write("runtime/b.txt", "BB");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  const int port = server.port();
  auto answers = whileServing([port] {
    Client client(port);
    std::string requests;
    for (int i = 0; i < 50; ++i) requests += get(port, i % 2 ? "/b.txt" : "/a.txt");
    client.send(requests);
    ::shutdown(client.fd(), SHUT_WR);
    std::vector<std::string> got;
    for (std::string answer; (answer = client.response()) != "none";) got.push_back(answer);
    return got;
  });
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i % 2 ? "200 BB" : "200 A");
  EXPECT_EQ(answers, expected);
  EXPECT_TRUE(
      tarvo::dispatch::runMainUntil([&] { return server.openConnections() == 0 && closeWaitSockets(port) == 0; }, 5s));
}

// A burst of 2,000 clients at once (each one GET on a connection of its own, closed after the
// answer) is answered in full within the bound: none is dropped or left waiting.
TEST(RuntimeServer, TwoThousandConcurrentGetsAreAllAnswered) {
  tarvo::test::TemporaryHome dir;
  dir.write("runtime/a.txt", "A");
  tarvo::daemon::RuntimeServer server(dir.path / "runtime");
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  const int port = server.port();

  constexpr size_t clients = 2000;
  const auto bound = 60s;
  auto answered = std::async(std::launch::async, [port, bound] {
    struct Pending {
      int fd = -1;
      bool sent = false;
      std::string received;
    };
    std::vector<Pending> pending(clients);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto& p : pending) {
      p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(p.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const std::string request = get(port, "/a.txt");
    size_t complete = 0;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    while (std::chrono::steady_clock::now() < deadline) {
      polls.clear();
      which.clear();
      for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].fd < 0) continue;
        polls.push_back({pending[i].fd, short(pending[i].sent ? POLLIN : POLLOUT), 0});
        which.push_back(i);
      }
      if (polls.empty()) break;
      if (poll(polls.data(), polls.size(), 200) <= 0) continue;
      for (size_t k = 0; k < polls.size(); ++k) {
        Pending& p = pending[which[k]];
        if (!polls[k].revents) continue;
        if (!p.sent) {
          p.sent = ::send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
          if (!p.sent) {
            ::close(p.fd);  // refused or reset: counted as not answered
            p.fd = -1;
          }
          continue;
        }
        char buffer[1024];
        ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
        if (n > 0) p.received.append(buffer, size_t(n));
        bool whole = p.received.find("\r\n\r\nA") != std::string::npos;
        if (whole || n <= 0) {
          complete += whole && p.received.rfind("HTTP/1.1 200", 0) == 0;
          ::close(p.fd);
          p.fd = -1;
        }
      }
    }
    for (auto& p : pending)
      if (p.fd >= 0) ::close(p.fd);
    return complete;
  });
  tarvo::dispatch::runMainUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }, bound + 10s);
  ASSERT_EQ(answered.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answered.get(), clients);
  EXPECT_LE(server.openConnections(), tarvo::daemon::RuntimeServer::maxConnections);
}
