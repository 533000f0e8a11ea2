#include "tarvo/product/signin/sign_in_watch.h"

#include "tarvo/dispatch/file_watch.h"
#include "tarvo/product/signin/sign_in_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvo {

struct SignInWatch::State {
    Broadcast broadcast;
    nlohmann::json lastSeen;
    dispatch::DirectoryWatch watch;
};

namespace {

// The live watch; windows own it, this only finds it.
std::weak_ptr<SignInWatch>& currentWatch()
{
    static std::weak_ptr<SignInWatch> watch;
    return watch;
}

bool makePrivateFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return true;
    if (!folder.has_parent_path() || !makePrivateFolders(folder.parent_path()))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, error);
}

} // namespace

std::shared_ptr<SignInWatch> SignInWatch::acquire(Broadcast broadcast)
{
    if (auto live = currentWatch().lock())
        return live;
    const auto folder = signInRecordPath().parent_path();
    if (!makePrivateFolders(folder)) {
        std::fprintf(stderr, "[desktop] cannot create %s\n", folder.c_str());
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->broadcast = std::move(broadcast);
    state->lastSeen = readSignInRecord();
    std::shared_ptr<SignInWatch> watch(new SignInWatch(std::move(state)));
    std::weak_ptr<SignInWatch> weak = watch;
    watch->state_->watch = dispatch::DirectoryWatch(folder, [weak](const dispatch::FileEvent&) {
        if (auto self = weak.lock())
            self->check();
    });
    if (!watch->state_->watch.valid()) {
        std::fprintf(stderr, "[desktop] cannot watch %s\n", folder.c_str());
        return nullptr;
    }
    currentWatch() = watch;
    return watch;
}

SignInWatch::SignInWatch(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

SignInWatch::~SignInWatch()
{
    state_->watch.cancel();
}

void SignInWatch::check()
{
    auto record = readSignInRecord();
    if (record == state_->lastSeen)
        return;
    state_->lastSeen = record;
    if (state_->broadcast)
        state_->broadcast("auth-changed", signInEventValue(record));
}

} // namespace tarvo
