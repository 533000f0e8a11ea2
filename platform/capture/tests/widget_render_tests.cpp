/*
 * Renders a real GTK window and checks sample pixels of the picture. The fixture presents a window
 * with two coloured halves and runs the main loop until frames have ticked, since a window that is
 * not yet mapped gives no texture. The tests then cover two scales and the inputs that yield
 * nothing.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>

#include "app/FrameTicks.h"
#include "tarvo/capture/widget_render.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo;

namespace {

// A window holding a red block over a blue one; the test reads both back from the render.
class WidgetRender : public ::testing::Test {
 protected:
  // Needs a display; the assertion stops the suite here when GTK cannot open one.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()); }

  void SetUp() override {
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".red { background: #ff0000; } .blue { background: #0000ff; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    window = GTK_WINDOW(gtk_window_new());
    // Without decorations the window is just its content, so the picture can be expected to
    // measure exactly 120 by 80 units.
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, 120, 80);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(top, "red");
    gtk_widget_add_css_class(bottom, "blue");
    // Two blocks of 40 fill the height of 80, putting the colour edge at y = 40.
    gtk_widget_set_size_request(top, 120, 40);
    gtk_widget_set_size_request(bottom, 120, 40);
    gtk_box_append(GTK_BOX(box), top);
    gtk_box_append(GTK_BOX(box), bottom);
    gtk_window_set_child(window, box);
    gtk_window_present(window);
    bool shown = false;
    // The callback writes to a local, which is still alive because the loop below waits for it.
    app::afterFrameTicks(GTK_WIDGET(window), 2, [&] { shown = true; });
    ASSERT_TRUE(dispatch::runMainUntil([&] { return shown; }, 10s));
  }
  void TearDown() override { gtk_window_destroy(window); }

  GtkWindow* window = nullptr;
};

// B, G, R, A of pixel (x, y).
std::array<int, 4> pixel(const capture::PixelImage& image, int x, int y) {
  const auto* p = image.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST_F(WidgetRender, RendersTheWholeTreeAtTheAskedScale) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto texture = capture::renderWidget(GTK_WIDGET(window), scale);
    ASSERT_TRUE(texture);
    auto image = capture::downloadTexture(texture.get());
    ASSERT_EQ(image.width, static_cast<int>(120 * scale));
    ASSERT_EQ(image.height, static_cast<int>(80 * scale));
    // Row 10 is in the red half and row 70 in the blue one; scaling the coordinates keeps them
    // there. Red reads 0, 0, 255, 255 in B, G, R, A order.
    EXPECT_EQ(pixel(image, static_cast<int>(60 * scale), static_cast<int>(10 * scale)),
              (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(image, static_cast<int>(60 * scale), static_cast<int>(70 * scale)),
              (std::array<int, 4>{255, 0, 0, 255}));
  }
}

TEST_F(WidgetRender, AWidgetNotOnScreenGivesNoPicture) {
  GtkWidget* loose = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // A new widget's reference is floating; sinking it makes it ours, for the unref below to
  // release.
  g_object_ref_sink(loose);
  EXPECT_FALSE(capture::renderWidget(loose, 1));
  EXPECT_FALSE(capture::renderWidget(nullptr, 1));
  g_object_unref(loose);
  EXPECT_TRUE(capture::downloadTexture(nullptr).empty());
}
