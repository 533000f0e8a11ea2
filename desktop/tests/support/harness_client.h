// A client of the program's loopback harness for tests: one connection a request, its JSON
// reply read until the server closes. Requests carry the user's harness secret, which the
// program keeps in its runtime folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

namespace tarvo::test {

struct HttpReply {
  int status = 0;
  std::string body;
  nlohmann::json object() const { return nlohmann::json::parse(body, nullptr, false); }
};

// A connected, unsent request; `finish` reads its reply until the server closes.
class Request {
 public:
  Request(int port, const std::string& head, const std::string& body) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    send(head + body);
  }

  void send(const std::string& text) {
    for (std::size_t sent = 0; fd_ >= 0 && sent < text.size();) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
  }
  ~Request() {
    if (fd_ >= 0) close(fd_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::optional<HttpReply> finish(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (fd_ < 0) return std::nullopt;
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      text.append(buffer, std::size_t(n));
    }
    HttpReply reply;
    std::smatch status;
    if (!std::regex_search(text, status, std::regex("^HTTP/1\\.1 (\\d+)"))) return std::nullopt;
    reply.status = std::stoi(status[1]);
    auto blank = text.find("\r\n\r\n");
    reply.body = blank == std::string::npos ? "" : text.substr(blank + 4);
    return reply;
  }

 private:
  int fd_ = -1;
};

// Where a client reaches one program's harness: its port and the owner's secret.
struct HarnessAddress {
  int port = 0;
  std::string secret;
};

// The secret the program keeps in `runtimeFolder` (empty when there is none).
inline std::string harnessSecretIn(const std::filesystem::path& runtimeFolder) {
  std::ifstream file(runtimeFolder / "harness-secret");
  std::string secret;
  std::getline(file, secret);
  return secret;
}

// The header line that carries the secret.
inline std::string authorization(const std::string& secret) { return "Authorization: Bearer " + secret + "\r\n"; }

// A request head without the secret, as any local user could send it.
inline std::string head(int port, const std::string& target, std::size_t length, const std::string& extra = "",
                        const std::string& method = "POST") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// A request head with the owner's secret.
inline std::string head(const HarnessAddress& harness, const std::string& target, std::size_t length,
                        const std::string& extra = "", const std::string& method = "POST") {
  return head(harness.port, target, length, authorization(harness.secret) + extra, method);
}

// The reply object of one request (null when there was no parsable reply).
inline nlohmann::json call(const HarnessAddress& harness, const std::string& target,
                           const nlohmann::json& body = nlohmann::json::object(), const std::string& extra = "") {
  std::string text = body.dump();
  Request request(harness.port, head(harness, target, text.size(), extra), text);
  auto reply = request.finish();
  return reply && reply->status == 200 ? reply->object() : nlohmann::json();
}

}  // namespace tarvo::test
