#pragma once
// Writing settings and state files so that a reader, or the next start after a crash, sees the
// old file or the new one whole, never a part; and cleaning up after writes that were cut short.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The file a write to `path` changes: `path` itself, or the file its symbolic links lead to (a
// settings file kept elsewhere and linked into the home directory stays where the user put it).
std::filesystem::path writeTarget(const std::filesystem::path& path);

// Replaces the file `path` leads to with `bytes`, atomically: the bytes go into an unnamed file in
// the target's folder, which gets a name (a temporary one beside the target) only once it is
// complete and is renamed over the target at once; so an interrupted write leaves no partial
// file behind, and a secret written this way never lies in a temporary file. With `isPrivate` the
// file has mode 0600 from its creation; otherwise 0666 less the umask. The reason on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                               bool isPrivate);

// How a write in a folder that others can plant names in differs from a settings write.
struct AtomicWriteOptions {
  bool isPrivate = false;
  // False: a symbolic link at the path is replaced itself, never written through.
  bool followLinks = true;
  // True: whatever is at the path (a file, a link, even a dangling one) is kept and the write
  // fails with errno EEXIST, changing nothing; a missing file is created whole.
  bool keepExisting = false;
};

// The same atomic write with those choices.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                               const AtomicWriteOptions& options);

// Appends `bytes` to the file at `path` in one write where the system allows (a log others may
// append to as well keeps whole lines), creating it private (0600) when it is missing. A link at
// the path is never followed, so a log cannot be pointed at another file. The reason on failure.
std::optional<std::string> appendToPrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is a temporary file of a write to `target` ("<target name>.XXXXXX").
bool isTemporaryOf(const std::string& name, const std::string& target);

// Removes the temporary files of writes to `targets` (paths of files) that were cut short: those
// beside each target (and beside the file its links lead to), regular files of this user, last
// changed at least `age` ago (a write of another running program finishes far sooner).
// Answers the files removed.
std::vector<std::filesystem::path> removeStaleTemporaryFiles(const std::vector<std::filesystem::path>& targets,
                                                             std::chrono::seconds age = std::chrono::seconds(10));

}  // namespace tarvo
