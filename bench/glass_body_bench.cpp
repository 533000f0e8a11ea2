// The glass body over a dock: a 360 × 80-point body with 28-point corners at scale 3 over a
// backdrop image, one draw per iteration, at 1 and 16 raster threads. The reference is the
// same rectangle filled from the backdrop image alone (the pixels shaded without the glass),
// same run; the frame budget is 8.33 ms.
#include <benchmark/benchmark.h>

#include "gfx/command_encoder.h"
#include "gfx/effect_programs.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include <cstring>
#include <string>

#include "bench_exit.h"

namespace {

using namespace tarvo;

constexpr int kScale = 3, kWidth = 1170, kHeight = 2532;
constexpr float kDockX = 15, kDockY = 740, kDockW = 360, kDockH = 80, kRadius = 28;

using raster::DeviceSink;

std::vector<uint8_t> uniforms(const gfx::EffectDescriptor& d) {
    std::vector<uint8_t> bytes(gfx::uniformBlockSize(d));
    const auto set = [&](const char* name, std::initializer_list<float> values) {
        for (const gfx::UniformSlot& slot : gfx::uniformLayout(d))
            if (slot.name == name) std::memcpy(bytes.data() + slot.offset, values.begin(), values.size() * 4);
    };
    set("iSize", {kDockW, kDockH});
    set("iRadius", {kRadius});
    set("iCornerRadii", {kRadius, kRadius, kRadius, kRadius});
    set("iGlassColor", {1, 1, 1, 0.08f});
    set("iGlassColorDark", {0.2f, 0.2f, 0.22f, 0.2f});
    set("iBodyOpacity", {1});
    set("iThickness", {0.6f});
    set("iLightDir", {-0.5f, -0.85f});
    set("iLightIntensity", {0.9f});
    set("iEdgeAmbient", {0.12f});
    set("iInteractionIntensity", {1});
    set("iChromaticAberration", {0.6f});
    set("iRefractionInset", {16});
    set("iLensStrength", {0.35f});
    set("iRefractionExponent", {2.2f});
    set("iMagnification", {1});
    set("iScreenPixelPos", {kDockX * kScale, kDockY * kScale});
    set("iLocalToPixelX", {kScale, 0});
    set("iLocalToPixelY", {0, kScale});
    set("iPixelsPerPoint", {kScale});
    set("iVisibleMax", {kWidth, kHeight});
    set("iVibrancy", {1.1f});
    set("iCapturePadding", {12});
    set("iLightAppearance", {1});
    set("iTintBody", {0.5f, 1, 1});
    set("iBodyLiftExcludedScale", {1, 1});
    set("iRimLighting", {0.15f, 0.9f, 0.35f, 0.6f});
    set("iSoftFold", {1, 0.4f, 18, 0.35f});
    set("iContinuousCorners", {1});
    return bytes;
}

gfx::Ref<gfx::Image> backdrop() {
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t(x * 255 / kWidth), p[1] = uint8_t(y * 255 / kHeight), p[2] = ((x / 40 + y / 40) % 2) * 200;
            p[3] = 255;
        }
    return gfx::Image::makeFromRGBA(kWidth, kHeight, std::move(px));
}

void BM_GlassBodyDock(benchmark::State& state) {
    const bool glass = state.range(0) != 0;
    raster::RasterDevice device(int(state.range(1)));
    const uint32_t surface = device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
    DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
    auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 7);
    if (!made.effect) {
        state.SkipWithError(made.error.c_str());
        return;
    }
    auto image = backdrop();
    auto shaderOfBackdrop = gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                   gfx::SamplingOptions::linear());
    gfx::Paint paint;
    if (glass) {
        paint.setShader(made.effect->makeShader(uniforms(made.effect->descriptor()),
                                                {shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop, shaderOfBackdrop},
                                                nullptr, nullptr));
    } else {
        const gfx::Matrix toLocal = gfx::Matrix::concat(gfx::Matrix::scale(1.f / kScale, 1.f / kScale),
                                                        gfx::Matrix::translate(-kDockX * kScale, -kDockY * kScale));
        paint.setShader(gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                               gfx::SamplingOptions::linear(), &toLocal));
    }
    for (auto _ : state) {
        canvas.save();
        canvas.scale(kScale, kScale);
        canvas.translate(kDockX, kDockY);
        canvas.drawRect(gfx::Rect::makeWH(kDockW, kDockH), paint);
        canvas.restore();
        if (!canvas.flush()) state.SkipWithError("flush failed");
    }
    state.SetLabel(glass ? "glass body, 360 x 80 pt dock" : "backdrop image over the same rect (reference)");
}
BENCHMARK(BM_GlassBodyDock)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"glass", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
