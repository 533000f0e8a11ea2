// A scrolling list of 50 compositor hosts (a card, an avatar and two text-like bars each) on a
// 390 × 844 surface through the native rasteriser. Composite-only frames replay the hosts'
// recorded pictures at the new scroll offset; re-recorded frames record every host's pictures
// again before compositing; still frames (no scrolling) draw every host from its baked image.
// With raster:1 each frame ends with the surface's flush, so rasterisation is part of the
// figure; raster:0 composites into a recording instead (the module side only).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/paint.h"
#include "gfx/picture_recorder.h"
#include "gfx/rrect.h"
#include "gfx/surface.h"
#include "raster/raster_device.h"
#include "scene/hosts/compositor_hosts.h"
#include "scene/null_script_imports.h"
#include "bench_exit.h"

namespace {

using namespace tarvo::render::scene;
namespace gfx = tarvo::gfx;
namespace raster = tarvo::raster;

// Fifty rows of 72 units give 3600 units of content over an 844-unit surface, so at any moment
// most hosts lie outside it and frame() skips them.
constexpr int kWidth = 390, kHeight = 844, kHosts = 50;
constexpr double kRow = 72;

// Adapts the gfx surface interface to the raster device by forwarding each call. Colour types
// passed in are ignored: surfaces, uploads and readbacks all use RGBA8888. The device is held by
// reference and not owned, so it must outlive this object.
class Backend final : public gfx::RasterBackend {
 public:
  explicit Backend(raster::RasterDevice& d) : d_(d) {}
  uint32_t createSurface(int w, int h, gfx::ColorType) override {
    return d_.createSurface(w, h, raster::PixelFormat::kRGBA8888);
  }
  bool execute(uint32_t s, const uint8_t* data, size_t size) override { return d_.execute(s, data, size, nullptr); }
  uint32_t uploadImage(const gfx::Image& i) override {
    // The stride is four bytes per pixel with no row padding, so a 100-pixel-wide image is passed
    // with 400 bytes per row.
    return d_.createImage(i.width(), i.height(), raster::PixelFormat::kRGBA8888, i.pixels().data(),
                          size_t(i.width()) * 4, true);
  }
  uint32_t snapshot(uint32_t s, const gfx::IRect& a) override { return d_.snapshot(s, a, nullptr); }
  bool readPixels(uint32_t s, const gfx::IRect& a, gfx::ColorType, void* dst, size_t rb) override {
    return d_.readPixels(s, a, raster::PixelFormat::kRGBA8888, static_cast<uint8_t*>(dst), rb, nullptr);
  }
  void release(uint32_t h) override { d_.release(h, nullptr); }

 private:
  raster::RasterDevice& d_;
};

class Imports final : public NullScriptImports {
 public:
  std::int32_t hostBake(std::int32_t) override { return 1; }
  std::int32_t framePresent(std::int32_t, std::int32_t) override { return 1; }
};

// Answers the hosts' lookups from plain fields. Whatever id is asked for, canvas() returns the
// current target, so frame() can redirect all hosts by changing one pointer.
class Services final : public HostServices {
 public:
  gfx::Canvas* target = nullptr;
  // Borrowed pointers; the references in List::rows own the pictures.
  std::vector<gfx::Picture*> pictures;
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  std::int32_t handleOf(const gfx::Canvas*) override { return 1; }
  // Handles are one-based: handle 1 is pictures[0]. There is no range check, so a caller must pass
  // a value from 1 to pictures.size().
  gfx::Picture* picture(std::uint32_t handle) override { return pictures[handle - 1]; }
  ForwardingCanvas*& activeForwarding() override { return forwarding; }
  ForwardingCanvas* forwarding = nullptr;
};

// The three pictures of host i, in host units (each host's content starts at 0, 0).
std::vector<gfx::Ref<gfx::Picture>> recordRow(int i) {
  std::vector<gfx::Ref<gfx::Picture>> out;
  gfx::Paint p;
  p.setAntiAlias(true);
  {
    gfx::PictureRecorder r;
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(8, 4, 382, 68));
    p.setColor(gfx::Color4f{0.97f, 0.97f, 1, 1});
    c->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(8, 4, 382, 68), 12, 12), p);
    out.push_back(r.finishRecordingAsPicture());
  }
  {
    gfx::PictureRecorder r;
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(16, 12, 64, 60));
    // Red varies with the row, from 0.2 for row 0 to 0.69 for row 49, so avatars differ between
    // hosts.
    p.setColor(gfx::Color4f{0.2f + 0.01f * float(i % 50), 0.5f, 0.7f, 1});
    // The circle spans 16.5 to 63.5 across and 12.5 to 59.5 down, which leaves half a unit inside
    // the recording bounds for antialiased edges.
    c->drawCircle(40, 36, 23.5f, p);
    out.push_back(r.finishRecordingAsPicture());
  }
  {
    gfx::PictureRecorder r;
    gfx::Canvas* c = r.beginRecording(gfx::Rect::makeLTRB(76, 18, 360, 56));
    p.setColor(gfx::Color4f{0.25f, 0.25f, 0.3f, 1});
    c->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(76, 20, 300, 32), 5, 5), p);
    p.setColor(gfx::Color4f{0.6f, 0.6f, 0.65f, 1});
    // The second bar's right edge cycles with i % 7 from 250 to 310, staying inside the 360 bound
    // of the recording.
    c->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(76, 40, 250 + i % 7 * 10, 52), 5, 5), p);
    out.push_back(r.finishRecordingAsPicture());
  }
  return out;
}

