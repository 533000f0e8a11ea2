// A simulator-like window: a page in a web view with the layer host over it, and a real
// realm process (this binary started again with "--realm-process") whose realm host
// fills a surface red. Window captures (PNG files) show where the layout puts it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

#include <fcntl.h>

#include "gtk_realm_overlay.h"
#include "layer_host_widget.h"
#include "realm/layers/media_time.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm/protocols/realm_process_host.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "realm_process_main.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;
using namespace std::chrono_literals;

namespace {

// In the realm process: page message "fill" (json "[id, width, height]") draws one red
// frame into that surface; layouts go to the surfaces.
class FillingRealmHost final : public realm::RealmProcessHost {
 public:
  FillingRealmHost(std::shared_ptr<realm::TarvoRealmPage> page, std::shared_ptr<realm::TarvoRealmStage> stage) {
    std::weak_ptr<realm::TarvoRealmStage> weakStage = stage;
    std::weak_ptr<realm::TarvoRealmPage> weakPage = page;
    surfaces_ = realm::TarvoSurfaces::create(
        stage->surfaceRoot(),
        [weakStage] {
          auto s = weakStage.lock();
          return s ? s->scale() : 1.0;
        },
        [weakPage](std::function<void()> block) {
          if (auto p = weakPage.lock()) p->afterPageUpdates(std::move(block));
        },
        [weakStage] {
          if (auto s = weakStage.lock()) s->commitLayers();
        });
  }
  void message(const std::string& kind, double, const std::string&, const std::string& json) override {
    if (kind != "fill") return;
    auto args = nlohmann::json::parse(json);
    auto layer = surfaces_->add(args[0].get<int32_t>());
    layer->setDrawableSize(args[1].get<uint32_t>(), args[2].get<uint32_t>());
    auto drawable = layer->nextDrawable();
    if (!drawable) return;
    for (size_t i = 0; i < drawable->texture->byteSize(); i += 4) {
      uint8_t* p = drawable->texture->data() + i;
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // B, G, R, A: opaque red
    }
    drawable.reset();
    layer->presenting()();
  }
  void route(const std::string&, int64_t, const realm::RouteQuery&, std::vector<uint8_t>,
             realm::RouteReply reply) override {
    reply(404, {}, {});
  }
  void layout(const std::string& json) override { surfaces_->layout(json); }
  void settle(double, double) override {}
  void captureSurfaces(realm::CaptureCompletion completion) override { completion({}); }
  void close() override {}
  void relink() override {}

 private:
  std::shared_ptr<realm::TarvoSurfaces> surfaces_;
};

struct QuietPage final : realm::TarvoRealmPage {
  void tell(const std::optional<std::string>&, const std::string&, const std::optional<nlohmann::json>&) override {}
  void afterPageUpdates(std::function<void()> callback) override { dispatch::mainQueue().async(std::move(callback)); }
  void realmsLost() override {}
};

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  return dispatch::runMainUntil(done, timeout);
}

// Waits for `count` frame-clock ticks of the window (captures taken sooner can be blank).
void waitTicks(GtkWidget* widget, int count) {
  int ticks = 0;
  guint id = gtk_widget_add_tick_callback(
      widget,
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &ticks, nullptr);
  runUntil([&] { return ticks >= count; }, 10s);
  gtk_widget_remove_tick_callback(widget, id);
}

// A PNG capture of the whole window, read back as B, G, R, A rows.
struct Capture {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  std::array<int, 3> rgb(int x, int y) const {
    const uint8_t* p = bytes.data() + (size_t(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
  }
};

Capture captureWindow(GtkWidget* window, const std::filesystem::path& png) {
  Capture out;
  for (int attempt = 0; attempt < 20 && out.bytes.empty(); ++attempt) {
    waitTicks(window, 3);
    GdkPaintable* paintable = gtk_widget_paintable_new(window);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    int w = gtk_widget_get_width(window), h = gtk_widget_get_height(window);
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) continue;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &bounds);
    gsk_render_node_unref(node);
    gdk_texture_save_to_png(texture, png.c_str());
    g_object_unref(texture);
    GdkTexture* saved = gdk_texture_new_from_filename(png.c_str(), nullptr);
    if (!saved) continue;
    out.width = gdk_texture_get_width(saved);
    out.height = gdk_texture_get_height(saved);
    out.bytes.resize(size_t(out.width) * 4 * out.height);
    gdk_texture_download(saved, out.bytes.data(), size_t(out.width) * 4);
    g_object_unref(saved);
  }
  return out;
}

