// A simulator window in this process under Xvfb: the page it shows, surface layouts reaching its
// compositor in revision order a frame after their content, the splash page giving way to the
// runtime page, and an orderly close.

#include "app/FrameTicks.h"
#include "tarvo/desktop/host/host.h"
#include "../../../platform/web/tests/LoopbackServer.h"
#include "../../../platform/web/tests/MainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using web::testing::LoopbackServer;
using web::testing::runUntil;
using namespace std::chrono_literals;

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
    struct Delivery {
        std::string layout;
        gint64 frame;
    };
    RecordingCompositor(WebKitWebView* web, std::vector<Delivery>& deliveries, int& closes)
        : web_(web), deliveries_(deliveries), closes_(closes) {}
    void layout(const std::string& layoutJSON) override { deliveries_.push_back({layoutJSON, frameCount(web_)}); }
    void settle(double, double) override {}
    void close() override { ++closes_; }
    void captureSurfaces(std::function<void(std::vector<SurfaceCaptureEntry>)>) override {}

    static gint64 frameCount(WebKitWebView* web)
    {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(web));
        return clock ? gdk_frame_clock_get_frame_counter(clock) : -1;
    }

private:
    WebKitWebView* web_;
    std::vector<Delivery>& deliveries_;
    int& closes_;
};

class HostWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(); }

    LoopbackServer server {{
        {"/surfaces", {"text/html", surfacePage}},
        {"/green", {"text/html", "<!doctype html><body style='margin:0;background:rgb(0,200,0)'></body>"}},
    }};
    std::vector<RecordingCompositor::Delivery> deliveries;
    int compositorCloses = 0;

    std::shared_ptr<Host> open(const std::optional<std::string>& url)
    {
        HostParts parts;
        parts.makeCompositor = [this](WebKitWebView* web, GtkWidget*, const std::filesystem::path&) {
            return std::make_unique<RecordingCompositor>(web, deliveries, compositorCloses);
        };
        return Host::create(url, "default", true, parts, DesktopOptions {}, TARVO_BUILD_DIR "/share/tarvo");
    }

    static bool waitForLoad(Host& host, const std::string& prefix)
    {
        return runUntil([&] {
            const char* uri = webkit_web_view_get_uri(host.web()->get());
            return uri && std::string(uri).starts_with(prefix) && !webkit_web_view_is_loading(host.web()->get());
        }, 30s);
    }

    static void run(Host& host, const std::string& script)
    {
        bool done = false;
        webkit_web_view_evaluate_javascript(host.web()->get(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
        ASSERT_TRUE(runUntil([&] { return done; }, 10s));
    }

    static void waitFrames(Host& host, int count)
    {
        bool passed = false;
        app::afterFrameTicks(GTK_WIDGET(host.web()->get()), count, [&] { passed = true; });
        ASSERT_TRUE(runUntil([&] { return passed; }, 10s));
    }
};

TEST_F(HostWindow, OpensOneWindowShowingThePage)
{
    auto host = open(server.url("/green"));
    ASSERT_TRUE(host);
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u);
    ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
    ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2)); // earlier snapshots can come out blank

    GdkTexture* texture = nullptr;
    bool finished = false;
    webkit_web_view_get_snapshot(host->web()->get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr, [](GObject* view, GAsyncResult* result, gpointer self) {
            auto* test = static_cast<std::pair<GdkTexture**, bool*>*>(self);
            *test->first = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            *test->second = true;
        }, new std::pair<GdkTexture**, bool*>(&texture, &finished));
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
    for (auto [x, y] : {std::pair {width / 2, height / 2}, std::pair {10, 10}, std::pair {width - 10, height - 10}}) {
        const guchar* p = &pixels[(static_cast<size_t>(y) * width + x) * 4]; // B, G, R, A in memory
        EXPECT_NEAR(p[2], 0, 8) << x << "," << y;
        EXPECT_NEAR(p[1], 200, 8) << x << "," << y;
        EXPECT_NEAR(p[0], 0, 8) << x << "," << y;
    }
}

TEST_F(HostWindow, DeliversSurfaceLayoutsInRevisionOrderAFrameAfterTheirContent)
{
    auto host = open(server.url("/surfaces"));
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForLoad(*host, server.url("/surfaces")));
    ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 2));

    for (int revision : {1, 2}) {
        gint64 posted = RecordingCompositor::frameCount(host->web()->get());
        ASSERT_NO_FATAL_FAILURE(run(*host, "publish(" + std::to_string(revision) + ")"));
        ASSERT_TRUE(runUntil([&] { return deliveries.size() == static_cast<size_t>(revision); }, 10s))
            << "revision " << revision << " never reached the compositor";
        EXPECT_GT(deliveries.back().frame, posted) << "handed on without waiting for a frame";
        EXPECT_EQ(deliveries.back().layout, R"([{"id":"card","revision":)" + std::to_string(revision) + "}]");
    }
    // An older revision shown after a newer one is never applied.
    ASSERT_NO_FATAL_FAILURE(run(*host, "publish(1)"));
    ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 6));
    EXPECT_EQ(deliveries.size(), 2u);
    auto diagnostics = host->web()->surfaceCommitDiagnostics();
    EXPECT_EQ(diagnostics["commits"][0]["appliedRevision"], 2);
    EXPECT_EQ(diagnostics["commits"][0]["knownMarker"], true);

    // A commit that breaks a rule never reaches the tracker.
    ASSERT_NO_FATAL_FAILURE(run(*host, "__tarvoLayout({surfaces: [], revision: 3, marker: 'tarvo-surface-commit-main', "
                                       "at: 0, viewport: [1, 2, 3]})"));
    ASSERT_NO_FATAL_FAILURE(waitFrames(*host, 3));
    for (const auto& pending : host->web()->surfaceCommitDiagnostics()["commits"][0]["pending"])
        EXPECT_NE(pending["revision"], 3);
}

TEST_F(HostWindow, RuntimePageArrivingDuringTheSplashLoadsAfterIt)
{
    auto host = open(std::nullopt); // no device frame: the waiting splash shows
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->splashLoading());
    host->loadRuntimeURL(server.url("/green"));
    EXPECT_EQ(host->pendingRuntimeURL(), server.url("/green"));
    ASSERT_TRUE(waitForLoad(*host, server.url("/green")));
    EXPECT_FALSE(host->splashLoading());
    EXPECT_FALSE(host->pendingRuntimeURL());
    EXPECT_TRUE(host->engineDocumentCommitted());
}

TEST_F(HostWindow, ClosingTearsDownOnceAndSilencesThePage)
{
    auto host = open(server.url("/surfaces"));
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForLoad(*host, server.url("/surfaces")));
    int closedCount = 0;
    host->setClosedHandler([&] { ++closedCount; });
    host->requestClose();
    host->requestClose();
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(compositorCloses, 1);
    EXPECT_TRUE(host->closed());
    EXPECT_EQ(host->web(), nullptr);
    host.reset();
    EXPECT_TRUE(runUntil([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }, 10s));
}

} // namespace
} // namespace tarvo
