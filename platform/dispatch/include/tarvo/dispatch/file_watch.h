#pragma once
// Watches a directory with inotify and reports on the main context. It sees entries
// appear, go and be renamed, and also content written to the files inside, so a file
// rewritten in place is reported as well as one replaced by rename. Named files can be
// watched directly too (the watch follows them across being removed and re-created).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::dispatch {

enum class FileChange {
  created,       // an entry appeared (created, linked or moved in)
  removed,       // an entry went (deleted or moved out)
  written,       // a file's content changed (written and/or closed after writing)
  attributes,    // mode, owner or times changed
  directoryGone  // the watched directory itself was removed or moved away
};

struct FileEvent {
  std::string name;  // entry name inside the directory; empty for the directory itself
  FileChange change;
};

class DirectoryWatch {
 public:
  using Handler = std::function<void(const FileEvent&)>;

  DirectoryWatch() = default;
  // Starts watching at once. When the directory cannot be watched, valid() is false
  // and error() holds the errno value; no event is ever reported then.
  DirectoryWatch(std::filesystem::path directory, Handler handler);
  DirectoryWatch(std::filesystem::path directory, std::vector<std::string> filesThatMatter, Handler handler);
  ~DirectoryWatch();
  DirectoryWatch(DirectoryWatch&&) noexcept;
  DirectoryWatch& operator=(DirectoryWatch&&) noexcept;
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool valid() const;
  int error() const;
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  int error_ = 0;
};

}  // namespace tarvo::dispatch