bool isRed(std::array<int, 3> c) { return c[0] > 230 && c[1] < 25 && c[2] < 25; }
bool isPage(std::array<int, 3> c) { return c[0] < 25 && c[1] > 100 && c[1] < 156 && c[2] > 230; }

std::string layoutAt(double x, double y) {
  return nlohmann::json::array({{{"id", 1},
                                 {"visible", true},
                                 {"x", x},
                                 {"y", y},
                                 {"width", 64},
                                 {"height", 64},
                                 {"clip", {{"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}},
                                 {"order", 1},
                                 {"opacity", 1}}})
      .dump();
}

}  // namespace

TEST(LayersWindow, ARealmSurfaceShowsWhereTheLayoutPutsIt) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  GtkWidget* stack = gtk_overlay_new();
  GtkWidget* web = webkit_web_view_new();
  gtk_overlay_set_child(GTK_OVERLAY(stack), web);
  GtkWidget* overlayBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_can_target(overlayBox, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(stack), overlayBox);
  gtk_window_set_child(GTK_WINDOW(window), stack);
  bool loaded = false;
  g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                     if (event == WEBKIT_LOAD_FINISHED) *done = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(web),
                            "<html><body style='margin:0;background:rgb(0,128,255)'></body></html>", "about:blank");
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(runUntil([&] { return loaded; }));

  auto page = std::make_shared<QuietPage>();
  auto overlay = layers::makeGtkRealmOverlay(overlayBox);
  auto realms = realm::makeRealmProcess(page, overlay, "/scripts");
  ASSERT_TRUE(realms->connected());
  realms->message("fill", 1, "S", "[1, 64, 64]");
  realms->layout(layoutAt(10, 20));

  const auto dir = std::filesystem::temp_directory_path() / ("layers-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Step {
    const char* name;
    std::string layout;  // empty: as it is
    std::vector<std::pair<int, int>> red, page;
  };
  const Step steps[] = {
      {"placed at (10, 20)", "", {{42, 52}, {10, 20}, {73, 83}}, {{5, 5}, {9, 52}, {42, 85}, {200, 200}}},
      {"moved to (150, 100)", layoutAt(150, 100), {{182, 132}}, {{42, 52}}},
      {"removed from the layout", "[]", {}, {{42, 52}, {182, 132}}},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.layout.empty()) realms->layout(step.layout);
    const auto png = dir / ("window-" + std::to_string(index++) + ".png");
    // Commits cross the channel asynchronously: capture until the window agrees.
    Capture capture;
    bool settled = runUntil(
        [&] {
          capture = captureWindow(window, png);
          if (capture.bytes.empty()) return false;
          for (auto [x, y] : step.red)
            if (!isRed(capture.rgb(x, y))) return false;
          for (auto [x, y] : step.page)
            if (!isPage(capture.rgb(x, y))) return false;
          return true;
        },
        20s);
    ASSERT_FALSE(capture.bytes.empty());
    for (auto [x, y] : step.red) {
      auto c = capture.rgb(x, y);
      EXPECT_TRUE(isRed(c)) << "(" << x << ", " << y << ") is " << c[0] << "," << c[1] << "," << c[2];
    }
    for (auto [x, y] : step.page) {
      auto c = capture.rgb(x, y);
      EXPECT_TRUE(isPage(c)) << "(" << x << ", " << y << ") is " << c[0] << "," << c[1] << "," << c[2];
    }
    EXPECT_TRUE(settled);
  }
  realms->close();
  gtk_window_destroy(GTK_WINDOW(window));
  std::filesystem::remove_all(dir);
}

