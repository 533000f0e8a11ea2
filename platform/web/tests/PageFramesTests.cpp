// A web view's page frames are counted as they reach the window.
#include "web/PageFrames.h"

#include "MainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tarvo::web {
namespace {

// No callback is passed, so a script that throws goes unnoticed here and shows only as a frame
// that never comes.
void runScript(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(PageFrames, EachChangeOfThePageReachesTheWindowAsAFrame) {
  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  EXPECT_EQ(pageFramesDrawn(view), 0u) << "a view is not counted until asked";
  countPageFrames(view);
  countPageFrames(view);  // asking twice neither resets nor double-counts
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_html(view, "<body style='margin:0;background:rgb(10,20,30)'>still</body>", "http://127.0.0.1/");
  // A first frame can come before loading ends, so both conditions are awaited before the colour
  // changes begin.
  ASSERT_TRUE(testing::runUntil([&] { return pageFramesDrawn(view) > 0 && !webkit_web_view_is_loading(view); }))
      << "the loaded page never reached the window";
  // Each colour differs from the one before it, starting from rgb(10,20,30), so every round needs
  // a repaint.
  for (const char* colour : {"rgb(200,0,100)", "rgb(0,160,60)", "rgb(90,90,200)"}) {
    SCOPED_TRACE(colour);
    // Read before the script is sent, so a frame drawn at any later moment raises the count above
    // it.
    auto before = pageFramesDrawn(view);
    std::string script = std::string("document.body.style.background = '") + colour + "'";
    runScript(view, script.c_str());
    EXPECT_TRUE(testing::runUntil([&] { return pageFramesDrawn(view) > before; }))
        << "the changed page never reached the window";
  }
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace tarvo::web
