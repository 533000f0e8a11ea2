// A web view in a window: a page from a loopback server, message handlers with reply, snapshots.
#include "LoopbackServer.h"
#include "MainLoop.h"

#include "app/GObjectPtr.h"
#include "app/Window.h"
#include "web/JscJson.h"
#include "web/NetworkSession.h"
#include "web/UserContentManager.h"
#include "web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::web {
namespace {

using testing::LoopbackServer;
using testing::runUntil;

// The size asked of the window. The snapshot test probes (kWidth - 60, kHeight - 60), which is
// (340, 240), and fails when the image does not reach that far.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

// The page paints a red square in the top-left corner on a green background, and posts four
// messages whose replies it keeps as promises for the tests to await.
constexpr const char* kPage = R"(<!doctype html>
<html><head><title>Tarvo smoke page</title><style>
  html, body { margin: 0; height: 100%; background: rgb(32, 160, 96); }
  #mark { position: absolute; left: 0; top: 0; width: 120px; height: 120px; background: rgb(200, 40, 40); }
</style></head>
<body><div id="mark"></div><script>
  const native = window.webkit.messageHandlers.native;
  window.answers = {
    sum: native.postMessage({op: 'add', a: 20, b: 22}),
    later: native.postMessage({op: 'later', text: 'after a while'}),
    refused: native.postMessage({op: 'refuse'}),
    dropped: native.postMessage({op: 'drop'}),
  };
  for (const answer of Object.values(window.answers)) answer.catch(() => {});
</script></body></html>)";

// Runs `then` on the main context after `milliseconds`.
void runLater(unsigned milliseconds, std::function<void()> then) {
    // The callback moves to the heap because it must outlive this call. GLib owns it after
    // release() and deletes it through the destroy function once the source is removed, which
    // happens after its single run.
    auto owned = std::make_unique<std::function<void()>>(std::move(then));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Each test gets a fresh window, an ephemeral session and a view whose "native" handler answers by
// the message's "op". Page work is asynchronous, so the helpers start it and then turn the main
// loop until its callback has run.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, so no test
        // runs with null members.
        ASSERT_TRUE(gtk_init_check()) << "no display: run this test under tools/with-xvfb";
        content_ = std::make_unique<UserContentManager>();
        session_ = std::make_unique<NetworkSession>(NetworkSession::ephemeral());
        window_ = std::make_unique<app::Window>(app::Window::Options{"web view test", kWidth, kHeight});
        view_ = std::make_unique<WebView>(*session_, *content_);
        // Registered before any load, because the page posts its four messages while its inline
        // script runs and looks up the handler by this name.
        content_->addMessageHandlerWithReply("native", [this](JSCValue* message, ScriptMessageReply reply) {
            nlohmann::json body = toJson(message);
            received_.push_back(body);
            const std::string op = body.value("op", "");
            if (op == "add") {
                reply.returnJson({{"sum", body.value("a", 0) + body.value("b", 0)}});
            } else if (op == "later") {
                // The reply must outlive this handler until the timer fires. std::function accepts
                // only copyable callables, so the lambda holds it through a shared pointer instead
                // of by move.
                auto pending = std::make_shared<ScriptMessageReply>(std::move(reply));
                std::string text = body.value("text", "");
                runLater(50, [pending, text] { pending->returnJson({{"echo", text}}); });
            } else if (op == "refuse") {
                reply.returnErrorMessage("refused: " + op);
            }
            // "drop": the reply goes out of scope unanswered.
        });
        // Sends the page's console output to the test log, where script errors can be read.
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_->get()), TRUE);
        window_->setChild(view_->widget());
        window_->present();
    }

    // Loads the page and waits for it; returns the error, if any.
    std::optional<std::string> load(const std::string& url) {
        bool finished = false;
        std::optional<std::string> error;
        view_->loadUri(url, [&](std::optional<std::string> failure) {
            finished = true;
            error = std::move(failure);
        });
        // LoadFromAClosedPortReportsFailure looks for the words "timed out" to tell this result
        // from an error the view reported, so keep the two in step.
        if (!runUntil([&] { return finished; })) return "timed out loading " + url;
        return error;
    }

    // Runs the text as the body of an async function, so it may use await and return. The result
    // is empty when the script did not settle before runUntil gave up; a script that threw still
    // gives a result, with its error set.
    std::optional<ScriptResult> runScript(const std::string& body) {
        std::optional<ScriptResult> result;
        view_->callAsyncJavaScript(body, [&](ScriptResult r) { result = std::move(r); });
        runUntil([&] { return result.has_value(); });
        return result;
    }

    LoopbackServer server_{{{"/", {"text/html; charset=utf-8", kPage}}}};
    // Made in SetUp: nothing of GTK may exist before gtk_init.
    std::unique_ptr<UserContentManager> content_;
    std::unique_ptr<NetworkSession> session_;
    std::unique_ptr<app::Window> window_;
    // Members are destroyed in reverse order, so the view goes before the window, the session and
    // the content manager it was built with, and the server goes last.
    std::unique_ptr<WebView> view_;
    std::vector<nlohmann::json> received_;
};

