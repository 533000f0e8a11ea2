/*
 * Starts programs with posix_spawn, collects what they write through a pipe, and waits for
 * processes to end. The constructor prepares descriptors, arguments and environment, then keeps
 * only the pipe's read end. Both reading methods append to text_ through readChunk, so output seen
 * once stays there for later calls. Nothing reads in the background: a program that fills the pipe
 * is held up until the test reads again.
 */
#include "spawned_program.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarvo::test {

using namespace std::chrono_literals;

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the kernel pick a free one; getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // The pid is no child of this process or was already reaped, so a second call after a
    // successful one ends here.
    if (done < 0) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

Program::Program(const std::string& path, std::vector<std::string> arguments, std::vector<std::string> environment,
                 bool withStandardOutput) {
  int errors[2];
  // Close-on-exec keeps the pipe out of other programs the test starts; a stray copy of the write
  // end would hold back the end of the output. The copies made by dup2 lack the flag and survive.
  EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  if (withStandardOutput) posix_spawn_file_actions_adddup2(&actions, errors[1], STDOUT_FILENO);
  arguments.insert(arguments.begin(), path);
  std::vector<char*> argv;
  // The pointers are taken after the insert, since that moves the strings.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> named;  // "NAME=" of each variable the caller sets or leaves out
  // "HOME=/x" and a bare "HOME" both give "HOME="; the "=" keeps a longer name such as "HOMEPAGE"
  // from matching.
  for (const auto& variable : environment) named.push_back(variable.substr(0, variable.find('=')) + "=");
  std::erase_if(environment, [](const std::string& variable) { return variable.find('=') == std::string::npos; });
  for (char** e = environ; *e; ++e) {
    std::string_view inherited(*e);
    bool replaced =
        std::any_of(named.begin(), named.end(), [&](const std::string& name) { return inherited.starts_with(name); });
    if (!replaced && !inherited.starts_with("TARVO_") && !inherited.starts_with("TM_SESSION"))
      environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held its write end, reading would never reach the end of the output.
  close(errors[1]);
  output_ = errors[0];
}

Program::~Program() {
  // Only a process that is still ours and still running is killed: a reaped pid may
  // already belong to someone else.
  if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(output_);
}

const std::string& Program::readUntil(const std::string& needle, std::chrono::milliseconds timeout) {
  // The whole text is searched each time, so a needle split over two reads is found, and one
  // already read returns at once. On a timeout the text comes back without it.
  for (auto deadline = std::chrono::steady_clock::now() + timeout; text_.find(needle) == std::string::npos;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{output_, POLLIN, 0};
    if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0 || !readChunk()) break;
  }
  return text_;
}

const std::string& Program::readAvailable() {
  pollfd p{output_, POLLIN, 0};
  // A closed pipe also counts as ready; readChunk then gives false and ends the loop.
  while (poll(&p, 1, 0) > 0 && readChunk()) {
  }
  return text_;
}

bool Program::readChunk() {
  char buffer[4096];
  ssize_t n = read(output_, buffer, sizeof buffer);
  if (n <= 0) return false;
  text_.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace tarvo::test