// Declaration order matters: members are built top to bottom, and backend, surface and hosts each
// take addresses or references to members above them. Destruction runs in reverse, so hosts goes
// before the scene, services and device it was given.
struct List {
  raster::RasterDevice device{1};
  Backend backend{device};
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, kWidth, kHeight);
  SceneArrays scene;
  ChangeStamps stamps;
  Imports imports;
  ScriptImports* importsAddress = &imports;
  FlattenStageBuffer stage;
  Services services;
  CompositorHosts hosts{scene, stamps, importsAddress, stage, services};
  std::vector<std::int32_t> ids;
  std::vector<std::vector<gfx::Ref<gfx::Picture>>> rows;
  double time = 0;

  List() {
    services.target = surface->getCanvas();
    hosts.configure(1, 1e7, 256 << 20, 4096, 0, 0);
    for (int i = 0; i < kHosts; ++i) {
      ids.push_back(hosts.create());
      rows.push_back(recordRow(i));
      recordHost(i);
    }
  }
  // Describes the row's three pictures to the host in the shared input buffer, then commits them
  // with record(). rows[i] must already be filled.
  void recordHost(int i) {
    double* buffer = hosts.recordInput(3);
    for (int k = 0; k < 3; ++k) {
      services.pictures.push_back(rows[i][k].get());
      const gfx::Rect cull = rows[i][k]->cullRect();
      // Each picture takes seven doubles, so the third starts at offset 14. The handle is the
      // vector's size just after the push, which matches the one-based lookup in
      // Services::picture(): during construction host 0 gets handles 1 to 3 and host 1 gets 4 to
      // 6.
      const double row[7] = {1, double(services.pictures.size()), cull.left, cull.top, cull.right, cull.bottom, 2};
      std::copy(row, row + 7, buffer + k * 7);
    }
    hosts.record(ids[i], 3, 0);
  }
  void frame(double scroll, std::int32_t flags, bool rerecord, bool flush = true) {
    hosts.frame();
    gfx::PictureRecorder recorder;
    gfx::Canvas* c = flush ? surface->getCanvas() : recorder.beginRecording(gfx::Rect::makeWH(kWidth, kHeight));
    // Must be set before any composite() call, since hosts obtain their canvas through services.
    // It is reassigned every frame because the recorder's canvas lasts only for one recording.
    services.target = c;
    c->clear(gfx::Color4f{1, 1, 1, 1});
    time += 1;
    for (int i = 0; i < kHosts; ++i) {
      const double y = i * kRow - scroll;
      // Rows touching the surface edge are kept. At scroll 300, row 3 ends at -12 and is skipped,
      // rows 4 to 15 are drawn, and row 16 starts at 852 and is skipped.
      if (y + kRow < 0 || y > kHeight) continue;
      // Only visible rows reach this point, so the re-recording cost covers those on screen, not
      // all 50.
      if (rerecord) {
        rows[i] = recordRow(i);
        if (services.pictures.size() > 100000) services.pictures.clear();
        recordHost(i);
      }
      // The input block is filled anew for each host before its composite() call; time is advanced
      // once per frame, so all hosts in a frame see the same value.
      double* in = hosts.input();
      in[host_input::kX] = 0;
      in[host_input::kY] = y;
      in[host_input::kViewportWidth] = kWidth;
      in[host_input::kViewportHeight] = 1e9;
      in[host_input::kFallbackScale] = 1;
      in[host_input::kTime] = time;
      in[host_input::kFlags] = flags;
      in[host_input::kNode] = -1;
      hosts.composite(ids[i], 1, 0);
    }
    // Without rasterising, the frame is recorded into a display list and dropped.
    if (flush) surface->flush();
    else benchmark::DoNotOptimize(recorder.finishRecordingAsPicture());
  }
};

void BM_HostListCompositeOnly(benchmark::State& state) {
  List list;
  double scroll = 0;
  // Scroll advances 3 units a frame and wraps at 3600 - 844 = 2756, so the list never scrolls past
  // its end. After 2754 the next value is 2757 mod 2756 = 1, so later passes use different
  // offsets.
  for (auto _ : state)
    list.frame(scroll = std::fmod(scroll + 3, kHosts * kRow - kHeight), 0, false, state.range(0) != 0);
}
BENCHMARK(BM_HostListCompositeOnly)->ArgName("raster")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_HostListReRecorded(benchmark::State& state) {
  List list;
  double scroll = 0;
  for (auto _ : state)
    list.frame(scroll = std::fmod(scroll + 3, kHosts * kRow - kHeight), 0x1, true, state.range(0) != 0);
}
BENCHMARK(BM_HostListReRecorded)->ArgName("raster")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Not scrolling: every visible host is drawn from its baked image.
void BM_HostListStillFromImages(benchmark::State& state) {
  List list;
  // This first frame runs before the timed loop, with flags that differ from the loop's by 0x4000,
  // so its cost stays out of the figure.
  list.frame(300, 0x40, false);
  for (auto _ : state) list.frame(300, 0x40 | 0x4000, false);
  // Counters are read after the loop, so they describe the state left by the last frame and do not
  // add to the measured time.
  state.counters["cached"] = list.hosts.config().cacheCount;
  state.counters["baked"] = list.hosts.counters()[22];
  state.counters["blits"] = list.hosts.counters()[24];
}
BENCHMARK(BM_HostListStillFromImages)->Unit(benchmark::kMicrosecond);

// Reference in the same run: clearing the surface and flushing it.
void BM_ReferenceClearAndFlush(benchmark::State& state) {
  // Building the list, with its 50 recorded hosts, happens outside the timed loop; no host is
  // composited here.
  List list;
  for (auto _ : state) {
    list.surface->getCanvas()->clear(gfx::Color4f{1, 1, 1, 1});
    list.surface->flush();
  }
}
BENCHMARK(BM_ReferenceClearAndFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
TARVO_BENCHMARK_MAIN()
