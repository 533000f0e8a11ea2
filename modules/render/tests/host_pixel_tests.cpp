// Compositor hosts in pixels through the native rasteriser: a host drawn from its baked image
// and from entry images equals the same content painted directly, and a host of three
// entries against a golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gfx/rrect.h"
#include "gfx/surface.h"
#include "host_support.h"
#include "raster_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::Row;
// Renders the same three-entry host directly and from cached images into a raster surface, and
// compares the pixels. The fixture registers the surface's canvas and the pictures under numeric
// handles; host() records a host whose rows name those pictures, and frame() paints a backdrop,
// fills the host input block, composites and reads the pixels back. A host needs one cached frame
// to take its images before a later frame can be drawn from them, so both tests composite once for
// warm-up and check cached() before the frame that counts.
constexpr int kWidth = 240, kHeight = 120;
constexpr std::int32_t kCached = 0x40;

// A rounded card with a border, an anti-aliased circle and a translucent bar.
std::vector<gfx::Ref<gfx::Picture>> threeEntries() {
  std::vector<gfx::Ref<gfx::Picture>> out;
  {
    gfx::PictureRecorder r;
    // The recording bounds become the row's rectangle through cullRect, so they must enclose all
    // the ink. The stroke of width 3 reaches 1.5 past the card's 12..88 edges, to 10.5..89.5,
    // which still fits in 10..90.
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(10, 10, 90, 90));
    gfx::Paint fill;
    fill.setColor(gfx::Color4f{0.95f, 0.85f, 0.3f, 1});
    fill.setAntiAlias(true);
    const gfx::RRect card = gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(12, 12, 88, 88), 14, 14);
    c->drawRRect(card, fill);
    gfx::Paint stroke;
    stroke.setColor(gfx::Color4f{0.2f, 0.2f, 0.5f, 1});
    stroke.setAntiAlias(true);
    stroke.setStyle(gfx::PaintStyle::kStroke);
    stroke.setStrokeWidth(3);
    c->drawRRect(card, stroke);
    out.push_back(r.finishRecordingAsPicture());
  }
  {
    gfx::PictureRecorder r;
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(100, 10, 180, 90));
    gfx::Paint p;
    p.setColor(gfx::Color4f{0.1f, 0.55f, 0.35f, 1});
    p.setAntiAlias(true);
    // Radius 36.5 around (140, 50) covers 103.5..176.5 by 13.5..86.5, so the edge falls between
    // pixels and depends on anti-aliasing.
    c->drawCircle(140, 50, 36.5f, p);
    out.push_back(r.finishRecordingAsPicture());
  }
  {
    gfx::PictureRecorder r;
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(60, 70, 230, 110));
    gfx::Paint p;
    // The bar is translucent and overlaps both the card and the circle, so it must stay the last
    // entry: painting it earlier would change the blended colours.
    p.setColor(gfx::Color4f{0.8f, 0.1f, 0.2f, 0.6f});
    p.setAntiAlias(true);
    c->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(62.5f, 72, 228, 106.5f), 8, 8), p);
    out.push_back(r.finishRecordingAsPicture());
  }
  return out;
}

