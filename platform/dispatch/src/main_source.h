#pragma once
// Internal: GLib sources attached to the default main context, owned by a handle that
// destroys the source when it goes. Callbacks return true to keep the source.

#include <glib.h>

#include <functional>
#include <string_view>

#include "tarvo/dispatch/task.h"

namespace tarvo::dispatch::detail {

class MainSource {
 public:
  MainSource() = default;
  explicit MainSource(GSource* attached) : source_(attached) {}
  ~MainSource() { reset(); }
  MainSource(MainSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  MainSource& operator=(MainSource&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  MainSource(const MainSource&) = delete;
  MainSource& operator=(const MainSource&) = delete;

  // Safe from any thread; a callback already running finishes, none starts afterwards.
  void reset() {
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
  }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  GSource* source_ = nullptr;
};

// Takes the source's creation reference. For sources whose callback is a GSourceFunc
// (timeouts, idles, Unix signals).
MainSource attachSource(GSource* source, std::function<bool()> callback);

// Watches a file descriptor for `condition` on the default main context.
MainSource attachFdSource(int fd, GIOCondition condition, std::function<bool()> callback);

// Runs a task; an exception escaping it is a programming error in the caller, reported
// with where it happened before the process aborts (it must not unwind through GLib).
void runGuarded(Task& task, std::string_view where);
bool runGuarded(const std::function<bool()>& callback, std::string_view where);

}  // namespace tarvo::dispatch::detail
