// Under a display: closing the devtools panel goes through its delegate.
#include "tarvo/product/desktop_panel.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarvo {
namespace {

// Runs at most 20 turns of the default main context. With FALSE a turn returns at once when
// nothing is pending, so the loop cannot hang.
void spin() {
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(DesktopPanel, ClosesOnlyWhenItsDelegateAllows) {
  gtk_init();
  struct Case {
    const char* label;
    std::optional<bool> delegateAnswer;  // none: no delegate
    bool viaTitleBar;
    bool expectVisible;
  };
  // Without a delegate the panel stays open by either route; only a delegate that answers true
  // lets it close.
  const Case cases[] = {
      {"no delegate, title bar", std::nullopt, true, true}, {"no delegate, performClose", std::nullopt, false, true},
      {"delegate refuses, title bar", false, true, true},   {"delegate refuses, performClose", false, false, true},
      {"delegate allows, title bar", true, true, false},    {"delegate allows, performClose", true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh panel for each row keeps an earlier close or delegate from affecting the next.
    DesktopPanel panel({"Tarvo devtools", 600, 600});
    int asked = 0;
    if (c.delegateAnswer) {
      panel.setShouldClose([&asked, answer = *c.delegateAnswer] {
        ++asked;
        return answer;
      });
    }
    panel.window().present();
    spin();
    if (c.viaTitleBar) gtk_window_close(panel.get());
    else panel.performClose();
    spin();
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(panel.get())), c.expectVisible) << c.label;
    // One close request asks the delegate exactly once, so a route that asked twice would fail
    // here even with the right visibility.
    EXPECT_EQ(asked, c.delegateAnswer ? 1 : 0) << c.label;
    EXPECT_TRUE(gtk_widget_get_focusable(GTK_WIDGET(panel.get()))) << c.label;
  }
}

}  // namespace
}  // namespace tarvo
