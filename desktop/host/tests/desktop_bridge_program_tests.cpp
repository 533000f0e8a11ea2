// The built tarvo-desktop under Xvfb with a daemon stand-in whose runtime folder holds a test page:
// the runtime page reaches the desktop bridge through tarvoDesktopInvoke and gets its answers,
// while a same-origin iframe, which the web process names as such, is refused.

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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The runtime page: reads the seed, writes a setting through the bridge and reads the stored
// object back from the answer, asks for a method the bridge does not know and for another window,
// and lets its iframe post a request of its own. Every outcome goes to the console, which the desktop forwards.
constexpr const char* runtimePage = R"(<!doctype html><body style="background:#111"><script>
const report = (text) => console.log('bridge ' + text);
const outcome = (promise) => promise.then((value) => 'ok ' + JSON.stringify(value), (error) => 'error ' + error.message);
(async () => {
  if (typeof tarvoDesktopInvoke !== 'function') { report('missing'); return; }
  report('seed ' + tarvoDesktopSeed.platform + ' ' + tarvoDesktopSeed.presentationMode);
  report('config ' + await outcome(tarvoDesktopInvoke('config-write', {settings: {probe: 'kept'}})));
  report('unknown ' + await outcome(tarvoDesktopInvoke('no-such-method')));
  report('open-window ' + await outcome(tarvoDesktopInvoke('open-window', 'tarvo://dev?device=pixel')));
  report('events ' + typeof globalThis.tarvoDesktop?.emit);
  const frame = document.createElement('iframe');
  frame.src = '/frame.html';
  frame.onload = async () => {
    const handler = frame.contentWindow.webkit?.messageHandlers?.tarvoDesktop;
    if (!handler) { report('frame no handler'); return; }
    report('frame ' + await outcome(handler.postMessage({method: 'config-write', value: {settings: {probe: 'frame'}}})));
    report('frame invoke ' + typeof frame.contentWindow.tarvoDesktopInvoke);
  };
  document.body.appendChild(frame);
})();
</script></body>)";

int freeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A program started by the test with its standard error in a pipe; killed and reaped at the end.
class Program {
public:
    Program(const std::string& path, std::vector<std::string> arguments, std::vector<std::string> environment)
    {
        int errors[2];
        EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("TARVO_") && !std::string_view(*e).starts_with("TM_SESSION"))
                environment.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(errors[1]);
        output_ = errors[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Standard error so far, read until it holds `needle` or the time is up.
    const std::string& readUntil(const std::string& needle, std::chrono::milliseconds timeout = 60s)
    {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; text_.find(needle) == std::string::npos;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p {output_, POLLIN, 0};
            if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return text_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A home directory and a copy of the daemon stand-in in a share/tarvo tree of its own, so that it
// serves this test's runtime folder.
class BridgeProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tarvo-bridge-program-XXXXXX").string();
        root = mkdtemp(pattern.data());
        home = root / "home";
        fs::create_directories(home);
        daemon = root / "share/tarvo/bin/tarvo";
        fs::create_directories(daemon.parent_path());
        fs::copy_file(TARVO_DAEMON_PROGRAM, daemon);
        writeFile(root / "share/tarvo/runtime/index.html", runtimePage);
        writeFile(root / "share/tarvo/runtime/frame.html", "<!doctype html><body>frame</body>");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::vector<std::string> env() const
    {
        return {"TARVO_HOME=" + home.string(), "TARVO_RUNTIME_PORT=" + std::to_string(runtimePort)};
    }

    fs::path root;
    fs::path home;
    fs::path daemon;
    int runtimePort = freeLoopbackPort();
};

TEST_F(BridgeProgram, RuntimePageReachesTheBridgeAndItsIframeIsRefused)
{
    Program stand(daemon.string(), {"serve", "--quiet", "--port", std::to_string(runtimePort)}, env());
    for (int i = 0; i < 250 && !fs::exists(home / "daemon.json"); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(home / "daemon.json")) << "the daemon stand-in did not start";

    // No launch URL: the window waits for the daemon's runtime page and loads it as its runtime.
    Program desktop(TARVO_DESKTOP_PROGRAM, {}, env());
    struct Expected {
        const char* what;
        std::string line;
    };
    const Expected expected[] = {
        {"the seed reaches the runtime page", "[page] log bridge seed darwin window\n"},
        {"a request is answered with the stored settings",
            R"([page] log bridge config ok {"settings":{"probe":"kept"}})" "\n"},
        {"an unknown method is refused", "[page] log bridge unknown error unsupported desktop method\n"},
        {"without an application delegate no window opens, and the page is told so",
            "[page] log bridge open-window error unsupported desktop method\n"},
        {"js/desktop.js defines the event receiver", "[page] log bridge events function\n"},
        {"a same-origin iframe is not trusted", "[page] log bridge frame error untrusted desktop request\n"},
        {"the iframe gets no invoke function", "[page] log bridge frame invoke undefined\n"},
    };
    for (const auto& e : expected) {
        const auto& output = desktop.readUntil(e.line);
        EXPECT_NE(output.find(e.line), std::string::npos) << e.what << "\n" << output;
    }
    std::ifstream stored(home / "config.json");
    auto config = nlohmann::json::parse(stored, nullptr, false);
    ASSERT_TRUE(config.is_object()) << "config.json was not written";
    EXPECT_EQ(config["settings"]["probe"], "kept") << "the iframe's write must not land";
}

} // namespace
