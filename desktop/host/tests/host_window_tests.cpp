// A simulator window in this process under Xvfb: the page it shows, surface layouts reaching its
// compositor in revision order a frame after their content, the splash page giving way to the
// runtime page, and an orderly close.

#include "app/FrameTicks.h"
#include "app/GObjectPtr.h"
#include "../../../platform/capture/tests/png_test_support.h"
#include "tarvo/desktop/host/host.h"
#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/desktop_product.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/webkit_page_configuration.h"
#include "tarvo/product/website_stores.h"
#include "tarvo/product/window_drag_monitor.h"
#include "tarvo/desktop/host/devtools_panel.h"
#include "tarvo/desktop/host/product_device_model.h"
#include "tarvo/desktop/host/x11_window_frame.h"
#include "../../../platform/web/tests/LoopbackServer.h"
#include "../../../platform/web/tests/MainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include "x11_pointer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using web::testing::LoopbackServer;
using web::testing::runUntil;
using namespace std::chrono_literals;

// The tests open real GTK windows on pages from a loopback server and watch what the host does to
// the parts around it. The fixture's open() gives Host::create factories for a recording
// compositor, device model and frame, which write into vectors and counters the fixture owns. A
// test acts on the host, pumps the main loop with runUntil or a helper built on it until a
// condition holds, and then reads those records. Later tests swap the recorders for product device
// models, a bare inspector panel or grid cells, under a temporary desktop home where settings or
// stores matter.
constexpr const char* surfacePage = R"HTML(<!doctype html>
<html><body style="margin:0;background:rgb(0,200,0)">
<div id="tarvo-surface-commit-main" style="position:absolute;width:2px;height:2px"></div>
<script>
  const marker = document.getElementById('tarvo-surface-commit-main');
  // The commit goes first, then the marker shows its revision.
  window.publish = revision => {
    __tarvoLayout({surfaces: [{id: 'card', revision}], revision, marker: marker.id, at: performance.now(),
                   viewport: [innerWidth, innerHeight]});
    const m33 = Math.floor(revision / 16777216) + 1, m43 = revision % 16777216 + 1;
    marker.style.transform = `matrix3d(1,0,0,0, 0,1,0,0, 0,0,${m33},0, 0,0,${m43},1)`;
  };
</script></body></html>)HTML";

// Records what reaches the compositor, with the web view's frame count at that moment.
class RecordingCompositor final : public TarvoSurfaceHost {
 public:
  // The frame number is taken at the moment of delivery. A test compares it with the count it read
  // before publishing, which proves that a frame went by in between.
  struct Delivery {
    std::string layout;
    gint64 frame;
  };
  // The vector and the counter are held by reference, so a test can still read them after the host
  // has closed and dropped its compositor.
  RecordingCompositor(WebKitWebView* web, std::vector<Delivery>& deliveries, int& closes)
      : web_(web), deliveries_(deliveries), closes_(closes) {}
  void layout(const std::string& layoutJSON) override { deliveries_.push_back({layoutJSON, frameCount(web_)}); }
  void settle(double, double) override {}
  void close() override { ++closes_; }
  void captureSurfaces(realm::CaptureCompletion) override {}

  // A widget has no frame clock until it is realized. The -1 given then is lower than a running
  // clock's counter, so comparisons still work.
  static gint64 frameCount(WebKitWebView* web) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(web));
    return clock ? gdk_frame_clock_get_frame_counter(clock) : -1;
  }

 private:
  WebKitWebView* web_;
  std::vector<Delivery>& deliveries_;
  int& closes_;
};

// What only the application delegate asks of a device model; these window tests ask none of it.
class WindowTestModel : public HostDeviceModel {
 public:
  std::string profile() const override { return "default"; }
  bool personalHome() const override { return false; }
  void setPersonalHome(bool) override {}
  bool ownsMenu() const override { return false; }
  bool handleAuthURL(const std::string&) override { return false; }
  void performAction(const std::string&, const nlohmann::json&) override {}
  void setOpenWindow(OpenWindow) override {}
};

// A device model that allows its launch origin and records what the window asks of it.
class RecordingDeviceModel final : public WindowTestModel {
 public:
  explicit RecordingDeviceModel(std::vector<std::string>& calls, std::string origin)
      : calls_(calls), origin_(std::move(origin)) {}
  std::optional<std::string> launchURL() const override { return launchURL_; }
  nlohmann::json deviceState() const override { return {{"device", "phone"}}; }
  // Like the window's model: the origin of its launch URL, once it has one.
  bool allowsNavigation(const std::string& url) const override {
    auto origin = [](const std::string& text) { return text.substr(0, text.find('/', text.find("//") + 2)); };
    // open() passes server.url("/") as origin_, so the prefix ends in a slash and a longer port
    // number cannot match it. The second half lets in the origin of whatever page was adopted
    // last.
    return url.starts_with(origin_) || (launchURL_ && origin(url) == origin(*launchURL_));
  }
  WebKitNetworkSession* networkSession() const override { return nullptr; }
  // launchURL_ is empty until this call. From then on launchURL() reports the page, and
  // allowsNavigation accepts its origin too.
  void adoptLaunchURL(const std::string& url) override {
    launchURL_ = url;
    calls_.push_back("adopt " + url);
  }
  void updateWindowSize() override { calls_.push_back("updateWindowSize"); }
  // Runs ready within the call itself. A navigation that waits for it would otherwise never start,
  // and the tests would time out while loading.
  void prepareNavigation(std::function<void()> ready) override {
    calls_.push_back("prepareNavigation");
    if (ready) ready();
  }
  void logFailure(const std::string& message) override { calls_.push_back("logFailure " + message); }
  void endDeviceTurn() override {}
  void setWindow(GtkWindow*) override { calls_.push_back("setWindow"); }
  void setWeb(DesktopWebView* web) override { calls_.push_back(web ? "setWeb" : "setWeb none"); }
  void setCloseHost(std::function<void()>) override { calls_.push_back("setCloseHost"); }
  void installMenu() override {}
  void endMousePassthrough() override {}
  void setClearData(ClearWebsiteData clear) override { clearData = std::move(clear); }
  void setHostVisible(bool visible) override { calls_.push_back(visible ? "visible" : "hidden"); }
  void positionDevtools() override {}
  void close() override { calls_.push_back("close"); }
  void setCaptureScreen(CaptureScreen capture) override { captureScreen = std::move(capture); }
  // Without an area set by a test, the full bounds are the picture. Setting area lets a test ask
  // for a crop or for a rectangle outside the view.
  page::PageRect captureRect(const page::PageRect& bounds) const override { return area.value_or(bounds); }

 private:
  std::vector<std::string>& calls_;
  std::string origin_;
  std::optional<std::string> launchURL_;

 public:
  // The host fills in these two callbacks through the setters above. Tests call them directly, in
  // the place of a menu or a page that would ask the model for the same thing.
  ClearWebsiteData clearData;
  CaptureScreen captureScreen;
  std::optional<page::PageRect> area;
};

class RecordingFrame final : public TarvoDeviceFrame {
 public:
  explicit RecordingFrame(std::vector<std::string>& calls) : calls_(calls) {}
  void attachIn(GtkWidget*) override { calls_.push_back("frame attachIn"); }
  void stepAside() override { calls_.push_back("frame stepAside"); }
  void contentHeld(double, double) override { calls_.push_back("frame contentHeld"); }
  void contentReleased() override { calls_.push_back("frame contentReleased"); }
  // Start and end get different texts in the shared call list, so a test can check their order as
  // well as their presence.
  void pageLoading(bool loading) override { calls_.push_back(loading ? "frame loading" : "frame loaded"); }

 private:
  std::vector<std::string>& calls_;
};

