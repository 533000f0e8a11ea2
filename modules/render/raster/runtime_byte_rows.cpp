// A runtime program's row in the source mode straight to 8-bit pixels where its kernel has
// such a form: no colours in floats between the program and the bytes.
#include "shading.h"

#include "pixel_rows.h"

#include <algorithm>

namespace tarvo::raster {

bool ShaderContext::runtimeBytesRow8888(int x, int y, int count, uint8_t* px, bool bgra) const {
    if (node_->kind != gfx::cmd::ShaderKind::kRuntime || inverse_.hasPerspective() || keepRange_ ||
        !node_->kernel->shaderBytesRow || !node_->kernel->shaderRow)
        return false;
    effects::Child children[4];
    bindChildren(children);
    const effects::Uniforms uniforms{node_->uniforms.data()};
    const effects::EffectKernel& kernel = *node_->kernel;
    // The points as runtimeOverRow8888 maps them, in chunks of its size, so a chunk the byte
    // form cannot take goes the same way as there.
    const gfx::Matrix& m = inverse_;
    const float py = float(y) + 0.5f;
    const float uy = m[1] * py, vy = m[4] * py;
    constexpr int kChunk = 1280;
    // Left unset: each call fills only the points it shades.
    union Points {
        Points() {}
        effects::float2 at[kChunk];
    } pointStore;
    effects::float2* points = pointStore.at;
    const float terms[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        mappedRowCentres(&points->x, x + start, n, terms, uy, vy);
        uint8_t* at = px + size_t(start) * 4;
        if (kernel.shaderBytesRow(points, n, uniforms, children, at, bgra)) continue;
        union Colors {
            Colors() {}
            effects::float4 at[kChunk];
        } colorStore;
        kernel.shaderRow(points, n, uniforms, children, colorStore.at);
        clampedColorsOverRow8888(at, &colorStore.at[0].r, n, bgra, true);
    }
    return true;
}

}  // namespace tarvo::raster
