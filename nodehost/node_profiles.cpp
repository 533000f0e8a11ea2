#include "nodehost/node_profiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <glib.h>

namespace tarvo::nodehost {
namespace {

constexpr const char* kPrefix = "tarvo-node-profile-";

std::string ownerFile(const std::string& profile) { return profile + ".owner"; }

bool processAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

void createPrivateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::path partial;
  for (const auto& part : std::filesystem::path(path)) {
    partial /= part;
    if (!std::filesystem::exists(partial, error)) mkdir(partial.c_str(), 0700);
  }
}

std::string createEphemeralProfile() {
  gchar* uuid = g_uuid_string_random();
  std::string upper = uuid;
  g_free(uuid);
  for (auto& c : upper) c = g_ascii_toupper(c);
  std::string path = (std::filesystem::temp_directory_path() / (kPrefix + upper)).string();
  mkdir(path.c_str(), 0700);
  // The owner record goes beside the profile, so the script's files stay its own.
  std::string owner = ownerFile(path);
  std::string temporary = owner + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << getpid() << "\n";
  }
  chmod(temporary.c_str(), 0600);
  std::rename(temporary.c_str(), owner.c_str());
  return path;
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
    long pid = 0;
    std::ifstream in(ownerFile(entry.path().string()));
    in >> pid;
    if (!processAlive(pid)) removeEphemeralProfile(entry.path().string());
  }
}

}  // namespace tarvo::nodehost