class HostWindow : public testing::Test {
 protected:
  // Runs once before the first test of the suite, since GTK must be initialized before a widget is
  // made.
  static void SetUpTestSuite() { gtk_init(); }

  // GoogleTest builds a new fixture for each test, so each one has its own server. The /text page
  // pairs selectable text with an element that logs its keydowns, adding "+meta" when that key is
  // held: Meta with A is logged as "a+meta".
  LoopbackServer server{{
      {"/surfaces", {"text/html", surfacePage}},
      {"/green", {"text/html", "<!doctype html><body style='margin:0;background:rgb(0,200,0)'></body>"}},
      {"/text",
       {"text/html",
        "<!doctype html><body><p>some text to select</p>"
        "<div id=capture tabindex=0 data-calvex-kbcapture></div><script>"
        "window.keys = []; capture.addEventListener('keydown', e => keys.push(e.key + (e.metaKey ? '+meta' : '')));"
        "</script></body>"}},
  }};
  // The recorders hold references to these members. Hosts are locals of the test bodies, so they
  // are gone before the fixture and its records are destroyed.
  std::vector<RecordingCompositor::Delivery> deliveries;
  int compositorCloses = 0;

  std::vector<std::string> modelCalls;

  std::vector<std::string> transports;

  // Opens an ephemeral window on the "default" profile. Without withDeviceModel the parts have
  // neither a model nor a frame factory, and a null url opens the window before its page is known.
  std::shared_ptr<Host> open(const std::optional<std::string>& url, bool withDeviceModel = false,
                             DesktopOptions options = {}) {
    HostParts parts;
    // Counts the installations and keeps the last part of the script folder's path, which is
    // enough to tell whether the mode installed the transport and from which folder.
    parts.installCompositorTransport = [this](WebKitUserContentManager*, const std::filesystem::path& scripts) {
      transports.push_back(scripts.filename().string());
    };
    if (withDeviceModel) {
      parts.makeDeviceModel = [this](const HostPartsRequest&) {
        return std::make_unique<RecordingDeviceModel>(modelCalls, server.url("/"));
      };
      // Calling state() here checks that the model already exists and answers when the frame is
      // being made, so a frame may read the device state from its constructor.
      parts.makeDeviceFrame = [this](WebKitUserContentManager*, std::function<nlohmann::json()> state) {
        EXPECT_EQ(state()["device"], "phone");
        return std::make_unique<RecordingFrame>(modelCalls);
      };
    }
    parts.makeCompositor = [this](WebKitWebView* web, GtkWidget*, const std::filesystem::path&) {
      return std::make_unique<RecordingCompositor>(web, deliveries, compositorCloses);
    };
    return Host::create(url, "default", true, parts, options, TARVO_BUILD_DIR "/share/tarvo");
  }

  // The address changes as soon as a load starts, so it does not prove by itself that the page is
  // there. The load must have ended too. A prefix is enough, because the splash page carries a
  // query.
  static bool waitForLoad(Host& host, const std::string& prefix) {
    return runUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(host.web()->get());
          return uri && std::string(uri).starts_with(prefix) && !webkit_web_view_is_loading(host.web()->get());
        },
        30s);
  }

  // Waits for the script to finish but does not read its result, so a script that throws still
  // counts as done. The ASSERT leaves this helper alone, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  static void run(Host& host, const std::string& script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        host.web()->get(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    ASSERT_TRUE(runUntil([&] { return done; }, 10s));
  }

  // The script's result as text; "unread" when it does not come back.
  static std::string readText(Host& host, const std::string& script) {
    std::string text = "unread";
    webkit_web_view_evaluate_javascript(
        host.web()->get(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer out) {
          // The finish call hands over a reference, or null when the script failed. A failure
          // turns into empty text, so that the wait below ends at once and does not run to its
          // timeout.
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          char* raw = value ? jsc_value_to_string(value) : nullptr;
          *static_cast<std::string*>(out) = raw ? raw : "";
          g_free(raw);
          if (value) g_object_unref(value);
        },
        &text);
    EXPECT_TRUE(runUntil([&] { return text != "unread"; }, 10s));
    return text;
  }

  // Counts ticks of the web view's own frame clock. Tests use it to let frame-driven work happen,
  // and also to give something that must not happen the time to show up.
  static void waitFrames(Host& host, int count) {
    bool passed = false;
    app::afterFrameTicks(GTK_WIDGET(host.web()->get()), count, [&] { passed = true; });
    ASSERT_TRUE(runUntil([&] { return passed; }, 10s));
  }
};

TEST_F(HostWindow, OpensOneWindowShowingThePage) {
  auto host = open(server.url("/green"));
  ASSERT_TRUE(host);
  // The list covers the whole process, so a window left open by an earlier test would be counted
  // here as well.
  EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u);
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));  // earlier snapshots can come out blank

  GdkTexture* texture = nullptr;
  bool finished = false;
  // The snapshot is asynchronous. The finished flag is separate from the texture, so a failed
  // snapshot ends the wait and is then reported by the check on the texture.
  webkit_web_view_get_snapshot(
      host->web()->get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        auto* test = static_cast<std::pair<GdkTexture**, bool*>*>(self);
        *test->first = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        *test->second = true;
      },
      new std::pair<GdkTexture**, bool*>(&texture, &finished));
  ASSERT_TRUE(runUntil([&] { return finished; }, 10s));
  ASSERT_TRUE(texture);
  // Through PNG and back, as a snapshot file would be read.
  GBytes* png = gdk_texture_save_to_png_bytes(texture);
  g_object_unref(texture);
  GdkTexture* decoded = gdk_texture_new_from_bytes(png, nullptr);
  g_bytes_unref(png);
  ASSERT_TRUE(decoded);
  int width = gdk_texture_get_width(decoded);
  int height = gdk_texture_get_height(decoded);
  EXPECT_GT(width, 100);
  EXPECT_GT(height, 100);
  std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(decoded, pixels.data(), static_cast<size_t>(width) * 4);
  g_object_unref(decoded);
  // Samples the centre and two opposite corners, ten pixels in, so a page that fills just part of
  // the window is noticed. Each channel may differ by 8 levels from the page's rgb(0,200,0).
  for (auto [x, y] : {std::pair{width / 2, height / 2}, std::pair{10, 10}, std::pair{width - 10, height - 10}}) {
    // Rows are packed with four bytes a pixel. In a picture 400 wide, the point 10,10 starts at
    // byte (10 * 400 + 10) * 4 = 16040.
    const guchar* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];  // B, G, R, A in memory
    EXPECT_NEAR(p[2], 0, 8) << x << "," << y;
    EXPECT_NEAR(p[1], 200, 8) << x << "," << y;
    EXPECT_NEAR(p[0], 0, 8) << x << "," << y;
  }
}

