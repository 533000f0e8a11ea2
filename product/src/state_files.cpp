#include "tarvo/product/state_files.h"

#include "tarvo/files/atomic_file.h"
#include "tarvo/desktop/desktop_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace fs = std::filesystem;

namespace {

// Creates the missing folders of `folder`, each with mode 0700; existing folders stay as they are.
bool makeFolders(const fs::path& folder) {
  if (folder.empty()) return true;
  std::vector<fs::path> missing;
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
      break;
    }
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno != EEXIST) return false;
      continue;  // made meanwhile by someone else: not ours to change
    }
    // The umask may have taken bits away; the folder is the user's alone either way.
    if (::chmod(it->c_str(), 0700) != 0) return false;
  }
  return true;
}

}  // namespace

JSONDictionaryRead readJSONDictionaryFile(const fs::path& path) {
  JSONDictionaryRead result;
  auto read = readRegularFile(path);
  if (read.missing) return result;
  if (!read.bytes) {
    result.error = read.error.value_or("unreadable");
    return result;
  }
  // JSON has no place for a NUL byte; a reader that stopped at one would drop the rest of the
  // user's settings without a word, so such a file is unreadable as a whole.
  if (read.bytes->find('\0') != std::string::npos) {
    result.error = "contains a NUL byte";
    return result;
  }
  auto parsed = readJSON(*read.bytes);
  auto& value = parsed.value;
  if (parsed.error) result.error = parsed.error;
  else if (!value.is_object()) result.error = "not a JSON object";
  else result.value = std::move(value);
  return result;
}

bool sayOnce(const std::string& line) {
  // The settings files are read again and again in a run: a fault the user has been told of is
  // told once, not at every read.
  static std::mutex guard;
  static std::set<std::string> said;
  std::lock_guard lock(guard);
  if (!said.insert(line).second) return false;
  std::fputs(line.c_str(), stderr);
  return true;
}

nlohmann::json readJSONDictionary(const fs::path& path) {
  auto read = readJSONDictionaryFile(path);
  if (read.error) sayOnce("[desktop] " + path.string() + ": " + *read.error + "; read as empty\n");
  return std::move(read.value);
}

std::optional<fs::path> keepUnreadableAside(const fs::path& path) {
  // The first free name of "<file>.unreadable", "<file>.unreadable-2", ...; never over another file.
  for (int attempt = 1; attempt < 100; ++attempt) {
    fs::path aside = path;
    aside += attempt == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(attempt);
    struct stat info {};
    if (::lstat(aside.c_str(), &info) == 0) continue;
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    // File systems without hard links: a rename, after the name was seen free.
    if (errno != EEXIST && ::rename(path.c_str(), aside.c_str()) == 0) return aside;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool writeJSONDictionary(const fs::path& path, const nlohmann::json& object, bool isPrivate) {
  std::string data;
  try {
    data = object.dump(2);
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "[desktop] could not write %s: %s\n", path.c_str(), error.what());
    return false;
  }
  std::optional<std::string> failed;
  if (!makeFolders(path.parent_path()))
    failed = "cannot create its folder " + path.parent_path().string() + ": " + std::strerror(errno);
  else failed = writeFileAtomically(path, data, isPrivate);
  // Callers only learn that the write failed; the user learns why.
  if (failed) std::fprintf(stderr, "[desktop] could not write %s: %s\n", path.c_str(), failed->c_str());
  return !failed;
}

std::vector<fs::path> removeStaleStateTemporaries(const std::vector<std::string>& extraFiles) {
  std::vector<fs::path> targets;
  for (const char* name : {configFileName, windowStateFileName, profilesFileName, ephemeralStoresFileName})
    targets.push_back(desktopHomePath(name));
  for (const auto& name : extraFiles) targets.push_back(desktopHomePath(name));
  return removeStaleTemporaryFiles(targets);
}

std::string jsonText(const std::optional<nlohmann::json>& value) {
  if (!value) return "null";
  try {
    std::string text = value->dump();
    return text.empty() ? "null" : text;
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

void sayConfigType(const std::string& key, const nlohmann::json& value, const char* wanted, const char* consequence) {
  sayOnce("[desktop] " + desktopHomePath(configFileName).string() + ": \"" + key + "\" is " +
          (value.is_null()                         ? std::string("null")
           : value.is_array() || value.is_object() ? std::string("an ") + value.type_name()
                                                   : std::string("a ") + value.type_name()) +
          ", not " + wanted + "; " + consequence + "\n");
}

bool singleWindowSetting() {
  auto config = readJSONDictionary(desktopHomePath(configFileName));
  auto settings = config.find("settings");
  if (settings == config.end()) return false;
  if (!settings->is_object()) {
    sayConfigType("settings", *settings, "an object", "every setting is its default");
    return false;
  }
  auto single = settings->find("singleWindow");
  if (single == settings->end()) return false;
  if (!single->is_boolean()) sayConfigType("settings.singleWindow", *single, "a boolean", "it reads as false");
  return single->is_boolean() && single->get<bool>();
}

std::optional<std::string> savedDevice(const std::string& profile) {
  auto state = readJSONDictionary(desktopHomePath(windowStateFileName));
  auto entry = state.find(profile);
  if (entry == state.end() || !entry->is_object()) return std::nullopt;
  auto device = entry->find("device");
  if (device == entry->end() || !device->is_string()) return std::nullopt;
  return device->get<std::string>();
}

}  // namespace tarvo
