#pragma once
// Presentation measurement of a capture run: while it runs, every frame tick of the page web
// view looks at the largest picture the web content hands the toolkit and notes the time when
// that picture changes (a web commit); native presents and ticks come from the drawing
// statistics of this process and every realm process. The result file holds all three.
// Main thread; one measurement a process.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tarvo {

// The render node tree of the web view's content, and the texture of its largest picture node
// (pre-order, strictly larger wins): the watched "contents". None when it has none.
const void* largestContents(GskRenderNode* node);

void startMeasure(GtkWindow* window, WebKitWebView* web, const std::string& out);
// `seconds` from now: stops watching, gathers the records, writes the file, prints the summary
// and calls `done`.
void finishMeasureAfter(std::function<void()> done, double seconds);

}  // namespace tarvo
