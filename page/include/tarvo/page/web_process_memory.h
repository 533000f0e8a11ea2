#pragma once
// Bounds the memory of the web process that shows one web view. Our web-process extension tells
// the view which process took its page before the page runs a script; from then on that process
// is watched, and ended the moment its own memory passes the bound (see ProcessMemoryWatch). A
// page moving to another process moves the watch with it. Main thread only.

#include "tarvo/dispatch/process_memory_watch.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <optional>

namespace tarvo {

// The host's number of the web process that sent `message` with its identity (the socket our
// extension sends along carries its maker's credentials), or 0.
long long webProcessIdentifierOf(WebKitUserMessage* message);

class WebProcessMemoryBound {
 public:
  WebProcessMemoryBound(WebKitWebView* view, std::uint64_t boundBytes);
  ~WebProcessMemoryBound();
  WebProcessMemoryBound(const WebProcessMemoryBound&) = delete;
  WebProcessMemoryBound& operator=(const WebProcessMemoryBound&) = delete;

  std::uint64_t boundBytes() const { return bound_; }
  // The process now watched, 0 before one said so.
  long long pid() const { return pid_; }
  // When the watched process was ended for its memory: what it used. Asked when the engine
  // reports the process's end, which also ends the watch.
  std::optional<std::uint64_t> takeEndedForMemory();
  // The watched process has ended, though the engine may not have said so yet.
  bool processEnded() const { return watch_.processEnded(); }

 private:
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);

  WebKitWebView* view_;
  std::uint64_t bound_;
  long long pid_ = 0;
  dispatch::ProcessMemoryWatch watch_;
};

}  // namespace tarvo