// The window's pictures: an explicit snapshot to a PNG file, and the device model's screenshot of
// its capture area to the desktop folder or the clipboard.
TEST_F(HostWindow, SnapshotAndScreenshotsTakeTheWindowPicture) {
  // The desktop folder is this test's own (the suite's XDG_CONFIG_HOME is a build folder).
  auto desktop = std::filesystem::temp_directory_path() / ("tarvo-desktop-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_get_user_config_dir());
  {
    std::ofstream dirs(std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs");
    dirs << "XDG_DESKTOP_DIR=\"" << desktop.string() << "\"\n";
  }
  // GLib remembers the special folders once it has read them. Without this the file just written
  // would be ignored, and the screenshots would go to the folder known before.
  g_reload_user_special_dirs_cache();

  // A window without a device model shows its page at once.
  auto host = open(server.url("/green"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));

  auto out = desktop / "snap" / "window.png";
  std::filesystem::create_directories(out.parent_path());
  // An empty optional means no answer yet, which a plain bool could not tell from a failed write.
  std::optional<bool> written;
  host->snapshot(out, [&](bool ok) { written = ok; });
  ASSERT_TRUE(runUntil([&] { return written.has_value(); }, 15s));
  EXPECT_TRUE(*written);
  auto picture = capture::test::readPNG(out);
  int windowWidth = gtk_widget_get_width(GTK_WIDGET(host->window()));
  EXPECT_EQ(picture.width, windowWidth) << "the whole window at one pixel a point";
  EXPECT_GT(picture.height, 0);
  ASSERT_FALSE(picture.rgba.empty());

  // A file that cannot be written answers false.
  written.reset();
  // These folders are never created, so opening the file fails. The callback must still run, with
  // false, or a caller would wait for ever.
  host->snapshot(desktop / "missing" / "folder" / "window.png", [&](bool ok) { written = ok; });
  ASSERT_TRUE(runUntil([&] { return written.has_value(); }, 15s));
  EXPECT_FALSE(*written);

  // Closing, waiting and then dropping the reference takes the first window fully down before the
  // second one opens, so the pictures below can come from the second window alone.
  host->requestClose();
  runUntil([&] { return host->closed(); }, 5s);
  host.reset();

  host = open(std::nullopt, true);
  ASSERT_TRUE(host);
  host->loadRuntimeURL(server.url("/green"));
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  // The cast holds because open() with a device model makes exactly this type. The host owns the
  // model, so the pointer is good until the host is reset.
  auto* model = static_cast<RecordingDeviceModel*>(host->deviceModel());
  ASSERT_TRUE(model->captureScreen) << "the window controller gives its model the screenshot";

  struct Answer {
    bool done = false;
    nlohmann::json value;
    std::optional<std::string> error;
  };
  // Turns the callback into a return value. Value and error travel together, so each check below
  // can confirm that one is set while the other is not.
  auto screenshot = [&](bool toClipboard) {
    Answer answer;
    model->captureScreen(toClipboard, [&](nlohmann::json value, std::optional<std::string> error) {
      answer = {true, std::move(value), std::move(error)};
    });
    EXPECT_TRUE(runUntil([&] { return answer.done; }, 15s));
    return answer;
  };

  // To a file: the model's area of the web view, named by the time, in the desktop folder.
  model->area = page::PageRect{10, 20, 60, 40};
  // The area is given in points and the file comes out at one pixel a point, so a 60 by 40 area
  // must give a picture of 60 by 40.
  auto file = screenshot(false);
  ASSERT_FALSE(file.error) << *file.error;
  ASSERT_TRUE(file.value.is_string());
  std::filesystem::path shot = file.value.get<std::string>();
  EXPECT_EQ(shot.parent_path(), desktop);
  EXPECT_TRUE(shot.filename().string().starts_with("Simulator Screen Shot ")) << shot;
  auto cropped = capture::test::readPNG(shot);
  EXPECT_EQ(cropped.width, 60);
  EXPECT_EQ(cropped.height, 40);

  // To the clipboard: true, and the clipboard offers the PNG.
  auto clipboard = screenshot(true);
  EXPECT_FALSE(clipboard.error);
  EXPECT_EQ(clipboard.value, true);
  // This looks at the formats on offer without reading the picture back, so it proves that a PNG
  // can be pasted but not what it shows.
  GdkContentFormats* formats = gdk_clipboard_get_formats(gdk_display_get_clipboard(gdk_display_get_default()));
  EXPECT_TRUE(gdk_content_formats_contain_mime_type(formats, "image/png"));

  // An area outside the web view leaves nothing to take.
  model->area = page::PageRect{5000, 0, 0, 10};
  // The rectangle starts at x 5000 and has no width, so nothing of it overlaps the view. The
  // answer must be an error with a null value, and no file name.
  auto empty = screenshot(false);
  EXPECT_EQ(empty.error, "empty capture rectangle");
  EXPECT_TRUE(empty.value.is_null());

  // Once the window is gone the model hears so.
  auto capture = model->captureScreen;
  host->requestClose();
  runUntil([&] { return host->closed(); }, 5s);
  host.reset();
  Answer late;
  capture(false, [&](nlohmann::json value, std::optional<std::string> error) {
    late = {true, std::move(value), std::move(error)};
  });
  EXPECT_TRUE(runUntil([&] { return late.done; }, 5s));
  EXPECT_EQ(late.error, "window closed");
  std::filesystem::remove_all(desktop);
}

TEST_F(HostWindow, DeliversSurfaceLayoutsInRevisionOrderAFrameAfterTheirContent) {
  auto host = open(server.url("/surfaces"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/surfaces")));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));

  for (int revision : {1, 2}) {
    // Read before publishing, so that the strictly greater frame count below shows that the layout
    // waited for at least one more frame.
    gint64 posted = RecordingCompositor::frameCount(host->web()->get());
    // publish() writes the revision into the marker's matrix: revision 1 gives m33 = 1 and m43 =
    // 2, and revision 2 gives m43 = 3. At 16777216 m43 starts again at 1 and m33 becomes 2.
    ASSERT_NO_FATAL_FAILURE(run(*host, "publish(" + std::to_string(revision) + ")"));
    // One publish makes one delivery, so after revision 2 the list holds two. A layout delivered
    // twice would fail the count or the comparison of the last layout.
    ASSERT_TRUE(runUntil([&] { return deliveries.size() == static_cast<size_t>(revision); }, 10s))
        << "revision " << revision << " never reached the compositor";
    EXPECT_GT(deliveries.back().frame, posted) << "handed on without waiting for a frame";
    EXPECT_EQ(deliveries.back().layout, R"([{"id":"card","revision":)" + std::to_string(revision) + "}]");
  }
  // An older revision shown after a newer one is never applied.
  ASSERT_NO_FATAL_FAILURE(run(*host, "publish(1)"));
  // There is no event for a layout that is dropped. Six frames give a wrong delivery time to
  // arrive before the count is checked.
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 6));
  EXPECT_EQ(deliveries.size(), 2u);
  auto diagnostics = host->web()->surfaceCommitDiagnostics();
  EXPECT_EQ(diagnostics["commits"][0]["appliedRevision"], 2);
  EXPECT_EQ(diagnostics["commits"][0]["knownMarker"], true);

  // A commit that breaks a rule never reaches the tracker.
  ASSERT_NO_FATAL_FAILURE(run(*host,
                              "__tarvoLayout({surfaces: [], revision: 3, marker: 'tarvo-surface-commit-main', "
                              "at: 0, viewport: [1, 2, 3]})"));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 3));
  // The broken commit has three viewport numbers where publish() sends two. Had it been taken in,
  // revision 3 would be waiting in this list.
  for (const auto& pending : host->web()->surfaceCommitDiagnostics()["commits"][0]["pending"])
    EXPECT_NE(pending["revision"], 3);
}

