/*
 * Keeps the last record seen and compares it with the file after each event in its folder, so that
 * only a real change is broadcast.
 */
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

// Climbs to the nearest existing folder and creates the missing ones on the way back. Folders
// already there keep their mode; the last test accepts one that another process made in between.
bool makePrivateFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  if (!folder.has_parent_path() || !makePrivateFolders(folder.parent_path())) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, error);
}

}  // namespace

std::unique_ptr<SignInWatch> SignInWatch::start(Broadcast broadcast) {
  const auto folder = signInRecordPath().parent_path();
  if (!makePrivateFolders(folder)) {
    std::fprintf(stderr, "[desktop] cannot create %s\n", folder.c_str());
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->broadcast = std::move(broadcast);
  // Read before watching starts, so the record already there is the baseline and is not announced
  // as a change.
  state->lastSeen = readSignInRecord();
  std::unique_ptr<SignInWatch> watch(new SignInWatch(std::move(state)));
  // The watch is cancelled before the object goes, so no event finds it gone.
  watch->state_->watch =
      dispatch::DirectoryWatch(folder, [self = watch.get()](const dispatch::FileEvent&) { self->check(); });
  if (!watch->state_->watch.valid()) {
    std::fprintf(stderr, "[desktop] cannot watch %s\n", folder.c_str());
    return nullptr;
  }
  return watch;
}

SignInWatch::SignInWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

SignInWatch::~SignInWatch() { state_->watch.cancel(); }

const nlohmann::json& SignInWatch::lastSeen() const { return state_->lastSeen; }

void SignInWatch::check() {
  auto record = readSignInRecord();
  // Other files in the folder also cause events; an equal record ends them here.
  if (record == state_->lastSeen) return;
  // Updated before the broadcast, so a receiver that asks for lastSeen gets the new record.
  state_->lastSeen = record;
  if (state_->broadcast) state_->broadcast("auth-changed", signInEventValue(record));
}

}  // namespace tarvo