// One script and its expected outcome. When `error` is set the script must reject and `value` is
// not looked at; otherwise the result must equal `value` exactly.
struct ReplyCase {
    const char* label;
    const char* body;                    // async function body run in the page
    nlohmann::json value;                // expected result when it resolves
    std::optional<std::string> error;    // expected part of the error when it rejects
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }
};

// The promises were created during the load, so each script only awaits one that is already under
// way or settled. Together the cases cover an immediate reply, a delayed one, an error and a reply
// dropped without an answer.
TEST_F(WebViewTest, MessageRepliesSettleThePagePromises) {
    ASSERT_EQ(load(server_.url("/")), std::nullopt);

    // The sum is 20 + 22 = 42 from the page's first message. "ErrorMessage" and
    // "RejectionReachesNative" await the same refused promise: the first catches the rejection in
    // the page and returns its text as a normal value, the second lets it escape so that it
    // arrives as the script's error.
    const std::array<ReplyCase, 5> cases{{
        {"ImmediateValue", "return await answers.sum;", {{"sum", 42}}, std::nullopt},
        {"LaterValue", "return await answers.later;", {{"echo", "after a while"}}, std::nullopt},
        {"ErrorMessage", "try { await answers.refused; return 'resolved'; } catch (e) { return e.message; }",
         "refused: refuse", std::nullopt},
        {"DroppedReply", "try { await answers.dropped; return 'resolved'; } catch (e) { return e.message; }",
         "no reply from native code", std::nullopt},
        {"RejectionReachesNative", "await answers.refused; return 'resolved';", nullptr, "refused: refuse"},
    }};
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<ScriptResult> result = runScript(c.body);
        ASSERT_TRUE(result.has_value()) << "script did not finish";
        if (c.error) {
            ASSERT_FALSE(result->ok()) << result->value.dump();
            // Only a part has to match, so the error may carry other text around the handler's
            // message.
            EXPECT_NE(result->error->find(*c.error), std::string::npos) << *result->error;
        } else {
            ASSERT_TRUE(result->ok()) << *result->error;
            EXPECT_EQ(result->value, c.value);
        }
    }

    // The handler saw each posted value as the page built it.
    ASSERT_EQ(received_.size(), 4u);
    // The order follows the page's object literal, whose properties are evaluated from top to
    // bottom: add, later, refuse, drop.
    EXPECT_EQ(received_[0], (nlohmann::json{{"op", "add"}, {"a", 20}, {"b", 22}}));
    EXPECT_EQ(received_[1], (nlohmann::json{{"op", "later"}, {"text", "after a while"}}));
}

// Channels from 0 to 255, held as int so that the subtraction in near() can go below zero.
struct Pixel {
    int r, g, b;
};