TEST_F(HostWindow, HolderMotionGetsTheStartOfTheElementsAnimation) {
  auto host = open(server.url("/surfaces"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/surfaces")));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));
  // Monotonic microseconds turned into seconds, the unit in which compositorStart is compared at
  // the end of the test.
  double before = static_cast<double>(g_get_monotonic_time()) / 1e6;
  // Twenty rounds of 600 ms keep the animation going for 12 seconds, so that it is still running
  // when the motion is published.
  ASSERT_NO_FATAL_FAILURE(run(*host, R"JS(
        const card = document.createElement('div');
        card.id = 'card';
        document.body.append(card);
        card.animate([{transform: 'translateX(0)'}, {transform: 'translateX(100px)'}], {duration: 600, iterations: 20});
        'started')JS"));
  // The motion is published once the animation runs (before that it goes out held); animation
  // frames of the page's own make the engine start it.
  std::optional<bool> running;
  // The async variant waits for the promise the script returns, where a plain evaluation would
  // hand back the promise itself. The script asks again on each animation frame until the
  // animation has a start time.
  webkit_web_view_call_async_javascript_function(
      host->web()->get(),
      "return await new Promise(resolve => { const started = () => card.getAnimations()[0].startTime !== null;"
      " const check = () => started() ? resolve(true) : requestAnimationFrame(check); check(); })",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer flag) {
        // A failed script gives no value, which is stored as false. The wait then ends and the
        // ASSERT on running reports the failure.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        *static_cast<std::optional<bool>*>(flag) = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
      },
      &running);
  ASSERT_TRUE(runUntil([&] { return running.has_value(); }, 20s)) << "the page's animation never started";
  ASSERT_TRUE(*running);
  // The motion lasts 1200 ms at rate 2, so it plays in 600 ms, one round of the card's animation.
  // The matrix with m43 = 2 shows revision 1, which releases the layout.
  ASSERT_NO_FATAL_FAILURE(run(*host, R"JS(
        __tarvoLayout({surfaces: [{id: 's', motion: {frames: [0, 1], holder: 'card', durationMs: 1200, rate: 2}}],
                       revision: 1, marker: marker.id, at: 0, viewport: [innerWidth, innerHeight]});
        marker.style.transform = 'matrix3d(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,2,1)';)JS"));
  ASSERT_TRUE(runUntil([&] { return !deliveries.empty(); }, 10s));
  double after = static_cast<double>(g_get_monotonic_time()) / 1e6;
  auto motion = nlohmann::json::parse(deliveries[0].layout)[0]["motion"];
  // The page sent neither compositorStart nor held. Both are added on the way to the compositor,
  // from the animation of the element named as holder.
  ASSERT_TRUE(motion.contains("compositorStart")) << motion;
  EXPECT_EQ(motion["held"], false);
  // The start must fall between the moment before the animation was created, with half a second of
  // slack, and the moment after the layout arrived. A time from another clock would land far
  // outside.
  EXPECT_GE(motion["compositorStart"].get<double>(), before - 0.5);
  EXPECT_LE(motion["compositorStart"].get<double>(), after);
}

TEST_F(HostWindow, ContentHoldKeepsThePageInPlaceUntilAFittingLayoutIsPresented) {
  auto host = open(server.url("/green"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  DesktopWebView& web = *host->web();
  std::vector<std::pair<double, double>> held;
  std::vector<std::pair<double, double>> released;
  web.contentHeld = [&](double w, double h) { held.emplace_back(w, h); };
  web.contentReleased = [&](double dx, double dy) { released.emplace_back(dx, dy); };

  // The two rectangles are the window's frame before and after a move. Holding makes sense while a
  // layout is still to come, so without one the call has no effect.
  web.holdContentFrom({0, 0, 400, 800}, {10, -20, 400, 800});
  EXPECT_TRUE(held.empty()) << "nothing is held while no layout is tracked";
  EXPECT_FALSE(web.holdingContent());

  // The green page has no marker element of this name, so the layout stays pending and cannot end
  // the hold by itself while the test looks at it.
  web.queueSurfaceLayout("[]", "tarvo-surface-commit-main", 1, 0, {1, 1});
  web.holdContentFrom({0, 0, 400, 800}, {10, -20, 400, 800});
  web.holdContentFrom({10, -20, 400, 800}, {10, -20, 400, 800});
  // Two calls give one report: the second one finds the content already held and its frame has not
  // moved. The size reported is that of the frame the content was held from.
  EXPECT_EQ(held, (std::vector<std::pair<double, double>>{{400, 800}}));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t placed;
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(web.get()), web.widget(), &origin, &placed));
  EXPECT_EQ(placed.x, -10);  // the window went right and down: the page goes left and up in it
  EXPECT_EQ(placed.y, -20);

  web.presentedViewport(1, 1);  // a layout made for another size keeps holding
  EXPECT_TRUE(web.holdingContent());
  // The hold ends when the presented viewport equals the web view's present size. That is the sign
  // that the page has been laid out for the new window.
  web.presentedViewport(gtk_widget_get_width(GTK_WIDGET(web.get())), gtk_widget_get_height(GTK_WIDGET(web.get())));
  EXPECT_FALSE(web.holdingContent());
  // The offsets undo the move in coordinates that count upwards: x went from 0 to 10, which gives
  // -10, and y from 0 to -20, which gives 20. The widget position above counts downwards, hence
  // its -20.
  EXPECT_EQ(released, (std::vector<std::pair<double, double>>{{-10, 20}}));

  web.holdContentFrom({0, 0, 400, 800}, {5, 0, 400, 800});
  web.forgetSurfaceLayouts();
  // With the layouts gone no fitting viewport could ever arrive, so the page would stay shifted if
  // the hold were kept.
  EXPECT_EQ(released.size(), 2u) << "forgetting the layouts ends a hold";
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(web.get()), web.widget(), &origin, &placed));
  EXPECT_EQ(placed.x, 0);
  EXPECT_EQ(placed.y, 0);
}

TEST_F(HostWindow, SelectAllGoesToAKeyboardCapturingElementElseSelectsThePage) {
  auto host = open(server.url("/text"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/text")));
  // Returns the expression's result as text, and empty text when the script fails. That is enough
  // for the polling below, which asks again until the expected text appears.
  auto value = [&](const char* expression) {
    std::string result;
    bool done = false;
    struct Wait {
      std::string* result;
      bool* done;
    };
    webkit_web_view_evaluate_javascript(
        host->web()->get(), expression, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          // The callback deletes the Wait object it is given, after it has written the result and
          // set the flag.
          auto* wait = static_cast<Wait*>(data);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr)) {
            char* text = jsc_value_to_string(v);
            *wait->result = text;
            g_free(text);
            g_object_unref(v);
          }
          *wait->done = true;
          delete wait;
        },
        new Wait{&result, &done});
    runUntil([&] { return done; }, 10s);
    return result;
  };
  host->web()->selectAll();
  // selectAll() takes effect in the page some time after the call returns, so the selection is
  // asked for repeatedly.
  EXPECT_TRUE(
      runUntil([&] { return value("String(getSelection())").find("some text to select") != std::string::npos; }, 10s));
  // Clears the first selection before moving the focus. Otherwise the last check could not tell a
  // new selection from the old one.
  value("getSelection().removeAllRanges(); capture.focus(); 'ok'");
  host->web()->selectAll();
  // With the capturing element focused, the page gets a Meta-A keydown and decides for itself what
  // it means. The page's text must then stay unselected.
  EXPECT_TRUE(runUntil([&] { return value("keys.join()") == "a+meta"; }, 10s)) << value("keys.join()");
  EXPECT_EQ(value("String(getSelection())"), "");
}

// A loopback port nobody listens on (a port the engine does not refuse outright).
int closedLoopbackPort() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 asks the system to pick a free port. The number is known after the bind, so it is read
  // back from the socket's local address.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  // The socket was bound but never put into listening. Once it is released, a connection to the
  // port is refused at once, which the callers rely on to get a quick failure.
  g_object_unref(socket);
  return port;
}

// Matches the start of an entry, so a test can name a call and leave out what follows, such as the
// rest of a failure message.
bool contains(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return call.starts_with(prefix); });
}

