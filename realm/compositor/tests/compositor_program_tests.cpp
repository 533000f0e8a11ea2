// The built tarvo-desktop under Xvfb with the daemon stand-in's runtime page: the page
// starts its compositor realm in the realm process, the realm's drawing appears over the
// page as a native surface, and the page drops it again.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// Pixels of the realm's badge colour (230, 60, 130), allowing for scaling at the edges.
int badgePixels(const Snapshot& snapshot) {
  int count = 0;
  for (uint32_t pixel : snapshot.pixels) {
    const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
    if (std::abs(r - 230) <= 6 && std::abs(g - 60) <= 6 && std::abs(b - 130) <= 6) ++count;
  }
  return count;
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

TEST(CompositorProgram, RuntimePageStartsTheCompositorRealmWhoseSurfaceShowsOverThePageUntilDropped) {
  TemporaryHome home;
  const int port = freeLoopbackPort();
  std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port)};
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(port)}, env);
  for (int i = 0; i < 250 && !std::filesystem::exists(home.path / "daemon.json"); ++i) std::this_thread::sleep_for(20ms);

  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/#compositor";
  Program desktop(TARVO_DESKTOP_PROGRAM, {"--url", page}, env);
  // The realm boots in the realm process and evaluates the compositor script it was given.
  const std::string& output = desktop.readUntil("[page] log compositor surface shown", 60s);
  ASSERT_NE(output.find("[page] log compositor surface shown"), std::string::npos) << output;
  EXPECT_NE(output.find("[compositor] entry evaluated data:text/javascript,"), std::string::npos) << output;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // 96 x 96 page points of the badge, less its rim: thousands of pixels, where the page
  // itself has none of that colour.
  EXPECT_TRUE(waitForSnapshot(display, [](const Snapshot& s) { return badgePixels(s) > 4000; }, 6s))
      << "the realm's surface never showed over the page";

  desktop.readUntil("[page] log compositor surface dropped", 20s);
  ASSERT_NE(output.find("[page] log compositor surface dropped"), std::string::npos) << output;
  EXPECT_TRUE(waitForSnapshot(display, [](const Snapshot& s) { return badgePixels(s) == 0; }, 5s))
      << "the dropped surface stayed on screen\n" << desktop.readUntil("", 0ms);
  XCloseDisplay(display);
}

}  // namespace