// Decodes the PNG and reads the pixel at (x, y).
std::optional<Pixel> pixelAt(const std::vector<std::uint8_t>& png, int x, int y, int* width, int* height) {
    app::GUniquePtr<GBytes> bytes(g_bytes_new(png.data(), png.size()));
    GError* error = nullptr;
    auto texture = app::GObjectPtr<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes.get(), &error));
    if (!texture) {
        ADD_FAILURE() << "PNG does not decode: " << (error ? error->message : "?");
        g_clear_error(&error);
        return std::nullopt;
    }
    *width = gdk_texture_get_width(texture.get());
    *height = gdk_texture_get_height(texture.get());
    // The size is stored before this check, so the caller can report how small the image was when
    // the point lies outside it.
    if (x >= *width || y >= *height) return std::nullopt;
    // Four bytes per pixel with no padding between rows. An image of 400x300 takes 480000 bytes
    // with a row stride of 1600, and pixel (60, 60) starts at (60 * 400 + 60) * 4 = 96240.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(*width) * *height * 4);
    // GDK_MEMORY_DEFAULT: premultiplied B, G, R, A bytes; the page is opaque.
    gdk_texture_download(texture.get(), pixels.data(), static_cast<size_t>(*width) * 4);
    const std::uint8_t* p = &pixels[(static_cast<size_t>(y) * *width + x) * 4];
    // Blue comes first in memory, so red is read from offset 2 and blue from offset 0.
    return Pixel{p[2], p[1], p[0]};
}

// Allows a difference of 3 in each channel: for an expected 200, 197 to 203 pass and 196 fails.
bool near(Pixel actual, Pixel expected) {
    return std::abs(actual.r - expected.r) <= 3 && std::abs(actual.g - expected.g) <= 3 &&
           std::abs(actual.b - expected.b) <= 3;
}

// Checks the raw bytes for the PNG signature first and then decodes them, so a wrong format and a
// wrong picture fail at different places.
TEST_F(WebViewTest, PngSnapshotShowsThePage) {
    ASSERT_EQ(load(server_.url("/")), std::nullopt);
    std::optional<PngSnapshot> snapshot;
    view_->snapshotPng([&](PngSnapshot s) { snapshot = std::move(s); });
    ASSERT_TRUE(runUntil([&] { return snapshot.has_value(); })) << "no snapshot in time";
    ASSERT_TRUE(snapshot->ok()) << *snapshot->error;
    // Has to be fatal: the next check builds a range of eight bytes from the start, which would
    // run past the end of a shorter buffer.
    ASSERT_GE(snapshot->png.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(snapshot->png.begin(), snapshot->png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));

    struct Probe {
        const char* where;
        int x, y;
        Pixel colour;
    };
    // (60, 60) is the middle of the 120 pixel square and (340, 240) lies far outside it, so
    // neither probe is near an edge where colours could blend.
    for (const Probe& probe : {Probe{"red square", 60, 60, {200, 40, 40}},
                               Probe{"green background", kWidth - 60, kHeight - 60, {32, 160, 96}}}) {
        SCOPED_TRACE(probe.where);
        int width = 0, height = 0;
        std::optional<Pixel> pixel = pixelAt(snapshot->png, probe.x, probe.y, &width, &height);
        ASSERT_TRUE(pixel.has_value()) << "snapshot is only " << width << "x" << height;
        EXPECT_TRUE(near(*pixel, probe.colour))
            << "got rgb(" << pixel->r << ", " << pixel->g << ", " << pixel->b << ")";
    }
}

// The temporary server is destroyed at the end of the statement that makes it, while the URL
// string with its port lives on.
TEST_F(WebViewTest, LoadFromAClosedPortReportsFailure) {
    // A port that had a listener a moment ago and has none now.
    std::string url = LoopbackServer({}).url("/gone");
    std::optional<std::string> error = load(url);
    ASSERT_TRUE(error.has_value()) << "the load was reported as a success";
    // load() puts the URL into its own time-out text as well, so the URL check below would pass on
    // a time-out; this line rules that out.
    EXPECT_EQ(error->find("timed out"), std::string::npos) << *error;
    EXPECT_NE(error->find(url), std::string::npos) << *error;
}

}  // namespace
}  // namespace tarvo::web
