// The built tarvo-desktop under Xvfb with the daemon stand-in's runtime page: the page
// starts its compositor realm in the realm process; the still picture the realm hands the
// page and the WebGPU canvas context it clears every frame both appear over the page as
// native surfaces, and both go again once the page's stop button is clicked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-compositor-home-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

struct Snapshot {
  int rootX = 0, rootY = 0;  // the window's top left on the screen
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The one top-level window's pixels as a PNG of them reads back.
std::optional<Snapshot> snapshotThroughPng(Display* display) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  std::optional<::Window> shown;
  XWindowAttributes attributes{};
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes candidate;
    if (XGetWindowAttributes(display, children[i], &candidate) && candidate.map_state == IsViewable &&
        !candidate.override_redirect && candidate.width > 1 && candidate.height > 1) {
      shown = children[i];
      attributes = candidate;
    }
  }
  if (children) XFree(children);
  if (!shown) return std::nullopt;
  XImage* image = XGetImage(display, *shown, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                            y * cairo_image_surface_get_stride(surface));
    for (int x = 0; x < attributes.width; ++x) row[x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
  }
  XDestroyImage(image);
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  struct Reader {
    const std::string& bytes;
    size_t at = 0;
  } reader{png};
  cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(
      [](void* in, unsigned char* data, unsigned length) {
        auto* r = static_cast<Reader*>(in);
        if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Snapshot snapshot;
  ::Window child = 0;
  XTranslateCoordinates(display, *shown, DefaultRootWindow(display), 0, 0, &snapshot.rootX, &snapshot.rootY, &child);
  if (cairo_surface_status(decoded) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(decoded);
    snapshot.width = cairo_image_surface_get_width(decoded);
    snapshot.height = cairo_image_surface_get_height(decoded);
    for (int y = 0; y < snapshot.height; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(decoded) +
                                                    y * cairo_image_surface_get_stride(decoded));
      for (int x = 0; x < snapshot.width; ++x) snapshot.pixels.push_back(row[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(decoded);
  if (snapshot.pixels.empty()) return std::nullopt;
  return snapshot;
}

constexpr uint32_t kBadge = 0xE63C82;       // the realm's still picture (230, 60, 130)
constexpr uint32_t kCleared = 0x00FF00;     // the realm's WebGPU clear colour
constexpr uint32_t kStopButton = 0x2870DC;  // the runtime page's stop button

bool near(uint32_t pixel, uint32_t colour) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 6) return false;
  return true;
}

// Pixels of a colour, allowing for scaling at the edges.
int pixelsOf(const Snapshot& snapshot, uint32_t colour) {
  int count = 0;
  for (uint32_t pixel : snapshot.pixels)
    if (near(pixel, colour)) ++count;
  return count;
}

// The centre of the pixels of a colour, in window coordinates.
std::optional<std::pair<int, int>> centreOf(const Snapshot& snapshot, uint32_t colour) {
  int left = snapshot.width, top = snapshot.height, right = -1, bottom = -1;
  for (int y = 0; y < snapshot.height; ++y) {
    for (int x = 0; x < snapshot.width; ++x) {
      if (!near(snapshot.at(x, y), colour)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return std::pair{(left + right) / 2, (top + bottom) / 2};
}

// A real press and release of the first button at a window point, through the server.
void clickAt(Display* display, const Snapshot& snapshot, std::pair<int, int> point) {
  XTestFakeMotionEvent(display, DefaultScreen(display), snapshot.rootX + point.first, snapshot.rootY + point.second,
                       CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

bool waitForSnapshot(Display* display, const std::function<bool(const Snapshot&)>& wanted,
                     std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto snapshot = snapshotThroughPng(display); snapshot && wanted(*snapshot)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(CompositorProgram, RealmPictureAndWebGpuCanvasShowOverThePageUntilThePageStopsTheRealm) {
  TemporaryHome home;
  const int port = freeLoopbackPort();
  std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port)};
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(port)}, env);
  for (int i = 0; i < 250 && !std::filesystem::exists(home.path / "daemon.json"); ++i) std::this_thread::sleep_for(20ms);

  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/#compositor";
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", page}, env);
  // The realm boots in the realm process and evaluates the compositor script it was given;
  // the picture goes through the page ("i"), the canvas context's layer the realm made itself.
  for (const char* line : {"[page] log compositor surface shown", "[page] log compositor canvas shown"}) {
    const std::string& output = desktop.readUntil(line, 60s);
    ASSERT_NE(output.find(line), std::string::npos) << output;
  }
  EXPECT_NE(desktop.readUntil("", 0ms).find("[compositor] entry evaluated data:text/javascript,"), std::string::npos);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Each surface covers 96 x 96 page points: thousands of pixels of its colour, where the
  // page itself has none of either.
  std::optional<Snapshot> shown;
  EXPECT_TRUE(waitForSnapshot(display, [&](const Snapshot& s) {
    shown = s;
    return pixelsOf(s, kBadge) > 4000 && pixelsOf(s, kCleared) > 4000;
  }, 10s)) << "badge pixels " << (shown ? pixelsOf(*shown, kBadge) : -1) << ", green pixels "
           << (shown ? pixelsOf(*shown, kCleared) : -1) << "\n" << desktop.readUntil("", 0ms);
  ASSERT_TRUE(shown);
  auto button = centreOf(*shown, kStopButton);
  ASSERT_TRUE(button) << "the runtime page shows no stop button";

  clickAt(display, *shown, *button);
  const std::string& output = desktop.readUntil("[page] log compositor surfaces dropped", 30s);
  ASSERT_NE(output.find("[page] log compositor stop asked"), std::string::npos) << output;
  ASSERT_NE(output.find("[page] log compositor surfaces dropped"), std::string::npos) << output;
  EXPECT_TRUE(waitForSnapshot(display, [](const Snapshot& s) {
    return pixelsOf(s, kBadge) == 0 && pixelsOf(s, kCleared) == 0;
  }, 5s)) << "a dropped surface stayed on screen\n" << desktop.readUntil("", 0ms);
  XCloseDisplay(display);
}

}  // namespace
