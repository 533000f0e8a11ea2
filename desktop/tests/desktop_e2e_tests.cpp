// Starts the built tarvo-desktop with a temporary TARVO_HOME and no daemon running: it must
// launch the daemon stand-in and report the runtime page URL, and the daemon must end when
// the desktop process ends.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_home.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

int freeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string httpGet(int port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    close(fd);
    return response;
}

// A process started by the test, killed and reaped when the test ends however it ends.
struct Started {
    pid_t pid = -1;
    int output = -1; // the read end of its standard error
    ~Started()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }
};

void startProgram(Started& started, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
    const std::string& program = TARVO_DESKTOP_PROGRAM)
{
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    std::vector<std::string> strings = arguments;
    strings.insert(strings.begin(), program);
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TARVO_"))
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    started.output = errors[0];
}

// Reads standard error until a line contains `needle` or the time runs out.
std::string readUntil(int fd, const std::string& needle, std::chrono::milliseconds timeout)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[1024];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

} // namespace

static void runDesktopUntil(int ending);

TEST(DesktopProgram, StartsTheDaemonAndTheDaemonEndsWithTheDesktop)
{
    // The daemon outlives its parent for a moment: adopt it so it can be reaped and checked.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // An orderly end, and a crash that leaves no chance to clean up.
    for (int ending : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(ending));
        runDesktopUntil(ending);
    }
}

static void runDesktopUntil(int ending)
{
    tarvo::test::TemporaryHome home;
    int port = freeLoopbackPort();

    Started desktop;
    startProgram(desktop, {}, {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port)});
    std::string expected = "[host] runtime page http://127.0.0.1:" + std::to_string(port) + "\n";
    auto output = readUntil(desktop.output, expected, 20s);
    ASSERT_NE(output.find(expected), std::string::npos) << output;

    std::ifstream stateFile(home.path / "daemon.json");
    std::stringstream text;
    text << stateFile.rdbuf();
    auto state = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(state.is_object()) << text.str();
    Started daemon;
    daemon.pid = state["pid"].get<pid_t>();
    EXPECT_NE(daemon.pid, desktop.pid);
    EXPECT_EQ(state["schema"], 1);
    EXPECT_EQ(state["runtimePort"], port);
    EXPECT_EQ(state["bootstrapping"], false);
    EXPECT_TRUE(state["activeRuntimeDir"].get<std::string>().ends_with("share/tarvo/runtime"));
    EXPECT_EQ(kill(daemon.pid, 0), 0);

    auto page = httpGet(port, "/");
    EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>Tarvo runtime</title>"), std::string::npos);
    EXPECT_NE(httpGet(port, "/../daemon.json").find("404"), std::string::npos);

    ASSERT_EQ(kill(desktop.pid, ending), 0);
    auto desktopStatus = waitForExit(desktop.pid, 10s);
    ASSERT_TRUE(desktopStatus);
    if (ending == SIGTERM)
        EXPECT_TRUE(WIFEXITED(*desktopStatus) && WEXITSTATUS(*desktopStatus) == 0);

    auto daemonStatus = waitForExit(daemon.pid, 10s);
    ASSERT_TRUE(daemonStatus) << "the daemon must end when the desktop process ends";
    EXPECT_TRUE(WIFEXITED(*daemonStatus) && WEXITSTATUS(*daemonStatus) == 0);
    EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
}

TEST(DesktopProgram, InvalidCommandLinesExitWithStatusTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    };
    const Case cases[] = {
        {{"--profile", "my work"}, "[host] invalid launch URL or profile\n", 2},
        {{"--url=ftp://a.test"}, "[host] invalid launch URL or profile\n", 2},
    };
    tarvo::test::TemporaryHome home;
    for (const auto& c : cases) {
        Started program;
        startProgram(program, c.arguments, {"TARVO_HOME=" + home.path.string()});
        auto output = readUntil(program.output, c.message, 10s);
        auto status = waitForExit(program.pid, 10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(output, c.message);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.message;
    }
}

TEST(DesktopProgram, CaptureRunsFailInsteadOfWaitingUntilCapturesAreBuilt)
{
    tarvo::test::TemporaryHome home;
    Started program;
    startProgram(program, {"--capture", (home.path / "shot.png").string()}, {"TARVO_HOME=" + home.path.string()});
    // Other capture runs on this machine may hold the shared lock for a while.
    auto output = readUntil(program.output, "capture runs are not available", 120s);
    auto status = waitForExit(program.pid, 120s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output;
}

TEST(DesktopProgram, NodeCompositorWithoutTheLibraryAborts)
{
    tarvo::test::TemporaryHome home;
    Started program;
    startProgram(program, {"--compositor=node", "--url=http://a.test"}, {"TARVO_HOME=" + home.path.string()});
    auto output = readUntil(program.output, "libtarvo-node-host.so", 10s);
    auto status = waitForExit(program.pid, 10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(output.starts_with("[node] ")) << output;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
}

TEST(DaemonProgram, RefusesBadArgumentsAndABusyPort)
{
    tarvo::test::TemporaryHome home;
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t length = sizeof address;
    getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    std::string busyPort = std::to_string(ntohs(address.sin_port));

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    };
    const Case cases[] = {
        {{"serve", "--port", "70000"}, "usage: tarvo serve", 2},
        {{"serve", "--port"}, "usage: tarvo serve", 2},
        {{"run"}, "usage: tarvo serve", 2},
        {{"serve", "--quiet", "--port", busyPort}, "[tarvo] cannot listen on 127.0.0.1:" + busyPort, 1},
    };
    for (const auto& c : cases) {
        Started daemon;
        startProgram(daemon, c.arguments, {"TARVO_HOME=" + home.path.string()}, TARVO_DAEMON_PROGRAM);
        auto output = readUntil(daemon.output, c.message, 10s);
        auto status = waitForExit(daemon.pid, 10s);
        ASSERT_TRUE(status);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << output;
    }
    close(busy);
    EXPECT_FALSE(std::filesystem::exists(home.path / "daemon.json"));
}
