/*
 * Works out the folders this user's processes share, creates them with private modes, and reads
 * the JSON records in them to find a live daemon and its bridge ports. TARVO_HOME and
 * XDG_RUNTIME_DIR are looked up again on each call. The functions that make folders answer an
 * error text, so an empty optional means success. Records pass through the bounded file read, the
 * parser and the liveness check before their contents count.
 */
#include "tarvo/desktop/desktop_home.h"

#include "tarvo/files/home_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>

#include "tarvo/desktop/json_values.h"
#include "json/BoundedJSON.h"

namespace tarvo {
namespace fs = std::filesystem;

namespace {

// The limit is inclusive: a heartbeat 30000 ms old still counts, one of 30001 ms does not.
constexpr double maxHeartbeatAgeMs = 30000;

// Takes a long long so that a number from JSON is range-checked before it is narrowed to int.
bool validPort(long long port) { return port >= 1 && port <= 65535; }

// A missing, unreadable, oversized or malformed file all give nullopt; callers cannot tell them
// apart.
std::optional<nlohmann::json> readJSONFile(const fs::path& path) {
  auto read = readRegularFile(path);
  if (!read.bytes) return std::nullopt;
  auto parsed = tarvo::parseJSON(*read.bytes);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace

fs::path userHomeDirectory() { return homeFolder(); }

std::optional<std::string> ensureUserHomeDirectory() {
  const fs::path home = userHomeDirectory();
  if (!home.is_absolute()) return "\"" + home.string() + "\" is not an absolute path";
  return makeFolders(home, 0700);
}

// TARVO_HOME replaces the whole folder, with no ".tarvo" added: "/x" puts the daemon's record at
// /x/daemon.json.
fs::path desktopHome() {
  if (const char* home = std::getenv("TARVO_HOME")) return fs::path(home);
  return userHomeDirectory() / ".tarvo";
}

fs::path desktopHomePath(const std::string& component) {
  // Joining an empty component would leave a trailing slash on the path.
  if (component.empty()) return desktopHome();
  return desktopHome() / component;
}

// An empty or relative XDG_RUNTIME_DIR is passed over in favour of "run" in the desktop home.
fs::path runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / "tarvo";
  return desktopHomePath("run");
}

std::optional<std::string> ensureRuntimeFolder() {
  fs::path folder = runtimeFolder();
  // Parents are made 0700 too; existing ones stay as they are.
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
  }
  struct stat info {};
  // lstat does not follow a link, so a symbolic link in the folder's place is refused even when it
  // leads to a folder of this user.
  if (lstat(folder.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return std::string("not a folder of this user");
  if ((info.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// Only folders made here get the mode; existing ones keep theirs. After a failure the parents
// already made stay.
std::optional<std::string> makeFolders(const fs::path& folder, mode_t mode) {
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (mkdir(made.c_str(), mode) == 0) {
      // mkdir applies the umask; the folder gets exactly the mode asked for.
      if (chmod(made.c_str(), mode) != 0) return std::string(std::strerror(errno));
      continue;
    }
    if (errno != EEXIST) return made.string() + ": " + std::strerror(errno);
    struct stat info {};
    // EEXIST also comes back for a plain file. Unlike ensureRuntimeFolder, stat follows links, so
    // a link to a folder is accepted.
    if (stat(made.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return made.string() + ": not a folder";
  }
  return std::nullopt;
}

FileRead readRegularFile(const fs::path& path, size_t limit) {
  FileRead result;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; fstat then
  // turns it down.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    result.missing = errno == ENOENT;
    if (!result.missing) result.error = std::strerror(errno);
    return result;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    result.error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result.error = "not a regular file";
  } else if (static_cast<unsigned long long>(info.st_size) > limit) {
    result.error = "larger than " + std::to_string(limit) + " bytes";
  } else {
    std::string bytes;
    char buffer[65536];
    while (true) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.error = std::strerror(errno);
        break;
      }
      if (n == 0) {
        // Set only at end of file, so a failed read never yields part of the contents, while an
        // empty file yields an empty string.
        result.bytes = std::move(bytes);
        break;
      }
      // The file may grow while it is read.
      if (bytes.size() + static_cast<size_t>(n) > limit) {
        result.error = "larger than " + std::to_string(limit) + " bytes";
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return result;
}

std::optional<fs::path> makePrivateTemporaryFolder(const std::string& prefix) {
  std::vector<fs::path> places;
  if (!ensureRuntimeFolder()) places.push_back(runtimeFolder());
  places.push_back(fs::temp_directory_path());
  for (const auto& place : places) {
    std::string pattern = (place / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in pattern itself. A failure moves on to the
    // next place.
    if (::mkdtemp(pattern.data()))  // mode 0700
      return fs::path(pattern);
  }
  return std::nullopt;
}

bool daemonAlive(const nlohmann::json& value) {
  auto nowMs = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  return daemonAliveAt(value, nowMs);
}

bool daemonAliveAt(const nlohmann::json& value, double nowMs) {
  if (!value.is_object()) return false;
  if (jsonInteger(jsonMember(value, "schema")) != 1) return false;
  long long pid = jsonInteger(jsonMember(value, "pid"));
  // kill treats 0 and negative numbers as process groups, and a value above INT_MAX would change
  // in the cast.
  if (pid < 2 || pid > INT_MAX) return false;
  // Signal 0 delivers nothing and only tests the process. A refusal for lack of permission also
  // counts as not alive.
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  return nowMs - jsonNumber(jsonMember(value, "heartbeatAt")) <= maxHeartbeatAgeMs;
}

std::optional<nlohmann::json> readDaemonState() {
  auto state = readJSONFile(desktopHomePath("daemon.json"));
  if (!state || !daemonAlive(*state)) return std::nullopt;
  return state;
}

// A missing folder gives an empty list, and a record that fails a check is skipped without a
// message. The ports come in directory order, which is unspecified.
std::vector<int> devBridgePorts() {
  std::vector<int> ports;
  std::error_code error;
  fs::directory_iterator entries(desktopHomePath("dev-bridges"), error);
  if (error) return ports;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    auto record = readJSONFile(entry.path());
    if (!record || !daemonAlive(*record)) continue;
    const auto& source = jsonMember(*record, "source");
    if (!source.is_string() || source.get_ref<const std::string&>() != "vite-dev") continue;
    long long port = jsonInteger(jsonMember(*record, "bridgePort"));
    if (!validPort(port)) continue;
    if (name != std::to_string(port) + ".json") continue;  // 7001.json must hold bridge port 7001
    ports.push_back(static_cast<int>(port));
  }
  return ports;
}

// An invalid port counts as absent, so a pinned 0 falls through to the next choice.
std::optional<int> chooseBridgePort(std::optional<long long> pinned, std::optional<long long> daemonPort,
                                    std::optional<long long> environmentPort, const std::vector<int>& devPorts) {
  auto valid = [](const std::optional<long long>& port) { return port && validPort(*port); };
  if (valid(pinned)) return static_cast<int>(*pinned);
  if (valid(environmentPort)) {
    bool isDevPort = std::find(devPorts.begin(), devPorts.end(), *environmentPort) != devPorts.end();
    // With the daemon on 7000, an environment port of 7001 wins only if 7001 is among devPorts;
    // otherwise the answer is 7000. Without a valid daemon port, 7001 is taken as it is.
    if (isDevPort || !valid(daemonPort) || *environmentPort == *daemonPort) return static_cast<int>(*environmentPort);
  }
  if (valid(daemonPort)) return static_cast<int>(*daemonPort);
  return std::nullopt;
}

}  // namespace tarvo
