/*
 * Holds the calling process, and whatever it starts afterwards, to a memory limit by making a
 * child control group and writing its own pid into it. The constructor looks up the process's
 * present group, chooses between the v2 and v1 layouts, sets the limits and joins last, stopping
 * at a failure with the reason in problem_. That choice of layout also decides which kernel files
 * the two counters read. The destructor goes the other way: it leaves the group, waits for it to
 * empty and removes it.
 */
#include "memory_limited_group.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

// The flush makes the kernel answer the write before the stream is tested; otherwise a refused
// value would show only at closing, after the result was taken.
bool writeTo(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return bool(out);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> members(const fs::path& group) {
  std::vector<pid_t> pids;
  std::ifstream in(group / "cgroup.procs");
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// The number after `key` in a file of "key value" lines.
std::optional<std::uint64_t> valueOf(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string name;
  // Names are compared whole, so "oom_kill" does not match the "oom_kill_disable" line of a v1
  // memory.oom_control.
  for (std::uint64_t value = 0; in >> name >> value;)
    if (name == key) return value;
  return std::nullopt;
}

}  // namespace

MemoryLimitedGroup::MemoryLimitedGroup(std::uint64_t limitBytes) {
  // "0::/path" is this process's v2 group; "N:memory:/path" (or "N:...,memory,...:") its v1 one.
  std::ifstream own("/proc/self/cgroup");
  std::optional<fs::path> v2, v1;
  for (std::string line; std::getline(own, line);) {
    auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // The added commas allow a match on a whole name: "4:cpu,memory:/a" gives ",cpu,memory,".
    std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    // The leading slash has to go, because appending an absolute path would replace /sys/fs/cgroup
    // instead of extending it.
    fs::path path = fs::path(line.substr(second + 1)).relative_path();
    if (line.starts_with("0::")) v2 = fs::path("/sys/fs/cgroup") / path;
    else if (controllers.find(",memory,") != std::string::npos) v1 = fs::path("/sys/fs/cgroup/memory") / path;
  }
  std::string name = "tarvo-test-" + std::to_string(getpid());
  // A v2 child group gets memory files only when its parent lists the controller here.
  if (v2 && contents(*v2 / "cgroup.subtree_control").find("memory") != std::string::npos) {
    version2_ = true;
    home_ = *v2;
  } else if (v1 && fs::exists(*v1 / "memory.limit_in_bytes")) {
    home_ = *v1;
  } else {
    problem_ = "no memory controller this process may make a group under";
    return;
  }
  group_ = home_ / name;
  std::error_code error;
  if (!fs::create_directory(group_, error)) {
    problem_ = "cannot make " + group_.string() + ": " + error.message();
    // An empty group_ tells the destructor that there is nothing to leave or remove.
    group_.clear();
    return;
  }
  const std::string limit = std::to_string(limitBytes);
  bool limited = version2_ ? writeTo(group_ / "memory.max", limit) : writeTo(group_ / "memory.limit_in_bytes", limit);
  // Without swap in the limit a runaway would go to swap instead (where the kernel offers it).
  if (version2_) writeTo(group_ / "memory.swap.max", "0");
  else if (fs::exists(group_ / "memory.memsw.limit_in_bytes")) writeTo(group_ / "memory.memsw.limit_in_bytes", limit);
  if (!limited || !writeTo(group_ / "cgroup.procs", std::to_string(getpid()))) {
    problem_ = "cannot limit " + group_.string() + " or join it";
    return;
  }
}

MemoryLimitedGroup::~MemoryLimitedGroup() {
  if (group_.empty()) return;
  // Leaving comes first, or the loop below would find this process among the members and kill it
  // too.
  writeTo(home_ / "cgroup.procs", std::to_string(getpid()));
  // What is left was started by this test: ended, then the group goes once it is empty.
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto left = members(group_);
    if (left.empty()) break;
    // Members get about 2.5 seconds (50 waits of 50 ms) to end by themselves, and up to about 7.5
    // more after the kill.
    if (attempt == 50)
      for (pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ignored;
  fs::remove(group_, ignored);
}

std::optional<std::uint64_t> MemoryLimitedGroup::peakBytes() const {
  std::ifstream in(group_ / (version2_ ? "memory.peak" : "memory.max_usage_in_bytes"));
  std::uint64_t bytes = 0;
  return in >> bytes ? std::optional(bytes) : std::nullopt;
}

std::uint64_t MemoryLimitedGroup::outOfMemoryKills() const {
  return valueOf(group_ / (version2_ ? "memory.events" : "memory.oom_control"), "oom_kill").value_or(0);
}

}  // namespace tarvo::test
