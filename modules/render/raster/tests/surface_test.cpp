#include "raster_fixture.h"

#include "raster/command_decoder.h"

#include "gfx/picture_recorder.h"
#include "gfx/surface.h"
#include "scenes.h"

#include <functional>

namespace tarvo::raster {
namespace {

TEST(SurfaceTest, FormatsStoreAndReadBackPremultipliedColour) {
    struct Case {
        PixelFormat format;
        int bpp;
    } cases[] = {{PixelFormat::kRGBA8888, 4}, {PixelFormat::kBGRA8888, 4}, {PixelFormat::kA8, 1}, {PixelFormat::kF16, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        RasterDevice device(1);
        uint32_t handle = device.createSurface(8, 4, c.format);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(device.surface(handle)->rowBytes(), size_t(8 * c.bpp));
        testing::DeviceSink sink(device, handle);
        gfx::RasterCanvas canvas(8, 4, &sink);
        canvas.drawRect(gfx::Rect::makeLTRB(2, 1, 6, 3), gfx::Paint(gfx::Color4f{1, 0.5f, 0, 0.5f}));
        ASSERT_TRUE(canvas.flush());
        uint8_t px[4 * 4 * 2];
        std::string error;
        ASSERT_TRUE(device.readPixels(handle, gfx::IRect::makeLTRB(1, 1, 5, 3), PixelFormat::kRGBA8888, px, 16, &error));
        // (1,1) is outside the rect, (2,1) inside: red 1·0.5, green 0.5·0.5, alpha 0.5.
        EXPECT_EQ(px[3], 0);
        const uint8_t* in = px + 4;
        EXPECT_NEAR(in[3], 128, 1);
        if (c.format != PixelFormat::kA8) {
            EXPECT_NEAR(in[0], 128, 1);
            EXPECT_NEAR(in[1], 64, 1);
            EXPECT_EQ(in[2], 0);
        }
    }
}

TEST(SurfaceTest, WrappedMemoryIsDrawnInPlaceAndSnapshotsCopy) {
    std::vector<uint8_t> window(16 * 10 * 4 + 64, 0xee);
    RasterDevice device(2);
    // Rows with padding, as a realm surface buffer may have.
    uint32_t handle = device.wrapSurface(window.data(), 10, 10, 16 * 4, PixelFormat::kBGRA8888);
    ASSERT_NE(handle, 0u);
    testing::DeviceSink sink(device, handle);
    gfx::RasterCanvas canvas(10, 10, &sink);
    canvas.clear(0xff0000ff);  // opaque blue
    ASSERT_TRUE(canvas.flush());
    EXPECT_EQ(window[0], 0xff);  // B first
    EXPECT_EQ(window[2], 0x00);
    EXPECT_EQ(window[10 * 4], 0xee);  // padding untouched
    std::string error;
    uint32_t snap = device.snapshot(handle, gfx::IRect::makeLTRB(8, 8, 20, 20), &error);
    ASSERT_NE(snap, 0u) << error;
    EXPECT_EQ(device.image(snap)->width(), 2);
    canvas.clear(0xffff0000);
    ASSERT_TRUE(canvas.flush());
    EXPECT_EQ(device.image(snap)->rgba()[2], 0xff);  // the snapshot kept the blue
    EXPECT_EQ(device.snapshot(handle, gfx::IRect::makeLTRB(20, 20, 30, 30), &error), 0u);
}

TEST(SurfaceTest, StaleAndForeignHandlesAreRefused) {
    RasterDevice device(1);
    uint32_t a = device.createSurface(4, 4, PixelFormat::kRGBA8888);
    std::string error;
    ASSERT_TRUE(device.release(a, &error));
    uint32_t b = device.createSurface(4, 4, PixelFormat::kRGBA8888);
    EXPECT_NE(a, b);  // same slot, new generation
    uint8_t px[4];
    EXPECT_FALSE(device.readPixels(a, gfx::IRect::makeWH(1, 1), PixelFormat::kRGBA8888, px, 4, &error));
    EXPECT_NE(error.find("stale or unknown"), std::string::npos);
    EXPECT_FALSE(device.execute(12345, nullptr, 0, &error));
    EXPECT_FALSE(device.release(a, &error));
    EXPECT_EQ(device.createSurface(0, 4, PixelFormat::kRGBA8888), 0u);
    // An image handle is not a surface.
    uint8_t pixel[4] = {1, 2, 3, 255};
    uint32_t image = device.createImage(1, 1, PixelFormat::kRGBA8888, pixel, 4, true);
    EXPECT_FALSE(device.surface(image));
}

TEST(SurfaceTest, ImagesFromUnpremultipliedPixels) {
    uint8_t pixel[4] = {200, 100, 50, 128};
    auto image = RasterImage::makeFromPixels(1, 1, PixelFormat::kRGBA8888, pixel, 4, false);
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->rgba()[0], 100, 1);
    EXPECT_NEAR(image->rgba()[3], 128, 0);
    EXPECT_FALSE(RasterImage::makeFromPixels(1, 1, PixelFormat::kA8, pixel, 1, false));
    EXPECT_EQ(image->levelCount(), 1);
}

TEST(CommandDecoderTest, MalformedBuffersAreRefusedBeforeDrawing) {
    RasterDevice device(1);
    uint32_t handle = device.createSurface(4, 4, PixelFormat::kRGBA8888);
    gfx::RasterCanvas canvas(4, 4, nullptr);
    canvas.clear(0xffffffff);
    canvas.drawRect(gfx::Rect::makeWH(2, 2), gfx::Paint());
    canvas.restore();
    std::vector<uint8_t> good = canvas.pendingCommands();
    // The header's count and size are patched at flush; patch them here the same way.
    uint32_t count = 3, size = uint32_t(good.size());  // DrawPaint, SetMatrix, DrawRect
    std::memcpy(good.data() + 16, &count, 4);
    std::memcpy(good.data() + 20, &size, 4);
    std::string error;
    ASSERT_TRUE(device.execute(handle, good.data(), good.size(), &error)) << error;
    struct Corruption {
        const char* what;
        size_t offset;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"magic", 0, 0, "not a command buffer"},
        {"version", 4, 9, "version"},
        {"size", 20, 8, "size does not match"},
        {"op code", 24, 99, "unknown op"},
        {"op size", 28, 6, "bad size"},
        {"blend mode", 24 + 8 + 16, 77, "unknown mode"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        std::vector<uint8_t> before(device.surface(handle)->pixels(), device.surface(handle)->pixels() + 64);
        EXPECT_FALSE(device.execute(handle, bad.data(), bad.size(), &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(std::vector<uint8_t>(device.surface(handle)->pixels(), device.surface(handle)->pixels() + 64), before);
    }
    EXPECT_FALSE(device.execute(handle, good.data(), good.size() - 4, &error));
}

}  // namespace
}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

std::vector<uint8_t> renderWith(int w, int h, const std::function<void(gfx::Canvas&)>& draw) {
    RasterDevice device(2);
    uint32_t surface = device.createSurface(w, h, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(w, h, &sink);
    draw(canvas);
    EXPECT_TRUE(canvas.flush());
    Surface* s = device.surface(surface);
    return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * h);
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

void layerScene(gfx::Canvas& c, uint32_t flags) {
    c.clear(0xff204060);
    gfx::Paint half;
    half.setAlphaf(0.5f);
    gfx::Rect bounds = gfx::Rect::makeLTRB(4, 4, 60, 40);
    gfx::SaveLayerRec rec;
    rec.bounds = &bounds;
    rec.paint = &half;
    rec.flags = flags;
    c.saveLayer(rec);
    gfx::Paint red;
    red.setColor(0xffe03020);
    red.setAntiAlias(true);
    c.drawCircle(30, 22, 15, red);
    c.restore();
}

TEST(LayerTest, HalfFloatLayersCompositeLikeByteLayers) {
    auto bytes = renderWith(64, 44, [](gfx::Canvas& c) { layerScene(c, 0); });
    auto half = renderWith(64, 44, [](gfx::Canvas& c) { layerScene(c, gfx::kSaveLayerF16ColorType); });
    EXPECT_LE(maxDifference(bytes, half), 1);
    auto previous = renderWith(64, 44, [](gfx::Canvas& c) {
        layerScene(c, gfx::kSaveLayerF16ColorType | gfx::kSaveLayerInitWithPrevious);
    });
    // Starting from the background and then fading it by half changes nothing outside the circle.
    EXPECT_EQ(previous[0], bytes[0]);
    EXPECT_NE(maxDifference(bytes, previous), 0);
}

TEST(LayerTest, PicturesAndDrawablesDrawLikeTheirCalls) {
    auto direct = renderWith(80, 60, [](gfx::Canvas& c) {
        c.clear(0xffffffff);
        c.translate(10, 5);
        gfx::Paint p;
        p.setColor(0xff3366cc);
        p.setAntiAlias(true);
        c.drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeWH(50, 40), 8, 8), p);
    });
    gfx::PictureRecorder recorder;
    gfx::Canvas* rc = recorder.beginRecording(gfx::Rect::makeWH(80, 60), true);
    gfx::Paint p;
    p.setColor(0xff3366cc);
    p.setAntiAlias(true);
    rc->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeWH(50, 40), 8, 8), p);
    gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
    auto played = renderWith(80, 60, [&](gfx::Canvas& c) {
        c.clear(0xffffffff);
        gfx::Matrix m = gfx::Matrix::translate(10, 5);
        c.drawPicture(picture.get(), &m, nullptr);
    });
    EXPECT_EQ(maxDifference(direct, played), 0);
    rc = recorder.beginRecording(gfx::Rect::makeWH(80, 60));
    rc->drawPicture(picture.get());
    gfx::Ref<gfx::Drawable> drawable = recorder.finishRecordingAsDrawable();
    auto drawn = renderWith(80, 60, [&](gfx::Canvas& c) {
        c.clear(0xffffffff);
        c.drawDrawable(drawable.get(), 10, 5);
    });
    EXPECT_EQ(maxDifference(direct, drawn), 0);
}

}  // namespace
}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