TEST_F(HostWindow, DeviceWindowKeepsItsPageAndReportsFailuresToItsModel) {
  auto host = open(std::nullopt, true);
  ASSERT_TRUE(host);
  EXPECT_FALSE(gtk_window_get_decorated(host->window())) << "a device window has no title bar";
  EXPECT_FALSE(host->splashLoading()) << "with a device frame nothing loads before the runtime page";
  for (const char* call : {"setCloseHost", "frame attachIn", "setWindow", "setWeb", "prepareNavigation"})
    EXPECT_TRUE(contains(modelCalls, call)) << call;

  host->loadRuntimeURL(server.url("/text"));
  // Checked without running the main loop, so the model must learn the address within
  // loadRuntimeURL itself, before the page can ask to navigate.
  EXPECT_TRUE(contains(modelCalls, "adopt " + server.url("/text")));
  ASSERT_TRUE(waitForLoad(*host, server.url("/text")));
  // The frame hears the load start and end, so its placeholder spinner stops turning (a
  // turning spinner redraws the window on every frame for as long as it shows).
  EXPECT_TRUE(runUntil(
      [&] {
        // Searches from the end for the last "frame loading", then looks for "frame loaded" among
        // the entries after it. With loading, loaded this succeeds; with loaded, loading the
        // second range is empty and the wait goes on.
        auto started = std::find(modelCalls.rbegin(), modelCalls.rend(), "frame loading");
        return started != modelCalls.rend() && std::find(modelCalls.rbegin(), started, "frame loaded") != started;
      },
      10s))
      << "the load's end after its start";

  // Uncaught errors reach the crash log through the model.
  ASSERT_NO_FATAL_FAILURE(run(*host, "setTimeout(() => { throw new Error('late') }); 0"));
  EXPECT_TRUE(runUntil([&] { return contains(modelCalls, "logFailure uncaught Error: late"); }, 10s));

  // Clearing website data empties the window's store.
  auto readCookies = [&] { return readText(*host, "document.cookie"); };
  ASSERT_NO_FATAL_FAILURE(run(*host, "document.cookie = 'kept=yes; max-age=600'; 0"));
  // Reading the cookie back from the page orders the page's write before the clear below
  // (the write and the read share the page's connection to the network process).
  ASSERT_EQ(readCookies(), "kept=yes");
  auto& model = static_cast<RecordingDeviceModel&>(*host->deviceModel());
  ASSERT_TRUE(model.clearData);
  // The outer optional says whether the answer came, the inner one whether it carried an error. A
  // successful clear is therefore a set value that holds nothing.
  std::optional<std::optional<std::string>> cleared;
  model.clearData(host->web()->get(), WEBKIT_WEBSITE_DATA_COOKIES, "all", [&](auto error) { cleared = error; });
  ASSERT_TRUE(runUntil([&] { return cleared.has_value(); }, 10s));
  EXPECT_FALSE(*cleared);
  // The page's own cookie cache hears of the clear a moment later: ask again until it does.
  std::string cookies = readCookies();
  // Stops at the first empty answer or after five seconds. The check after the loop then decides,
  // so a cookie that was never cleared still fails the test.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !cookies.empty() && std::chrono::steady_clock::now() < until;) {
    waitFrames(*host, 2);
    cookies = readCookies();
  }
  EXPECT_EQ(cookies, "");

  // A link to another origin leaves the page where it is; in an agent session nothing opens.
  // (The engine names the link's frame only when the request ends, here refused at once.)
  std::string elsewhere = "http://127.0.0.2:" + std::to_string(closedLoopbackPort()) + "/x";
  // The refusal is printed to standard output, so capturing has to start before the click that
  // causes it.
  testing::internal::CaptureStdout();
  ASSERT_NO_FATAL_FAILURE(run(*host, "const link = document.createElement('a'); link.href = '" + elsewhere +
                                         "';"
                                         "document.body.append(link); link.click(); 0"));
  // Waits for the load to begin before waiting for its end. The second wait would otherwise pass
  // at once, before the click had started anything.
  runUntil([&] { return webkit_web_view_is_loading(host->web()->get()); }, 5s);
  EXPECT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(host->web()->get()); }, 30s));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 4));
  auto printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("refusing to launch the user's browser.\n  " + elsewhere + "\n"), std::string::npos)
      << printed;
  EXPECT_EQ(webkit_web_view_get_uri(host->web()->get()), server.url("/text"));

  // An unreachable runtime shows the splash page with the reason; the frame steps aside.
  host->loadRuntimeURL("http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/");
  // The splash is a local file, so the scheme alone shows that the host has left the server's
  // page.
  ASSERT_TRUE(waitForLoad(*host, "file://"));
  std::string shown = webkit_web_view_get_uri(host->web()->get());
  EXPECT_NE(shown.find("splash.html?title=Runtime%20unreachable&detail="), std::string::npos) << shown;
  EXPECT_TRUE(contains(modelCalls, "frame stepAside"));

  host->requestClose();
  EXPECT_TRUE(contains(modelCalls, "close"));
}

TEST_F(HostWindow, CaptureWindowIsCentredAndAsksToStayAboveOnEveryWorkspace) {
  // Listens on the root window as a window manager would, without managing anything.
  Display* manager = XOpenDisplay(nullptr);
  ASSERT_TRUE(manager);
  // Requests to a window manager are client messages sent to the root window, and this mask lets a
  // second connection see them. It has to be selected before the host opens its window, or the
  // early requests would be missed.
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureNotifyMask);
  // Makes sure the server has the selection before the host talks to it over its own connection.
  XSync(manager, False);

  DesktopOptions capture;
  capture.capture = "/tmp/unused.png";
  auto host = open(server.url("/green"), false, capture);
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(host->window()));
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window window = gdk_x11_surface_get_xid(surface);

  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface), &screen);
  ::Window child;
  int x = 0;
  int y = 0;
  // Translates the window's own corner at 0,0 into root coordinates, which gives its true place on
  // the screen.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  // On a screen 1280 wide, a window 400 wide must start at (1280 - 400) / 2 = 440. The vertical
  // check works the same way.
  EXPECT_EQ(x, (screen.width - gdk_surface_get_width(surface)) / 2);
  EXPECT_EQ(y, (screen.height - gdk_surface_get_height(surface)) / 2);

  std::vector<std::string> requests;
  // A round trip to the server brings in every event sent so far, so the loop can drain the queue
  // without waiting for more.
  XSync(manager, False);
  while (XPending(manager) > 0) {
    XEvent event;
    XNextEvent(manager, &event);
    // The root window also reports other kinds of events and messages about other windows. Those
    // say nothing about this window's requests.
    if (event.type != ClientMessage || event.xclient.window != window) continue;
    char* message = XGetAtomName(manager, event.xclient.message_type);
    std::string request = message;
    XFree(message);
    bool stateChange = request == "_NET_WM_STATE";
    // In a _NET_WM_STATE message l[0] is the action, and l[1] and l[2] hold up to two states. A
    // zero marks an unused slot and ends the list.
    for (int i = 1; i < 3 && stateChange && event.xclient.data.l[i] != 0; ++i) {
      char* state = XGetAtomName(manager, static_cast<Atom>(event.xclient.data.l[i]));
      request += std::string(" ") + state;
      XFree(state);
    }
    // All ones means every workspace. The data is held in a long, so the value may come back as -1
    // in 64 bits; keeping the low 32 bits gives 4294967295 in either case.
    if (request == "_NET_WM_DESKTOP")
      request += " " + std::to_string(static_cast<unsigned long>(event.xclient.data.l[0]) & 0xFFFFFFFF);
    requests.push_back(request);
  }
  XCloseDisplay(manager);
  std::string seen;
  for (const auto& request : requests) seen += request + "; ";
  // Both states are expected in a single message and in this order, as the names are joined into
  // one string before the search.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "_NET_WM_STATE _NET_WM_STATE_ABOVE _NET_WM_STATE_STICKY"),
            requests.end())
      << seen;
  EXPECT_NE(std::find(requests.begin(), requests.end(), "_NET_WM_DESKTOP 4294967295"), requests.end());
}