class HostPixels : public ::testing::Test {
 protected:
  HostPixels() {
    // Canvas handle 1 is the one frame() passes to composite; without this entry the lookup would
    // answer null.
    services.canvases[1] = surface->getCanvas();
    hosts.configure(1, 1e6, 64 << 20, 4096, 0, 0);
  }
  // Creates a host with one row per picture, all with the same entry flags, and returns its id.
  // Handles run from 1 to 3 and are the same for every host, so a second call rewrites the same
  // map entries with the same pointers.
  std::int32_t host(double entryFlags) {
    const std::int32_t id = hosts.create();
    double* buffer = hosts.recordInput(3);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const auto handle = static_cast<std::uint32_t>(i + 1);
      services.pictures[handle] = pictures[i].get();
      const gfx::Rect cull = pictures[i]->cullRect();
      const Row row{1, double(handle), cull.left, cull.top, cull.right, cull.bottom, entryFlags};
      // A row is seven doubles wide, so row 2 starts at double 14. The buffer was requested for
      // three rows, which must match both the number of pictures and the count given to record.
      std::copy(row.begin(), row.end(), buffer + i * 7);
    }
    hosts.record(id, 3, 0);
    return id;
  }
  // Clears to a pattern behind the host, composites it at (x, y) and reads the frame.
  std::vector<std::uint8_t> frame(std::int32_t id, std::int32_t flags, double x, double y) {
    gfx::Canvas* c = surface->getCanvas();
    // An opaque, striped backdrop makes wrong alpha visible: the bar and the soft edges blend with
    // it, and a cached image that lost its transparency would hide the stripes.
    c->clear(gfx::Color4f{0.9f, 0.93f, 1, 1});
    gfx::Paint stripe;
    stripe.setColor(gfx::Color4f{0.7f, 0.75f, 0.85f, 1});
    for (int i = 0; i < kWidth; i += 24) c->drawRect(gfx::Rect::makeXYWH(float(i), 0, 12, kHeight), stripe);
    double* in = hosts.input();
    in[host_input::kX] = x;
    in[host_input::kY] = y;
    in[host_input::kViewportWidth] = kWidth;
    in[host_input::kViewportHeight] = kHeight;
    in[host_input::kFallbackScale] = 1;
    // Time moves on by 1 with each frame and is never reset, so no two frames of a test carry the
    // same time.
    in[host_input::kTime] = time += 1;
    in[host_input::kFlags] = flags;
    in[host_input::kNode] = -1;
    hosts.composite(id, 1, 0);
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    EXPECT_TRUE(surface->readPixels(gfx::IRect::makeWH(kWidth, kHeight), gfx::ColorType::kRGBA8888, pixels.data(),
                                    std::size_t{kWidth} * 4));
    return pixels;
  }
  // Returns the largest difference in any single colour channel. The loop runs over a's length, so
  // b must be at least as long; frames from the fixture all have the same size.
  static int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
  }

  // Declaration order matters from here down: members are built top to bottom, and the backend
  // needs the device, the surface needs the backend, and hosts needs the five objects declared
  // before it.
  raster::RasterDevice device{2};
  raster::testing::DeviceBackend backend{device};
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, kWidth, kHeight);
  SceneArrays scene;
  ChangeStamps stamps;
  testing::HostImports imports;
  ScriptImports* importsAddress = &imports;
  FlattenStageBuffer stage;
  testing::HostServicesStandIn services;
  CompositorHosts hosts{scene, stamps, importsAddress, stage, services};
  std::vector<gfx::Ref<gfx::Picture>> pictures = threeEntries();
  double time = 0;
};

TEST_F(HostPixels, HostImageAndEntryImagesEqualTheContentPaintedDirectly) {
  const struct {
    const char* name;
    double entryFlags;
    const char* drawnWith;
  } cases[] = {{"whole-host image", 2, "cache-blit"}, {"entry images", 1, "cache-blit"}};
  for (const auto& c : cases) {
    const std::int32_t id = host(c.entryFlags);
    // The reference frame uses the same position and backdrop as the cached one, so only the way
    // the host is drawn differs.
    const std::vector<std::uint8_t> direct = frame(id, kCached | host_flag::kDirect, 3, 4);
    frame(id, kCached, 3, 4);  // warm-up 1: the images are taken here
    ASSERT_EQ(hosts.cached(id), 1) << c.name;
    // Dropping the labels of the direct and warm-up frames leaves just the last frame's, so the
    // counts below prove that it drew from images and replayed no picture.
    services.labels.clear();
    const std::vector<std::uint8_t> cached = frame(id, kCached, 3, 4);
    EXPECT_EQ(services.countLabel("host-picture"), 0) << c.name;
    EXPECT_GE(services.countLabel(c.drawnWith), 1) << c.name;
    // One step out of 255 per channel is allowed for rounding, as going through an image blends
    // the colours in a different order.
    EXPECT_LE(largestDifference(direct, cached), 1) << c.name;
    hosts.dispose(id);
  }
}

TEST_F(HostPixels, ThreeEntryHostMatchesItsGolden) {
  const std::int32_t id = host(2);
  frame(id, kCached, 5, 2);
  // Stops the test here if the first frame took no image, so the golden can't be compared with a
  // directly drawn host.
  ASSERT_EQ(hosts.cached(id), 1);
  frame(id, kCached, 5, 2);
  // The golden check reads the device's surface by its native handle instead of going through
  // readPixels, so pending drawing is flushed first.
  surface->flush();
  raster::testing::expectMatchesGolden(*device.surface(surface->nativeHandle()), "host_three_entries");
}

}  // namespace
}  // namespace tarvo::render::scene
