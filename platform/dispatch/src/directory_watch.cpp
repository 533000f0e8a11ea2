/*
 * Turns inotify records for a directory, and for chosen files in it, into FileEvent values for a
 * handler on the main context. The constructor adds the watches and attaches a source; when the
 * descriptor becomes readable, drain() empties it, translate() maps each record and the handler
 * gets the results in order. The source's callback shares ownership of the State, which itself
 * holds the source.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "main_source.h"
#include "tarvo/dispatch/file_watch.h"

namespace tarvo::dispatch {

namespace {

constexpr uint32_t directoryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Watching a file directly also sees writes made through another link to it.
constexpr uint32_t fileMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

struct DirectoryWatch::State {
  ~State() {
    // The source polls fd, so it goes before the descriptor is closed; a closed number could be
    // reused while still being polled.
    source.reset();
    if (fd >= 0) close(fd);
  }

  std::filesystem::path directory;
  std::vector<std::string> filesThatMatter;
  Handler handler;
  int fd = -1;
  int directoryWd = -1;
  std::map<int, std::string> fileWds;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  detail::MainSource source;

  bool matters(const std::string& name) const {
    return std::find(filesThatMatter.begin(), filesThatMatter.end(), name) != filesThatMatter.end();
  }

  void watchFile(const std::string& name) {
    // Failure is ignored. Two names linked to one inode get the same watch descriptor, and the
    // later name replaces the earlier in the map.
    int wd = inotify_add_watch(fd, (directory / name).c_str(), fileMask);
    if (wd >= 0 && wd != directoryWd) fileWds[wd] = name;
  }

  // Translates one inotify record; a record can carry several changes.
  void translate(const inotify_event& event, std::vector<FileEvent>& out) {
    if (event.wd == directoryWd) {
      // The kernel pads the name with null bytes and len counts the padding, so the name is read
      // up to its first null; len is 0 when the record concerns the directory itself.
      std::string name = event.len ? std::string(event.name) : std::string();
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        out.push_back({{}, FileChange::directoryGone});
        return;
      }
      if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (matters(name)) watchFile(name);  // a new file under a name that matters: follow it too
        out.push_back({name, FileChange::created});
      }
      if (event.mask & (IN_DELETE | IN_MOVED_FROM)) out.push_back({name, FileChange::removed});
      if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) out.push_back({name, FileChange::written});
      if (event.mask & IN_ATTRIB) out.push_back({name, FileChange::attributes});
      return;
    }
    auto file = fileWds.find(event.wd);
    if (file == fileWds.end()) return;
    // The kernel sends this once a file's watch has ended, as after deletion. A re-created file of
    // that name gets a fresh descriptor through the created branch above.
    if (event.mask & IN_IGNORED) {
      fileWds.erase(file);
      return;
    }
    if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) out.push_back({file->second, FileChange::written});
    if (event.mask & IN_ATTRIB) out.push_back({file->second, FileChange::attributes});
  }

  std::vector<FileEvent> drain() {
    std::vector<FileEvent> events;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t length = read(fd, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) break;
      for (char* at = buffer; at < buffer + length;) {
        const auto& event = *reinterpret_cast<const inotify_event*>(at);
        translate(event, events);
        // Records vary in length: with a 16-byte header and a name padded to 16 bytes, the next
        // one begins 32 bytes on.
        at += sizeof(inotify_event) + event.len;
      }
    }
    // The directory and a file's own watch report the same write: report it once, and
    // report a run of writes to one file once.
    std::vector<FileEvent> unique;
    for (auto& event : events) {
      bool seen = std::any_of(unique.begin(), unique.end(),
                              [&](const FileEvent& e) { return e.name == event.name && e.change == event.change; });
      // Creations and removals are kept even when repeated, since their order tells whether the
      // entry exists at the end: written, written, removed, created, removed becomes written,
      // removed, created, removed.
      if (!seen || event.change == FileChange::created || event.change == FileChange::removed)
        unique.push_back(std::move(event));
    }
    return unique;
  }
};

DirectoryWatch::DirectoryWatch(std::filesystem::path directory, Handler handler)
    : DirectoryWatch(std::move(directory), {}, std::move(handler)) {}

DirectoryWatch::DirectoryWatch(std::filesystem::path directory, std::vector<std::string> filesThatMatter,
                               Handler handler) {
  auto state = std::make_shared<State>();
  state->directory = std::move(directory);
  state->filesThatMatter = std::move(filesThatMatter);
  state->handler = std::move(handler);
  state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) {
    error_ = errno;
    return;
  }
  state->directoryWd = inotify_add_watch(state->fd, state->directory.c_str(), directoryMask);
  if (state->directoryWd < 0) {
    error_ = errno;
    return;
  }
  for (const auto& name : state->filesThatMatter)
    state->watchFile(name);  // absent files are picked up when they appear
  std::lock_guard lock(state->mutex);
  state->source = detail::attachFdSource(state->fd, G_IO_IN, [state] {
    for (const auto& event : state->drain()) {
      // Checked before each event, so a handler that calls cancel() gets nothing more from this
      // batch. The mutex is not held here, so that call does not deadlock.
      if (state->cancelled) return false;
      state->handler(event);
    }
    return !state->cancelled;
  });
  state_ = std::move(state);
}

DirectoryWatch::~DirectoryWatch() { cancel(); }

DirectoryWatch::DirectoryWatch(DirectoryWatch&&) noexcept = default;

DirectoryWatch& DirectoryWatch::operator=(DirectoryWatch&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
    error_ = other.error_;
  }
  return *this;
}

bool DirectoryWatch::valid() const { return state_ != nullptr; }

int DirectoryWatch::error() const { return error_; }

void DirectoryWatch::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->source.reset();
  }
  // Released only after the lock's scope ends, since this may be the last owner and would destroy
  // the mutex while it is held.
  state_.reset();
}

}  // namespace tarvo::dispatch