// The texts of the labels in what is laid over `stack`.
static void collectLabels(GtkWidget* widget, std::vector<std::string>& texts) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(child)));
    collectLabels(child, texts);
  }
}
static std::vector<std::string> labelsOver(GtkWidget* stack) {
  std::vector<std::string> texts;
  collectLabels(stack, texts);
  return texts;
}

// A notice shows over the realm layers (not beside them in their box), takes the place of the
// one before it, leaves the pointer to the page and goes by itself.
TEST(LayersWindow, ANoticeShowsOverTheLayersForAWhile) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  GtkWidget* stack = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(stack), gtk_drawing_area_new());
  GtkWidget* overlayBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(stack), overlayBox);
  gtk_window_set_child(GTK_WINDOW(window), stack);
  gtk_window_present(GTK_WINDOW(window));
  auto overlay = layers::makeGtkRealmOverlay(overlayBox);
  auto layers = overlay->addLayerHost();

  overlay->showNotice("first");
  overlay->showNotice("The page's scripts were ended.");
  EXPECT_EQ(labelsOver(stack), (std::vector<std::string>{"The page's scripts were ended."}));
  EXPECT_EQ(gtk_widget_get_first_child(overlayBox), gtk_widget_get_last_child(overlayBox))
      << "the box holds only the layers";
  GtkWidget* notice = gtk_widget_get_last_child(stack);
  ASSERT_NE(notice, overlayBox) << "the notice lies over the layers";
  EXPECT_FALSE(gtk_widget_get_can_target(notice));
  waitTicks(window, 3);
  EXPECT_EQ(gtk_widget_get_height(overlayBox), gtk_widget_get_height(stack)) << "the layers keep the whole page";

  EXPECT_TRUE(runUntil([&] { return labelsOver(stack).empty(); }, 20s));
  gtk_window_destroy(GTK_WINDOW(window));
}

// A settle moment: the host shifts what it shows while the realm process holds its
// surfaces the opposite way, so they stay where they were.
TEST(LayersWindow, SettleMomentsOfHostAndRealmCancel) {
  auto root = std::make_shared<realm::Layer>();
  root->anchorPoint = {0, 0};
  root->frame = {0, 0, 300, 300};
  auto surfaces = realm::TarvoSurfaces::create(
      root, [] { return 1.0; }, [](std::function<void()>) {});
  auto layer = surfaces->add(1);
  ASSERT_TRUE(dispatch::drainMainQueue());
  layer->setDrawableSize(8, 8);
  { auto drawable = layer->nextDrawable(); }
  layer->presenting()();
  surfaces->layout(layoutAt(10, 20));

  const double now = realm::mediaTime();
  const double x = 7, y = 5;  // as the window controller's settle(x, y) sends them
  layers::LayerHostWidget host;
  host.setContextId(9);
  auto bounds = [&] {
    realm::LayerCommit commit = realm::LayerCommitWriter().write(9, *root);
    realm::TarvoChannel::Descriptors descriptors;
    for (int fd : commit.descriptors) descriptors.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    host.commit(commit.message, std::move(descriptors));
    GskRenderNode* node = host.render(now + 0.1);
    graphene_rect_t r{};
    if (node) gsk_render_node_get_bounds(node, &r);
    if (node) gsk_render_node_unref(node);
    return r;
  };
  graphene_rect_t still = bounds();
  EXPECT_FLOAT_EQ(still.origin.x, 10);
  EXPECT_FLOAT_EQ(still.origin.y, 20);
  host.addAnimation({"transform", {x, -y, 0}, {x, -y, 0}, true, now, 0.25}, "settle");
  root->addAnimation({"sublayerTransform", {-x, y, 0}, {-x, y, 0}, true, now, 0.25}, "settle");
  graphene_rect_t settled = bounds();
  EXPECT_FLOAT_EQ(settled.origin.x, 10);
  EXPECT_FLOAT_EQ(settled.origin.y, 20);
}