TEST(ModuleSurfaceTest, SnapshotsFlushAndNestedSurfacesDrawThem) {
    RasterDevice device(2);
    testing::DeviceBackend backend(device);
    gfx::Ref<gfx::Surface> outer = gfx::Surface::makeRaster(&backend, 40, 20);
    ASSERT_TRUE(outer);
    outer->getCanvas()->clear(0xff00ff00);
    gfx::Ref<gfx::Image> green = outer->makeImageSnapshot();
    ASSERT_TRUE(green);
    EXPECT_EQ(green->width(), 40);
    outer->getCanvas()->clear(0xffff0000);  // the snapshot keeps green

    gfx::Ref<gfx::Surface> nested = outer->makeSurface(10, 10);
    ASSERT_TRUE(nested);
    nested->getCanvas()->drawImageRect(green.get(), gfx::Rect::makeWH(10, 10), gfx::SamplingOptions::linear());
    uint8_t px[4];
    ASSERT_TRUE(nested->readPixels(gfx::IRect::makeXYWH(5, 5, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    ASSERT_TRUE(outer->readPixels(gfx::IRect::makeXYWH(0, 0, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
    EXPECT_EQ(px[0], 255);

    uint32_t surfaceHandle = outer->nativeHandle(), imageHandle = green->nativeHandle();
    outer = nullptr;
    green = nullptr;
    EXPECT_FALSE(device.surface(surfaceHandle));  // released with their module objects
    EXPECT_FALSE(device.image(imageHandle));
    EXPECT_FALSE(gfx::Surface::makeRaster(&backend, 0, 10));
}

}  // namespace
}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

// Mutated buffers (fixed seed, so the run is the same every time) are refused or drawn,
// never read out of bounds: the sanitizer build runs this too.
TEST(CommandDecoderTest, MutatedBuffersNeverReadOutOfBounds) {
    RasterDevice device(1);
    uint32_t surface = device.createSurface(64, 64, PixelFormat::kRGBA8888);
    std::vector<uint8_t> good;
    struct Capture final : gfx::CommandSink {
        std::vector<uint8_t>* out;
        bool submit(const uint8_t* d, size_t n) override {
            out->assign(d, d + n);
            return true;
        }
        uint32_t uploadImage(const gfx::Image&) override { return 0; }
    } capture;
    capture.out = &good;
    gfx::RasterCanvas canvas(64, 64, &capture);
    for (const auto& scene : gfx::scenes::goldenScenes()) {
        if (std::string(scene.name) == "image_sampling" || std::string(scene.name) == "perspective_image") continue;
        scene.draw(canvas);
    }
    ASSERT_TRUE(canvas.flush());
    std::string error;
    ASSERT_TRUE(device.execute(surface, good.data(), good.size(), &error)) << error;
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        std::vector<uint8_t> bad = good;
        int flips = 1 + int(next() % 4);
        for (int k = 0; k < flips; ++k) {
            // Past the header, so most mutations reach the ops.
            size_t at = 24 + next() % (bad.size() - 24);
            bad[at] = uint8_t(next() >> 24);
        }
        if (!device.execute(surface, bad.data(), bad.size(), &error)) ++refused;
    }
    EXPECT_GT(refused, 50);
}

}  // namespace
}  // namespace tarvo::raster