TEST_F(HostWindow, CompositorModeDecidesThePageSetUp) {
  struct ModeCase {
    const char* mode;
    const char* layoutFunction;  // typeof __tarvoLayout in the page
    size_t transports;
  };
  // In native mode the page gets the layout function and the transport is installed once. In
  // webkit mode the page has neither, though the compositor object is still made.
  for (const ModeCase& mode : {ModeCase{"native", "function", 1}, ModeCase{"webkit", "undefined", 0}}) {
    SCOPED_TRACE(mode.mode);
    // The fixture's list would carry the first mode's entry over into the second round and spoil
    // its count of zero.
    transports.clear();
    DesktopOptions options;
    options.compositor = mode.mode;
    auto host = open(server.url("/green"), false, options);
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
    EXPECT_EQ(transports.size(), mode.transports);
    if (!transports.empty()) {
      EXPECT_EQ(transports[0], "js");
    }
    std::optional<std::string> type;
    webkit_web_view_evaluate_javascript(
        host->web()->get(), "typeof __tarvoLayout", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer out) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          char* text = value ? jsc_value_to_string(value) : nullptr;
          *static_cast<std::optional<std::string>*>(out) = text ? text : "";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &type);
    ASSERT_TRUE(runUntil([&] { return type.has_value(); }, 10s));
    EXPECT_EQ(*type, mode.layoutFunction);
    EXPECT_TRUE(host->compositor()) << "every mode but \"node\" has the compositor host";
  }
}

TEST_F(HostWindow, RuntimePageArrivingDuringTheSplashLoadsAfterIt) {
  auto host = open(std::nullopt);  // no device frame: the waiting splash shows
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->splashLoading());
  host->loadRuntimeURL(server.url("/green"));
  // The splash load is still running, so the address is set aside. It is loaded when the splash is
  // done, and the pending value is then empty again.
  EXPECT_EQ(host->pendingRuntimeURL(), server.url("/green"));
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  EXPECT_FALSE(host->splashLoading());
  EXPECT_FALSE(host->pendingRuntimeURL());
  EXPECT_TRUE(host->engineDocumentCommitted());
}

// The window model's store without its desktop bridge: the page web view's session comes from here.
class StoreModel final : public WindowTestModel {
 public:
  // Takes over a product model and forwards just its network session and its close. The other
  // calls do nothing or give a fixed answer, so the page's store is the one thing the product
  // decides.
  explicit StoreModel(std::unique_ptr<HostDeviceModel> product) : product_(std::move(product)) {}
  std::optional<std::string> launchURL() const override { return std::nullopt; }
  nlohmann::json deviceState() const override { return nlohmann::json::object(); }
  bool allowsNavigation(const std::string&) const override { return true; }
  WebKitNetworkSession* networkSession() const override { return product_->networkSession(); }
  void adoptLaunchURL(const std::string&) override {}
  void updateWindowSize() override {}
  void prepareNavigation(std::function<void()> ready) override {
    if (ready) ready();
  }
  void logFailure(const std::string&) override {}
  void endDeviceTurn() override {}
  void setWindow(GtkWindow*) override {}
  void setWeb(DesktopWebView*) override {}
  void setCloseHost(std::function<void()>) override {}
  void installMenu() override {}
  void endMousePassthrough() override {}
  void setClearData(ClearWebsiteData) override {}
  void setHostVisible(bool) override {}
  void positionDevtools() override {}
  void close() override { product_->close(); }

 private:
  std::unique_ptr<HostDeviceModel> product_;
};

