// A filtered layer drawn under a damage clip shows, inside the clip, what the same frame
// drawn whole shows there, also where the filter moves content into the clip from outside
// it (an offset, a shadow, a blur, a transform): the layer must hold what the filter maps
// into the clip, not only the clip.
#include "raster_fixture.h"

#include "gfx/image_filters.h"
#include "gfx/picture_recorder.h"
#include "gfx/shaders.h"

#include <cstring>
#include <functional>
#include <string>

namespace tarvo::raster {
namespace {

constexpr int kWidth = 160, kHeight = 560;

std::vector<uint8_t> renderWith(int threads, const std::function<void(gfx::Canvas&)>& draw) {
  RasterDevice device(threads);
  // Every band on the pool, so a band's rows are drawn apart from the others'.
  device.executor().setPixelsPerThread(1);
  uint32_t surface = device.createSurface(kWidth, kHeight, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
  draw(canvas);
  EXPECT_TRUE(canvas.flush());
  Surface* s = device.surface(surface);
  return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * kHeight);
}

// Clips below the content (drawn in rows 20..70): one 80 rows below it, one 370 rows below,
// further than any filter's own reach.
const gfx::IRect kNearDamage = gfx::IRect::makeLTRB(10, 150, 150, 210);
const gfx::IRect kFarDamage = gfx::IRect::makeLTRB(10, 440, 150, 500);

struct FilterCase {
  std::string name;
  std::function<gfx::Ref<gfx::ImageFilter>()> make;
  gfx::IRect damage;
};

// Each moves the content into its clip, where none of the content lies (but the shader,
// which shows none of it).
std::vector<FilterCase> filterCases() {
  using gfx::ImageFilters;
  const gfx::Color4f shadow{0.1f, 0.2f, 0.7f, 0.9f};
  return {
      {"offset", [] { return ImageFilters::offset(0, 120); }, kNearDamage},
      {"drop shadow", [=] { return ImageFilters::dropShadow(6, 120, 3, 3, shadow, false); }, kNearDamage},
      {"shadow only", [=] { return ImageFilters::dropShadow(-4, 118, 0, 0, shadow, true); }, kNearDamage},
      // The content's edge at row 70 blurs 120 rows (3σ) down, into the clip.
      {"blur", [] { return ImageFilters::blur(6, 40, gfx::TileMode::kDecal); }, kNearDamage},
      {"matrix transform",
       [] { return ImageFilters::matrixTransform(gfx::Matrix::translate(3, 121), gfx::SamplingOptions()); },
       kNearDamage},
      {"scaling transform",
       [] {
         gfx::Matrix m = gfx::Matrix::concat(gfx::Matrix::translate(0, 110), gfx::Matrix::scale(1.5f, 1.5f));
         return ImageFilters::matrixTransform(m, gfx::SamplingOptions(gfx::FilterMode::kLinear));
       },
       kNearDamage},
      {"chain",
       [=] {
         return ImageFilters::blur(2, 2, gfx::TileMode::kDecal,
                                   ImageFilters::offset(5, 70, ImageFilters::dropShadow(0, 50, 1, 1, shadow, false)));
       },
       kNearDamage},
      {"compose", [] { return ImageFilters::compose(ImageFilters::offset(0, 60), ImageFilters::offset(-3, 62)); },
       kNearDamage},
      // Reads none of the layer, and still fills the clip.
      {"shader",
       [] {
         return ImageFilters::shader(gfx::ColorShader::make({0.2f, 0.4f, 0.6f, 0.5f}));
       },
       kNearDamage},
      {"far offset", [] { return ImageFilters::offset(0, 410); }, kFarDamage},
      {"far shadow", [=] { return ImageFilters::dropShadow(2, 400, 4, 4, shadow, true); }, kFarDamage},
      {"far transform",
       [] { return ImageFilters::matrixTransform(gfx::Matrix::translate(-2, 405), gfx::SamplingOptions()); },
       kFarDamage},
      // A blur made before the move must be made where the content is, not where it lands.
      {"far offset of a blur",
       [] { return ImageFilters::offset(0, 400, ImageFilters::blur(3, 5, gfx::TileMode::kDecal)); }, kFarDamage},
      {"far chain",
       [=] {
         return ImageFilters::compose(
             ImageFilters::blur(1, 2, gfx::TileMode::kDecal),
             ImageFilters::offset(0, 200, ImageFilters::dropShadow(3, 190, 2, 2, shadow, false)));
       },
       kFarDamage},
  };
}

void scene(gfx::Canvas& c, const gfx::Ref<gfx::ImageFilter>& filter, const gfx::Rect* layerBounds) {
  c.clear(0xfff4f0e8);
  gfx::Paint layer;
  layer.setImageFilter(filter);
  c.saveLayer(layerBounds, &layer);
  gfx::Paint p;
  p.setAntiAlias(true);
  p.setColor(0xffd03a20);
  c.drawRect(gfx::Rect::makeLTRB(20, 20, 90, 70), p);
  p.setColor(0xc02aa050);
  c.drawCircle(110, 45, 25, p);
  c.restore();
}

int differencesInside(const gfx::IRect& area, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int wrong = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      wrong += std::memcmp(&a[(size_t(y) * kWidth + x) * 4], &b[(size_t(y) * kWidth + x) * 4], 4) != 0;
  return wrong;
}

// Pixels inside area that are not the background (the scene's clear colour, in RGBA bytes).
int colouredInside(const gfx::IRect& area, const std::vector<uint8_t>& frame) {
  const uint8_t background[4] = {0xf4, 0xf0, 0xe8, 0xff};
  int coloured = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      coloured += std::memcmp(&frame[(size_t(y) * kWidth + x) * 4], background, 4) != 0;
  return coloured;
}

TEST(FilteredLayerClipTest, ContentMovedIntoADamageClipIsDrawnThere) {
  const gfx::Rect layerBounds = gfx::Rect::makeLTRB(0, 0, kWidth, kHeight);
  for (const FilterCase& f : filterCases())
    for (const gfx::Rect* bounds : {static_cast<const gfx::Rect*>(nullptr), &layerBounds})
      for (int threads : {1, 16}) {
        SCOPED_TRACE(f.name + (bounds ? ", bounded layer, " : ", unbounded layer, ") + std::to_string(threads) +
                     " threads");
        const gfx::Ref<gfx::ImageFilter> filter = f.make();
        ASSERT_TRUE(filter);
        const auto whole = renderWith(threads, [&](gfx::Canvas& c) { scene(c, filter, bounds); });
        // The filter does move content into the clip.
        ASSERT_GT(colouredInside(f.damage, whole), 200);
        const auto damaged = renderWith(threads, [&](gfx::Canvas& c) {
          c.clipRect(f.damage.toRect());
          scene(c, filter, bounds);
        });
        EXPECT_EQ(differencesInside(f.damage, whole, damaged), 0);
      }
}

// The same through a recorded picture with a bounding-box index, as retained content is drawn:
// its playback under the clip keeps a filtered layer's draws that the filter moves into it.
TEST(FilteredLayerClipTest, APicturesIndexKeepsDrawsAFilterMovesIntoTheClip) {
  for (const FilterCase& f : filterCases()) {
    SCOPED_TRACE(f.name);
    const gfx::Ref<gfx::ImageFilter> filter = f.make();
    gfx::PictureRecorder recorder;
    gfx::Canvas* recording = recorder.beginRecording(gfx::Rect::makeWH(kWidth, kHeight), true);
    scene(*recording, filter, nullptr);
    const gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
    // Played moved, so the clip is mapped into the picture's space to be searched.
    const gfx::Matrix moved = gfx::Matrix::translate(3, -2);
    const auto whole = renderWith(1, [&](gfx::Canvas& c) { c.drawPicture(picture.get(), &moved, nullptr); });
    ASSERT_GT(colouredInside(f.damage, whole), 200);
    const auto damaged = renderWith(1, [&](gfx::Canvas& c) {
      c.clipRect(f.damage.toRect());
      c.drawPicture(picture.get(), &moved, nullptr);
    });
    EXPECT_EQ(differencesInside(f.damage, whole, damaged), 0);
  }
}

}  // namespace
}  // namespace tarvo::raster
