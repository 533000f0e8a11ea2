#pragma once
// Counts the frames a web view has drawn of its page. WebKit queues a redraw of the view for each
// frame its web process presents, and GTK only snapshots a widget again once it has queued one,
// so each call of the view's snapshot function is a page frame reaching the window (a resize or
// a change of the view's own state counts too). A page that has not changed draws none.
// Main thread.

#include <webkit/webkit.h>

#include <cstdint>

namespace tarvo::web {

// Starts counting for `view` (the first call for a view type hooks its snapshot function).
void countPageFrames(WebKitWebView* view);

// The frames `view` has drawn since its counting started (0 before).
std::uint64_t pageFramesDrawn(WebKitWebView* view);

}  // namespace tarvo::web
