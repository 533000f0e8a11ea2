#include "nodehost/node_profiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tarvo/files/atomic_file.h"
#include "tarvo/uuid/uuid.h"

namespace tarvo::nodehost {
namespace {

constexpr const char* kPrefix = "tarvo-node-profile-";

std::string ownerFile(const std::string& profile) { return profile + ".owner"; }

bool processAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

bool createPrivateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::path partial;
  for (const auto& part : std::filesystem::path(path)) {
    partial /= part;
    if (!std::filesystem::exists(partial, error)) mkdir(partial.c_str(), 0700);
  }
  // The profile itself must be this user's own folder, not a link or someone else's.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

bool writeOwnerRecord(const std::string& profile) {
  // The record sits in the shared temporary folder: a link planted at its name is replaced,
  // never written through.
  const std::string text = std::to_string(getpid()) + "\n";
  return !writeFileAtomically(ownerFile(profile), text, AtomicWriteOptions{.isPrivate = true, .followLinks = false});
}

long readOwnerRecord(const std::string& profile) {
  int fd = open(ownerFile(profile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat info {};
  char text[32] = {};
  ssize_t size = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
    size = read(fd, text, sizeof text - 1);
  close(fd);
  return size > 0 ? std::strtol(text, nullptr, 10) : 0;
}

std::string createEphemeralProfile() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = (std::filesystem::temp_directory_path() / (kPrefix + uuid::newUpperCase())).string();
    // A new folder of ours or none: a name that exists already is never taken over.
    if (mkdir(path.c_str(), 0700) != 0) continue;
    // The owner record goes beside the profile, so the script's files stay its own.
    writeOwnerRecord(path);
    return path;
  }
  std::fprintf(stderr, "[node] cannot create a temporary profile: %s\n", std::strerror(errno));
  return {};
}

void removeEphemeralProfile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::remove(ownerFile(path), error);
}

void sweepStaleEphemeralProfiles() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || !entry.is_directory(error) || entry.is_symlink(error)) continue;
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
    if (!processAlive(readOwnerRecord(entry.path().string()))) removeEphemeralProfile(entry.path().string());
  }
}

}  // namespace tarvo::nodehost