// Points the desktop home at a fresh folder for one test.
class ScopedDesktopHome {
 public:
  // GLib replaces the XXXXXX and creates the folder, so parallel runs do not share one. A previous
  // TARVO_HOME is remembered before it is replaced.
  ScopedDesktopHome() : path_(g_dir_make_tmp("tarvo-host-home-XXXXXX", nullptr)) {
    if (const char* old = std::getenv("TARVO_HOME")) previous_ = old;
    setenv("TARVO_HOME", path_.c_str(), 1);
  }
  ~ScopedDesktopHome() {
    // An unset variable and an empty one are different states, so each is put back in its own way.
    if (previous_) setenv("TARVO_HOME", previous_->c_str(), 1);
    else unsetenv("TARVO_HOME");
    // The overload with an error code is used because an exception leaving a destructor would end
    // the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A second copy would restore the variable and delete the folder while the first one still
  // needed them.
  ScopedDesktopHome(const ScopedDesktopHome&) = delete;
  ScopedDesktopHome& operator=(const ScopedDesktopHome&) = delete;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

TEST_F(HostWindow, PageUsesTheWebsiteDataStoreOfItsProfile) {
  ScopedDesktopHome home;
  // Builds its own parts, since the fixture's open() fixes the profile and makes the window
  // ephemeral, the two things this test varies.
  auto openWith = [&](const std::string& profile, bool ephemeral) {
    HostParts parts;
    parts.makeDeviceModel = [](const HostPartsRequest& request) -> std::unique_ptr<HostDeviceModel> {
      // A product that cannot be made is passed on as null, so the wrapper never holds an empty
      // pointer to forward to.
      auto product = makeProductDeviceModel(request);
      return product ? std::make_unique<StoreModel>(std::move(product)) : nullptr;
    };
    parts.makeCompositor = [this](WebKitWebView* web, GtkWidget*, const std::filesystem::path&) {
      return std::make_unique<RecordingCompositor>(web, deliveries, compositorCloses);
    };
    auto host = Host::create(std::nullopt, profile, ephemeral, parts, {}, TARVO_BUILD_DIR "/share/tarvo");
    if (host) {
      host->loadRuntimeURL(server.url("/green"));
      EXPECT_TRUE(waitForLoad(*host, server.url("/green"))) << profile;
    }
    return host;
  };

  auto writer = openWith("work", false);
  ASSERT_TRUE(writer);
  ASSERT_NO_FATAL_FAILURE(run(*writer, "document.cookie = 'kept=yes; max-age=600'; 0"));
  // Reading it back orders the write before the other windows load.
  ASSERT_EQ(readText(*writer, "document.cookie"), "kept=yes");

  struct Case {
    const char* profile;
    bool ephemeral;
    const char* cookies;
  } cases[] = {
      {"work", false, "kept=yes"},
      {"home", false, ""},
      {"work", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + (c.ephemeral ? " ephemeral" : ""));
    auto other = openWith(c.profile, c.ephemeral);
    ASSERT_TRUE(other);
    EXPECT_EQ(readText(*other, "document.cookie"), c.cookies);
    // The engine's session object must be the very same one when the cookie is shared, and a
    // different one when it is not. The writer stays open during the loop, so its session is there
    // to compare with.
    EXPECT_EQ(webkit_web_view_get_network_session(other->web()->get()) ==
                  webkit_web_view_get_network_session(writer->web()->get()),
              std::string(c.cookies) == "kept=yes");
    other->requestClose();
  }
  writer->requestClose();
}

// A Shift-Control press drags the window a product shows in: its own window, or the grid's one
// window for every cell in it, until the product moves on or closes.
TEST_F(HostWindow, ProductsReachTheDragMonitorOfTheWindowTheyShowIn) {
  ScopedDesktopHome home;
  auto userContent = app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto makeModel = [&] {
    return makeProductDeviceModel(
        {std::nullopt, "default", true, userContent.get(), webkit_network_session_get_default(), false});
  };
  // The set of live products covers the whole process. Comparing it before and after picks out the
  // two made here, whatever else exists.
  const std::set<DesktopProduct*> before = DesktopProduct::liveProducts();
  auto first = makeModel();
  auto second = makeModel();
  ASSERT_TRUE(first && second);
  std::set<DesktopProduct*> made;
  // The algorithm needs both ranges sorted in the same order, which two sets of the same type
  // provide.
  std::ranges::set_difference(DesktopProduct::liveProducts(), before, std::inserter(made, made.end()));
  ASSERT_EQ(made.size(), 2u);
  // A set hides repeated entries, which is why the test also checks the size of the plain list for
  // the product that was shown twice.
  auto shownIn = [](GtkWindow* window) {
    auto products = windowDragProducts(window);
    return std::set<DesktopProduct*>(products.begin(), products.end());
  };

  // GTK keeps its own reference to a toplevel until it is destroyed. The extra one taken here
  // keeps the pointer valid through the gtk_window_destroy call at the end.
  auto own = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  auto grid = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  first->setWindow(own.get());
  EXPECT_EQ(shownIn(own.get()).size(), 1u);
  EXPECT_TRUE(made.count(*shownIn(own.get()).begin()));

  first->setWindow(grid.get());
  second->setWindow(grid.get());
  second->setWindow(grid.get());
  EXPECT_TRUE(shownIn(own.get()).empty()) << "the product left its own window for the grid";
  EXPECT_EQ(shownIn(grid.get()), made) << "the grid's window drags for each of its cells";
  EXPECT_EQ(windowDragProducts(grid.get()).size(), 2u) << "a product shown twice is kept once";

  // Closing must take the product off the window's list while its model still exists; the models
  // themselves are destroyed further down.
  first->close();
  auto remaining = shownIn(grid.get());
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_TRUE(made.count(*remaining.begin()));
  EXPECT_TRUE(DesktopProduct::liveProducts().count(*remaining.begin())) << "the open cell stays";

  first.reset();
  second.reset();
  EXPECT_TRUE(shownIn(grid.get()).empty());
  gtk_window_destroy(own.get());
  gtk_window_destroy(grid.get());
}

// Shown and on the X screen, so that pointer input made through the X server reaches it.
static bool showOnScreen(GtkWindow* window) {
  // Presenting is a request. The window can take pointer input once it is mapped, so the helper
  // waits for that.
  gtk_window_present(window);
  return runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10s);
}

// Developer Tools are the engine's own inspector of the window's page, in the panel beside the
// window: not a second copy of the page. Hiding closes the inspector; showing opens it again, and
// the panel's close button (the user's) is heard.
TEST_F(HostWindow, TheDevtoolsPanelShowsTheEnginesInspectorOfThePage) {
  auto settings = app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // The engine offers its inspector for a page when developer extras are switched on in the
  // settings.
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  // A new widget has a floating reference. Sinking it makes the test an owner, so the page
  // outlives its window and is released in the last line.
  auto* page =
      WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(), nullptr)));
  auto window = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  gtk_window_set_default_size(window.get(), 300, 400);
  gtk_window_set_child(window.get(), GTK_WIDGET(page));
  ASSERT_TRUE(showOnScreen(window.get()));
  webkit_web_view_load_uri(page, server.url("/green").c_str());
  // A view that has not begun to load is not loading either, so the address must be there as well.
  ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(page) && webkit_web_view_get_uri(page); }, 20s));

  int closedByUser = 0;
  auto panel = DevtoolsPanel::open(page, window.get(), [&] { ++closedByUser; });
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->inspector(), webkit_web_view_get_inspector(page));
  EXPECT_EQ(std::string(gtk_window_get_title(panel->window())), "Tarvo devtools");
  EXPECT_EQ(gtk_window_get_transient_for(panel->window()), window.get());
  // The second round shows that a panel can be opened again after hiding, when the inspector view
  // of the first round is gone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    panel->show();
    ASSERT_TRUE(
        runUntil([&] { return panel->inspectorView() && gtk_widget_get_mapped(GTK_WIDGET(panel->window())); }, 20s))
        << "no inspector in a shown panel";
    // The inspector is of this page, kept beside it, never docked into the page's window.
    EXPECT_EQ(panel->inspectorView(),
              GTK_WIDGET(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(page))));
    // The view's root tells which window it sits in, which would be the page's own window if the
    // engine had docked it.
    EXPECT_EQ(gtk_widget_get_root(panel->inspectorView()), GTK_ROOT(panel->window()));
    panel->hide();
    EXPECT_TRUE(runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(panel->window())); }, 10s));
    EXPECT_FALSE(panel->inspectorView());
  }
  EXPECT_EQ(closedByUser, 0) << "hiding is not the user's close";
  panel->show();
  ASSERT_TRUE(runUntil([&] { return panel->inspectorView() != nullptr; }, 20s));
  // The panel's close button: the inspector closes, the panel hides, and the user's close is told.
  gtk_window_close(panel->window());
  // The count must be exactly one: the two hides above left it at zero, and the close button adds
  // the single report.
  EXPECT_TRUE(runUntil([&] { return closedByUser == 1; }, 10s));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(panel->window())));
  EXPECT_FALSE(panel->inspectorView());
  // The panel is taken down while the page and the window it was opened for are still there.
  panel.reset();
  gtk_window_destroy(window.get());
  g_object_unref(page);
}

// The button coming up over any window of the process ends a window drag, wherever it began.
TEST_F(HostWindow, AReleaseOverAnyWindowEndsEveryWindowDrag) {
  ScopedDesktopHome home;
  auto userContent = app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto makeModel = [&] {
    return makeProductDeviceModel(
        {std::nullopt, "default", true, userContent.get(), webkit_network_session_get_default(), false});
  };
  auto dragged = makeModel();
  auto other = makeModel();
  ASSERT_TRUE(dragged && other);
  auto draggedWindow = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  auto otherWindow = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  // Makes the window large enough for the click at 50,50 to fall well inside it.
  gtk_window_set_default_size(otherWindow.get(), 200, 200);
  dragged->setWindow(draggedWindow.get());
  other->setWindow(otherWindow.get());
  ASSERT_EQ(windowDragProducts(draggedWindow.get()).size(), 1u);
  ASSERT_EQ(windowDragProducts(otherWindow.get()).size(), 1u);
  DesktopProduct& dragging = *windowDragProducts(draggedWindow.get()).front();
  DesktopProduct& clicked = *windowDragProducts(otherWindow.get()).front();

  // Only the other window is on the screen: the click can land nowhere else.
  ASSERT_TRUE(showOnScreen(otherWindow.get()));
  // Set by hand to stand for a drag in progress, so the test needs no real drag in a window that
  // is not on the screen.
  dragging.windowDrag = true;
  ASSERT_TRUE(test::clickAt(GTK_WIDGET(otherWindow.get()), 50, 50));
  EXPECT_TRUE(runUntil([&] { return !dragging.windowDrag; }, 10s)) << "the drag of the unclicked window ended";
  // The clicked product noted a press but began no drag, because the click came without Shift and
  // Control.
  EXPECT_TRUE(clicked.press.has_value());
  EXPECT_FALSE(clicked.windowDrag);

  dragged.reset();
  other.reset();
  gtk_window_destroy(draggedWindow.get());
  gtk_window_destroy(otherWindow.get());
}