// The first texture of a node tree, depth first.
GdkTexture* firstTexture(GskRenderNode* node) {
  if (!node) return nullptr;
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_TEXTURE_NODE: return gsk_texture_node_get_texture(node);
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
        if (GdkTexture* t = firstTexture(gsk_container_node_get_child(node, i))) return t;
      return nullptr;
    case GSK_TRANSFORM_NODE: return firstTexture(gsk_transform_node_get_child(node));
    case GSK_CLIP_NODE: return firstTexture(gsk_clip_node_get_child(node));
    case GSK_ROUNDED_CLIP_NODE: return firstTexture(gsk_rounded_clip_node_get_child(node));
    case GSK_OPACITY_NODE: return firstTexture(gsk_opacity_node_get_child(node));
    default: return nullptr;
  }
}

// A host on screen copies a frame when its commit arrives, but at most once between two draws:
// a commit that arrives before the last copy was drawn is copied when the host draws next, as
// its buffer then is. (Many cells' realms commit faster than one main thread can copy.)
TEST(LayersWindow, AHostOnScreenCopiesAtMostOneFrameBetweenTwoDraws) {
  auto root = std::make_shared<realm::Layer>();
  root->anchorPoint = {0, 0};
  root->frame = {0, 0, 300, 300};
  auto surfaces = realm::TarvoSurfaces::create(
      root, [] { return 1.0; }, [](std::function<void()>) {});
  auto layer = surfaces->add(1);
  ASSERT_TRUE(dispatch::drainMainQueue());
  layer->setDrawableSize(8, 8);
  surfaces->layout(layoutAt(10, 20));

  layers::LayerHostWidget host;
  host.setContextId(9);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_set_child(GTK_WINDOW(window), host.widget());
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(host.widget()); }));

  realm::LayerCommitWriter writer;
  // Draws a frame of one colour (B, G, R, A) and hands the commit to the host, without a turn of
  // the main loop in between (so the host does not draw meanwhile).
  auto frame = [&](std::array<uint8_t, 4> bgra) {
    auto drawable = layer->nextDrawable();
    for (size_t i = 0; drawable && i < drawable->texture->byteSize(); i += 4)
      std::memcpy(drawable->texture->data() + i, bgra.data(), 4);
    drawable.reset();
    layer->presenting()();
    realm::LayerCommit commit = writer.write(9, *root);
    realm::TarvoChannel::Descriptors descriptors;
    for (int fd : commit.descriptors) descriptors.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    host.commit(commit.message, std::move(descriptors));
  };
  auto shownPixel = [&] {
    GskRenderNode* node = host.render(realm::mediaTime());
    std::array<uint8_t, 4> pixel{};
    if (GdkTexture* texture = firstTexture(node)) {
      std::vector<uint8_t> bytes(size_t(gdk_texture_get_width(texture)) * 4 * gdk_texture_get_height(texture));
      gdk_texture_download(texture, bytes.data(), size_t(gdk_texture_get_width(texture)) * 4);
      std::memcpy(pixel.data(), bytes.data(), 4);
    }
    if (node) gsk_render_node_unref(node);
    return pixel;
  };

  frame({0, 0, 255, 255});  // red, copied as it arrives
  frame({0, 255, 0, 255});  // green, before the red one was drawn: not copied yet
  // The green frame's buffer changes before the host draws: the host shows it as it is then.
  std::memset(const_cast<uint8_t*>(layer->shownTexture()->data()), 0x40, 4);
  EXPECT_EQ(shownPixel(), (std::array<uint8_t, 4>{0x40, 0x40, 0x40, 0x40}));
  // Drawn: the next commit is copied as it arrives again.
  frame({255, 0, 0, 255});  // blue
  std::memset(const_cast<uint8_t*>(layer->shownTexture()->data()), 0x40, 4);
  EXPECT_EQ(shownPixel(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  gtk_window_destroy(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--realm-process") {
    realm::setRealmHostFactory(
        [](std::shared_ptr<realm::TarvoRealmPage> page, std::shared_ptr<realm::TarvoRealmStage> stage,
           const std::string&) { return std::make_unique<FillingRealmHost>(std::move(page), std::move(stage)); });
    return tarvo::realmProcessMain();
  }
  gtk_init();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
