// A filtered layer drawn under a damage clip shows, inside the clip, what the same frame
// drawn whole shows there, also where the filter moves content into the clip from outside
// it (an offset, a shadow, a blur, a transform): the layer must hold what the filter maps
// into the clip, not only the clip.
#include "raster_fixture.h"

#include "gfx/image_filters.h"

#include <cstring>
#include <functional>
#include <string>

namespace tarvo::raster {
namespace {

constexpr int kWidth = 160, kHeight = 300;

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

struct FilterCase {
    std::string name;
    std::function<gfx::Ref<gfx::ImageFilter>()> make;
};

// Each moves the content (drawn in rows 20..70) down by about 120 rows, into the clip
// (rows 150..210), where none of the content lies.
std::vector<FilterCase> filterCases() {
    using gfx::ImageFilters;
    const gfx::Color4f shadow{0.1f, 0.2f, 0.7f, 0.9f};
    return {
        {"offset", [] { return ImageFilters::offset(0, 120); }},
        {"drop shadow", [=] { return ImageFilters::dropShadow(6, 120, 3, 3, shadow, false); }},
        {"shadow only", [=] { return ImageFilters::dropShadow(-4, 118, 0, 0, shadow, true); }},
        // The content's edge at row 70 blurs 30 rows (3σ) down, into the clip.
        {"blur", [] { return ImageFilters::blur(10, 27, gfx::TileMode::kDecal); }},
        {"matrix transform",
         [] { return ImageFilters::matrixTransform(gfx::Matrix::translate(3, 121), gfx::SamplingOptions()); }},
        {"scaling transform",
         [] {
             gfx::Matrix m = gfx::Matrix::concat(gfx::Matrix::translate(0, 110), gfx::Matrix::scale(1.5f, 1.5f));
             return ImageFilters::matrixTransform(m, gfx::SamplingOptions(gfx::FilterMode::kLinear));
         }},
        {"chain",
         [=] {
             return ImageFilters::blur(2, 2, gfx::TileMode::kDecal,
                                       ImageFilters::offset(5, 70, ImageFilters::dropShadow(0, 50, 1, 1, shadow, false)));
         }},
        {"compose",
         [] { return ImageFilters::compose(ImageFilters::offset(0, 60), ImageFilters::offset(-3, 62)); }},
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

// The rows and columns of the damage clip.
const gfx::IRect kDamage = gfx::IRect::makeLTRB(10, 150, 150, 210);

int differencesInsideDamage(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int wrong = 0;
    for (int y = kDamage.top; y < kDamage.bottom; ++y)
        for (int x = kDamage.left; x < kDamage.right; ++x)
            wrong += std::memcmp(&a[(size_t(y) * kWidth + x) * 4], &b[(size_t(y) * kWidth + x) * 4], 4) != 0;
    return wrong;
}

// Pixels inside the clip that are not the background (the frame's first pixel).
int colouredInsideDamage(const std::vector<uint8_t>& frame) {
    int coloured = 0;
    for (int y = kDamage.top; y < kDamage.bottom; ++y)
        for (int x = kDamage.left; x < kDamage.right; ++x)
            coloured += std::memcmp(&frame[(size_t(y) * kWidth + x) * 4], &frame[0], 4) != 0;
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
                ASSERT_GT(colouredInsideDamage(whole), 200);
                const auto damaged = renderWith(threads, [&](gfx::Canvas& c) {
                    c.clipRect(kDamage.toRect());
                    scene(c, filter, bounds);
                });
                EXPECT_EQ(differencesInsideDamage(whole, damaged), 0);
            }
}

}  // namespace
}  // namespace tarvo::raster
