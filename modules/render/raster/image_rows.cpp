// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "image_rows.h"

#include "lanes/lanes.h"

#include <math.h>
#include <string.h>

namespace tarvo::raster::TARVO_LANES_NS {

namespace {

using lanes::F32;
using lanes::I32;
constexpr int kStep = lanes::kLanesOf<F32>;

// floor() lane by lane (exact for every float an int holds, as the scalar code needs).
[[gnu::always_inline]] inline F32 floorOf(F32 v) {
    const F32 truncated = lanes::convert<F32>(lanes::convert<I32>(v));
    return truncated - lanes::select(truncated > v, F32{} + 1.f, F32{});
}

[[gnu::always_inline]] inline I32 clampTo(I32 v, int lo, int hi) {
    return lanes::min(lanes::max(v, lanes::splat<I32>(lo)), lanes::splat<I32>(hi));
}

// kStep texels (one 32-bit RGBA word a lane) at the given byte offsets.
[[gnu::always_inline]] inline I32 texelsAt(const uint8_t* texels, I32 at) {
    int32_t words[kStep];
    for (int l = 0; l < kStep; ++l) memcpy(&words[l], texels + at[l], 4);
    return lanes::load<I32>(words);
}

// Channel ch of texel words as unit floats (RasterImage::texel()'s byte · 1/255).
[[gnu::always_inline]] inline F32 channelOf(I32 words, int ch) { return lanes::bytesToUnit((words >> (8 * ch)) & 255); }

[[gnu::always_inline]] inline void affineStep(const AffineLinearRow& im, F32 px, float py, float* out) {
    const float* m = im.m;
    // ImageSampler's map, in its order: u = m0·px + m1·py + m2.
    const float uy = m[1] * py, vy = m[4] * py;
    const F32 fx = m[0] * px + uy + m[2] - 0.5f, fy = m[3] * px + vy + m[5] - 0.5f;
    const F32 x0f = floorOf(fx), y0f = floorOf(fy);
    const F32 tx = fx - x0f, ty = fy - y0f;
    const I32 x0 = lanes::convert<I32>(x0f), y0 = lanes::convert<I32>(y0f);
    const I32 xa = clampTo(x0, im.left, im.right), xb = clampTo(x0 + 1, im.left, im.right);
    const I32 ya = clampTo(y0, im.top, im.bottom), yb = clampTo(y0 + 1, im.top, im.bottom);
    const I32 stride = lanes::splat<I32>(im.width);
    const I32 aa = texelsAt(im.texels, (ya * stride + xa) * 4), ba = texelsAt(im.texels, (ya * stride + xb) * 4);
    const I32 ab = texelsAt(im.texels, (yb * stride + xa) * 4), bb = texelsAt(im.texels, (yb * stride + xb) * 4);
    F32 c[4];
    for (int ch = 0; ch < 4; ++ch) {
        const F32 top = lanes::mix(channelOf(aa, ch), channelOf(ba, ch), tx);
        const F32 bottom = lanes::mix(channelOf(ab, ch), channelOf(bb, ch), tx);
        c[ch] = lanes::mix(top, bottom, ty);
    }
    lanes::storeChannels4(out, c[0], c[1], c[2], c[3]);
}

void affineLinear(const AffineLinearRow& image, int x, int y, int count, float* out) {
    const float py = float(y) + 0.5f;
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        // float(x + i + l) + 0.5f, as the one-pixel map takes each centre.
        I32 column = {};
        for (int l = 0; l < kStep; ++l) column[l] = x + i + l;
        affineStep(image, lanes::convert<F32>(column) + 0.5f, py, out + 4 * i);
    }
    if (i == count) return;
    I32 column = {};
    for (int l = 0; l < kStep; ++l) column[l] = x + i + (i + l < count ? l : 0);
    float colors[4 * kStep];
    affineStep(image, lanes::convert<F32>(column) + 0.5f, py, colors);
    memcpy(out + 4 * i, colors, sizeof(float) * 4 * size_t(count - i));
}

}  // namespace

extern const ImageRowKernels kImageRowKernels = {affineLinear};

}  // namespace tarvo::raster::TARVO_LANES_NS
