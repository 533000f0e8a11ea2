#pragma once
// A memory-limited control group for tests that let a program run away with memory: the test
// process moves into it, so everything it starts is held to the limit and a failure cannot take
// the machine's memory. cgroup v2 (memory.max) or the v1 memory controller, under this process's
// own group. Needs the right to make groups there (root on the test machines).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::test {

class MemoryLimitedGroup {
 public:
  explicit MemoryLimitedGroup(std::uint64_t limitBytes);
  // Moves this process back where it was, ends what is still in the group (only what this test
  // started is in it) and removes the group.
  ~MemoryLimitedGroup();
  MemoryLimitedGroup(const MemoryLimitedGroup&) = delete;
  MemoryLimitedGroup& operator=(const MemoryLimitedGroup&) = delete;

  // Why there is no group, or nothing when this process is in it.
  const std::optional<std::string>& problem() const { return problem_; }
  // The most memory the group's processes used together so far, when the kernel tells.
  std::optional<std::uint64_t> peakBytes() const;
  // How often the kernel's out-of-memory killer ended one of the group's processes.
  std::uint64_t outOfMemoryKills() const;

 private:
  bool version2_ = false;
  std::filesystem::path group_;
  std::filesystem::path home_;  // the group this process came from
  std::optional<std::string> problem_;
};

}  // namespace tarvo::test
