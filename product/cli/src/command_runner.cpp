#include "tarvo/product/cli/command_runner.h"

#include "app/GObjectPtr.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/timer.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo {

struct CommandRunner::Command {
    pid_t pid = 0;
    int output = -1; // read end of the pipe shared by standard output and error
    guint outputWatch = 0;
    std::string text;
    bool timedOut = false;
    Completion completion;
    dispatch::ProcessWatch exitWatch;
    dispatch::Timer limit;

    ~Command() { closeOutput(); }

    // Reads what the pipe holds now; false at its end.
    bool drain()
    {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && errno == EAGAIN;
        }
    }

    void closeOutput()
    {
        if (outputWatch)
            g_source_remove(outputWatch);
        outputWatch = 0;
        if (output >= 0)
            ::close(output);
        output = -1;
    }
};

namespace {

void ownProcessGroup(gpointer)
{
    setpgid(0, 0);
}

gboolean outputReady(gint, GIOCondition, gpointer data)
{
    auto* command = static_cast<CommandRunner::Command*>(data);
    if (command->drain())
        return G_SOURCE_CONTINUE;
    command->outputWatch = 0;
    return G_SOURCE_REMOVE;
}

} // namespace

CommandRunner::CommandRunner()
    : self_(std::make_shared<CommandRunner*>(this))
{
}

CommandRunner::~CommandRunner()
{
    *self_ = nullptr;
    killAll();
}

void CommandRunner::run(const std::string& path, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
    Completion completion)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipe[2];
    GError* rawError = nullptr;
    if (!g_unix_open_pipe(pipe, FD_CLOEXEC, &rawError)) {
        app::GUniquePtr<GError> error(rawError);
        completion(false, error->message);
        return;
    }
    GPid pid = 0;
    // Standard input is the null device: a tool that asks a question must not take the terminal.
    bool started = g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
        ownProcessGroup, nullptr, -1, pipe[1], pipe[1], nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &rawError);
    ::close(pipe[1]);
    if (!started) {
        ::close(pipe[0]);
        app::GUniquePtr<GError> error(rawError);
        completion(false, error ? error->message : "command failed");
        return;
    }
    // Also from this side, so the group exists before the time limit could look for it.
    setpgid(pid, pid);

    auto command = std::make_shared<Command>();
    command->pid = pid;
    command->output = pipe[0];
    command->completion = std::move(completion);
    g_unix_set_fd_nonblocking(pipe[0], TRUE, nullptr);
    command->outputWatch = g_unix_fd_add(pipe[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), outputReady,
        command.get());
    commands_.emplace(pid, command);

    std::weak_ptr<CommandRunner*> weak = self_;
    std::weak_ptr<Command> weakCommand = command;
    command->exitWatch = dispatch::ProcessWatch(pid, [weak, weakCommand](const dispatch::ProcessExit& exit) {
        auto command = weakCommand.lock();
        if (!command)
            return;
        command->limit.cancel();
        command->drain();
        command->closeOutput();
        if (auto self = weak.lock(); self && *self)
            (*self)->commands_.erase(command->pid);
        auto completion = std::move(command->completion);
        if (command->timedOut) {
            completion(false, "command timed out");
            return;
        }
        bool success = exit.reaped && exit.exited() && exit.exitCode() == 0;
        if (!g_utf8_validate(command->text.data(), static_cast<gssize>(command->text.size()), nullptr))
            completion(false, "command failed");
        else
            completion(success, command->text);
    });
    command->limit = dispatch::Timer::once(timeout, [weak, pid] {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        auto found = (*self)->commands_.find(pid);
        if (found == (*self)->commands_.end())
            return;
        found->second->timedOut = true;
        ::kill(-pid, SIGKILL);
    });
}

void CommandRunner::killAll()
{
    for (const auto& [pid, command] : commands_)
        ::kill(-pid, SIGKILL);
}

std::vector<pid_t> CommandRunner::running() const
{
    std::vector<pid_t> pids;
    for (const auto& [pid, command] : commands_)
        pids.push_back(pid);
    return pids;
}

} // namespace tarvo