TEST_F(HostWindow, WindowFrameCountsFromTheBottomLeftOfTheMainScreen) {
  auto host = open(server.url("/green"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
  ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(host->window()));
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface), &screen);

  const page::PageRect wanted{100, 150, 320, 240};
  setX11WindowFrame(host->window(), wanted);
  // The move goes through the X server and takes effect later, so the frame is read back until it
  // matches.
  EXPECT_TRUE(runUntil([&] { return x11WindowFrame(host->window()) == wanted; }, 10s));
  // The top edge in root coordinates is what the bottom-left origin puts there.
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window child;
  int x = 0;
  int y = 0;
  XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, 100);
  // Root coordinates count from the top. On a screen 800 high, a window 240 high that stands 150
  // above the bottom has its top edge at 800 - 150 - 240 = 410.
  EXPECT_EQ(y, screen.height - 150 - 240);

  // The visible frame leaves out what the window manager reserves (a 30-point top panel here).
  Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
  // The published area counts from the top left and the visible frame from the bottom left. With a
  // top panel of 30 on a screen 800 high, y 30 and height 770 reach the bottom edge, so y becomes
  // 0. A left dock moves x alone.
  struct Case {
    const char* name;
    std::optional<GdkRectangle> published;
    page::PageRect visible;
  } cases[] = {
      {"no work area", std::nullopt, {0, 0, double(screen.width), double(screen.height)}},
      {"top panel",
       GdkRectangle{0, 30, screen.width, screen.height - 30},
       {0, 0, double(screen.width), double(screen.height - 30)}},
      {"left dock",
       GdkRectangle{48, 0, screen.width - 48, screen.height},
       {48, 0, double(screen.width - 48), double(screen.height)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.published) {
      // Xlib takes properties of format 32 as an array of long, even where a long has 64 bits. An
      // array of int would be read wrongly there.
      long values[] = {c.published->x, c.published->y, c.published->width, c.published->height};
      XChangeProperty(display, DefaultRootWindow(display), workArea, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(values), 4);
    } else {
      XDeleteProperty(display, DefaultRootWindow(display), workArea);
    }
    XSync(display, False);
    EXPECT_EQ(x11ScreenVisibleFrame(host->window()), c.visible);
  }
  // The property sits on the root window and would outlast this test, shrinking the visible frame
  // for the windows of later ones.
  XDeleteProperty(display, DefaultRootWindow(display), workArea);
  XSync(display, False);
  host->requestClose();
}

TEST_F(HostWindow, ClosingTearsDownOnceAndSilencesThePage) {
  auto host = open(server.url("/surfaces"));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitForLoad(*host, server.url("/surfaces")));
  int closedCount = 0;
  host->setClosedHandler([&] { ++closedCount; });
  host->requestClose();
  host->requestClose();
  // Checked right after the two calls, without running the loop: the handler runs inside the first
  // requestClose, and the second finds the host already closed.
  EXPECT_EQ(closedCount, 1);
  EXPECT_EQ(compositorCloses, 1);
  EXPECT_TRUE(host->closed());
  EXPECT_EQ(host->web(), nullptr);
  host.reset();
  // GTK may let go of the window a little later, so the list is polled. It covers the process, so
  // windows of earlier tests must be gone too.
  EXPECT_TRUE(runUntil([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }, 10s));
}

// A device model that can live in the single-window grid.
class GridTestModel final : public WindowTestModel, public GridCellModel {
 public:
  explicit GridTestModel(int& closes) : closes_(closes) {}
  std::optional<std::string> launchURL() const override { return std::nullopt; }
  nlohmann::json deviceState() const override { return nlohmann::json::object(); }
  bool allowsNavigation(const std::string&) const override { return true; }
  WebKitNetworkSession* networkSession() const override { return nullptr; }
  void adoptLaunchURL(const std::string&) override {}
  void updateWindowSize() override {}
  void prepareNavigation(std::function<void()> ready) override {
    if (ready) ready();
  }
  void logFailure(const std::string&) override {}
  void endDeviceTurn() override {}
  void setWindow(GtkWindow* window) override { this->window = window; }
  void setWeb(DesktopWebView* web) override { web_ = web; }
  void setCloseHost(std::function<void()>) override {}
  void installMenu() override {}
  void endMousePassthrough() override {}
  void setClearData(ClearWebsiteData) override {}
  void setHostVisible(bool) override {}
  void positionDevtools() override {}
  void close() override { ++closes_; }
  // One object serves both interfaces, so what the host sets through either of them can be read
  // from the same public fields.
  GridCellModel* gridCellModel() override { return this; }

  std::optional<std::string> launchIdentityName() const override { return std::nullopt; }
  std::optional<std::string> simulatorId() const override { return std::nullopt; }
  bool presentationPaused() const override { return false; }
  void setPresentationPaused(bool) override {}
  std::optional<nlohmann::json> metrics() const override { return nlohmann::json{{"width", 300}, {"height", 600}}; }
  // Null until the host has handed over its web view, and null again if the host takes it back
  // through setWeb.
  GtkWidget* webWidget() const override { return web_ ? GTK_WIDGET(web_->get()) : nullptr; }
  void setGrid(bool grid) override { this->grid = grid; }
  void setActiveCell(bool active) override { activeCell = active; }
  void retargetDevtools() override {}
  void performSimulatorVerb(const std::string&) override {}
  void setGridCallbacks(GridCallbacks) override {}

  GtkWindow* window = nullptr;
  bool grid = false;
  bool activeCell = false;

 private:
  int& closes_;
  DesktopWebView* web_ = nullptr;
};

TEST_F(HostWindow, WithTheSingleWindowSettingWindowsAreCellsOfOneGrid) {
  ScopedDesktopHome home;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the setting is read in the next line.
  std::ofstream(desktopHomePath(configFileName)) << R"({"settings": {"singleWindow": true}})";
  ASSERT_TRUE(singleWindowSetting());
  int frames = 0;
  int closes = 0;
  // The hosts own the models. These plain pointers are for looking at them while their hosts are
  // alive.
  std::vector<GridTestModel*> models;
  HostParts parts;
  parts.makeDeviceModel = [&](const HostPartsRequest&) -> std::unique_ptr<HostDeviceModel> {
    auto model = std::make_unique<GridTestModel>(closes);
    models.push_back(model.get());
    return model;
  };
  parts.makeDeviceFrame = [&](WebKitUserContentManager*, std::function<nlohmann::json()>) {
    ++frames;
    return std::make_unique<RecordingFrame>(modelCalls);
  };
  auto make = [&](DesktopOptions options = {}) {
    return Host::create(server.url("/green"), "default", true, parts, options, TARVO_BUILD_DIR "/share/tarvo");
  };
  auto first = make();
  auto second = make();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->gridMode());
  EXPECT_TRUE(second->gridMode());
  ASSERT_TRUE(first->grid());
  EXPECT_EQ(first->grid(), second->grid());
  EXPECT_EQ(first->window(), second->window());
  EXPECT_EQ(first->window(), first->grid()->window());
  EXPECT_EQ(models[0]->window, first->window()) << "the model sizes the grid's window";
  EXPECT_TRUE(models[0]->grid);
  EXPECT_EQ(frames, 0) << "grid cells have no device frame";
  EXPECT_EQ(first->grid()->cells().size(), 2u);
  // The cell added last becomes the active one.
  EXPECT_EQ(first->grid()->active(), second);
  EXPECT_TRUE(models[1]->activeCell);
  EXPECT_EQ(gtk_widget_get_root(first->cellView()), GTK_ROOT(first->window()));
  ASSERT_TRUE(waitForLoad(*second, server.url("/green")));

  // A cell's close takes it out of the grid; the last one closes the grid's window.
  auto grid = first->grid();
  int closed = 0;
  first->setClosedHandler([&] { ++closed; });
  first->requestClose();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(first->grid(), nullptr);
  // One cell remains, so the grid's window has to stay visible. It closes with the second cell,
  // when the list becomes empty.
  EXPECT_EQ(grid->cells().size(), 1u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(grid->window())));
  EXPECT_EQ(grid->active(), second);
  second->requestClose();
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(grid->closed());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(grid->window())));

  // Capture runs keep a window of their own whatever the setting.
  DesktopOptions capture;
  capture.capture = "/tmp/unused.png";
  capture.product = true;
  auto own = make(capture);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->gridMode());
  EXPECT_NE(own->window(), grid->window());
  // The grid cells left this count at zero, so the single frame belongs to the capture window,
  // which is built like an ordinary one.
  EXPECT_EQ(frames, 1);
  own->requestClose();
}

}  // namespace
}  // namespace tarvo
