/*
 * Replaces files whole by building the new content beside the target and renaming it into place,
 * appends to private logs, and clears away leftovers. A write resolves links first if asked to,
 * fills and syncs an unnamed or temporary file, gives it a name, closes it, and only then puts it
 * at the target. Failures come back as text with errno kept, so each cleanup saves and restores
 * it. The cleanup recognises leftovers by the same name pattern the writes use.
 */
#include "tarvo/files/atomic_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

namespace tarvo {
namespace fs = std::filesystem;

namespace {

constexpr int maxLinks = 40;  // as the kernel follows at most

// Reads errno, so it has to be called before anything else can change it, or after the saved value
// is put back.
std::string failure(const char* step, const fs::path& path) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view data) {
  size_t written = 0;
  // One write may take just part of the data: of 10 bytes the first call may take 6, and the next
  // starts at byte 6. A call interrupted by a signal is simply repeated.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// A name beside `target` for the finished file, free at this moment.
std::string temporaryName(const fs::path& target) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = target.string() + ".";
  // The upper bound is exclusive and sizeof counts the closing zero byte, so the index runs from 0
  // to 61, over the 62 letters and digits.
  for (int i = 0; i < 6; ++i) name += letters[g_random_int_range(0, sizeof letters - 1)];
  return name;
}

}  // namespace

fs::path writeTarget(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < maxLinks; ++hops) {
    struct stat info {};
    // A missing file ends the walk too: a path or dangling link leads to the name where the file
    // is to be created.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (length < 0) return current;
    fs::path next(std::string(buffer, size_t(length)));
    // A relative link counts from the folder it lies in: /home/a/x leading to ../b/y gives
    // /home/a/../b/y.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;  // a loop of links: the rename replaces the last one looked at
}

std::optional<std::string> writeFileAtomically(const fs::path& path, std::string_view bytes, bool isPrivate) {
  return writeFileAtomically(path, bytes, AtomicWriteOptions{.isPrivate = isPrivate});
}

std::optional<std::string> writeFileAtomically(const fs::path& path, std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  const bool isPrivate = options.isPrivate;
  const fs::path target = options.followLinks ? writeTarget(path) : path;
  fs::path folder = target.parent_path();
  // A bare file name has an empty parent, which open would refuse.
  if (folder.empty()) folder = ".";
  const mode_t mode = isPrivate ? 0600 : 0666;

  // An unnamed file where the file system offers one; else a named temporary file.
  std::string named;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    // These three errors can mean that unnamed files are not supported here; others, such as a
    // missing folder or no permission, would also stop a named file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure("cannot create a file in", folder);
    named = target.string() + ".XXXXXX";
    // Puts random characters in place of the X's within named itself, so from here on it holds the
    // real name to remove on failure.
    fd = g_mkstemp_full(named.data(), O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return failure("cannot create a file in", folder);
  }
  // The reason is built as the argument, before this body runs, so it still sees the errno of the
  // failed step; close and unlink must not change what the caller finds there.
  auto abandon = [&](std::string reason) {
    int saved = errno;
    ::close(fd);
    if (!named.empty()) ::unlink(named.c_str());
    errno = saved;
    return std::optional<std::string>(std::move(reason));
  };
  // A private file must never be readable by others, whatever the umask: before any byte.
  if (isPrivate && ::fchmod(fd, 0600) != 0) return abandon(failure("cannot make private", folder));
  // The sync comes before the rename: otherwise a crash could leave the target's name on a file
  // whose bytes had not reached the disk.
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) return abandon(failure("cannot write in", folder));
  if (named.empty()) {
    // The entry under /proc is a link to the open file; following it lets linkat give the unnamed
    // file its first name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = temporaryName(target);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = candidate;
        break;
      }
      // A name taken since it was drawn is no failure, just a reason to draw another, up to 100
      // times.
      if (errno != EEXIST) return abandon(failure("cannot name the new file in", folder));
    }
    if (named.empty()) return abandon(failure("cannot name the new file in", folder));
  }
  // A late write error can show up here, so the target is still untouched at this point. The
  // descriptor is not closed again, as its number may already belong to another file.
  if (::close(fd) != 0) {
    fd = -1;
    int saved = errno;
    ::unlink(named.c_str());
    errno = saved;
    return failure("cannot write", target);
  }
  if (options.keepExisting) {
    // A hard link never follows a link at its new name and fails where any name exists.
    const bool created = ::link(named.c_str(), target.c_str()) == 0;
    const int saved = errno;
    std::optional<std::string> reason = created ? std::nullopt : std::optional(failure("cannot create", target));
    ::unlink(named.c_str());
    errno = saved;
    return reason;
  }
  // Both names are in the same folder, so this stays within one file system, which rename
  // requires.
  if (::rename(named.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(named.c_str());
    errno = saved;
    return failure("cannot replace", target);
  }
  return std::nullopt;
}

std::optional<std::string> appendToPrivateFile(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure("cannot open", path);
  const bool written = writeAll(fd, bytes);
  const int saved = errno;
  // The close comes first in the condition so that it happens even after a failed write; the
  // write's errno then wins over the close's.
  if (::close(fd) != 0 || !written) {
    if (!written) errno = saved;
    return failure("cannot write", path);
  }
  return std::nullopt;
}

bool isTemporaryOf(const std::string& name, const std::string& target) {
  // Seven is the dot and six characters: for "a.json" (6) the name "a.json.Ab3xYz" has 13.
  // Checking the length first keeps the index of the dot in range.
  if (name.size() != target.size() + 7 || name.compare(0, target.size(), target) != 0 || name[target.size()] != '.')
    return false;
  for (size_t i = target.size() + 1; i < name.size(); ++i)
    if (!g_ascii_isalnum(name[i])) return false;
  return true;
}

std::vector<fs::path> removeStaleTemporaryFiles(const std::vector<fs::path>& targets, std::chrono::seconds age) {
  std::vector<fs::path> removed;
  std::set<fs::path> seen;
  const auto now = std::chrono::system_clock::now();
  for (const auto& given : targets) {
    // Without a link both paths are the same, and seen skips the second, as it does targets given
    // twice.
    for (const fs::path& target : {given, writeTarget(given)}) {
      if (!seen.insert(target).second) continue;
      std::error_code error;
      fs::directory_iterator entries(target.parent_path().empty() ? fs::path(".") : target.parent_path(), error);
      if (error) continue;
      const std::string name = target.filename().string();
      for (const auto& entry : entries) {
        const fs::path candidate = entry.path();
        if (!isTemporaryOf(candidate.filename().string(), name)) continue;
        struct stat info {};
        // lstat looks at the entry itself, so a link that happens to match the pattern is left
        // alone rather than judged by its file.
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        auto changed = std::chrono::system_clock::from_time_t(info.st_mtime);
        // A file dated in the future has a negative age and is kept as well, given the default
        // age.
        if (now - changed < age) continue;
        if (::unlink(candidate.c_str()) == 0) removed.push_back(candidate);
      }
    }
  }
  return removed;
}

}  // namespace tarvo
