/*
 * Decodes shader and colour-filter trees from a byte stream and evaluates them as premultiplied
 * float colours. The readers check ranges and finiteness as they go and hand back a tree only once
 * it is complete, so the evaluation code relies on those checks instead of repeating them.
 * ShaderContext::make then joins a shader tree to the inverse of its matrix, after which colours
 * are pulled by point, by list of points or by pixel row. The row and list paths repeat the
 * arithmetic of the single-point path in chunks or lanes, so a change to one usually has to be
 * made in the other too. Runtime programs reach their child shaders through bindChildren, which
 * picks the cheapest way to sample each child.
 */
#include "shading.h"

#include "blend.h"
#include "gradient_rows.h"

#include "lanes/lanes.h"

#include "gfx/effect_mixes.h"
#include "gfx/effect_programs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarvo::raster {

namespace {

using gfx::cmd::ColorFilterKind;
using gfx::cmd::ShaderKind;

// NaN and infinity both fail, and an empty range passes. The decoders run it over raw floats
// because later code turns mapped coordinates into integer texel indexes.
bool finite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Inlined into the per-pixel gradient and image paths.
[[gnu::always_inline]] inline PremulColor premul(const UnpremulColor& c) {
    // Colour is clamped before it is scaled by the clamped alpha, so no channel can end up above
    // alpha: (2, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
    float a = std::clamp(c.a, 0.f, 1.f);
    return {std::clamp(c.r, 0.f, 1.f) * a, std::clamp(c.g, 0.f, 1.f) * a, std::clamp(c.b, 0.f, 1.f) * a, a};
}

#include "sweep_turn.inc"

// A gradient's position t at a point of its space, for each kind but linear (geometry g as
// decoded); NaN where the gradient has no colour.
constexpr float kNoT = std::numeric_limits<float>::quiet_NaN();

// g holds centre x, centre y and radius: with centre (0, 0) and radius 10, the point (3, 4) gives
// 0.5. A zero radius divides by zero, and the callers paint the non-finite result as transparent.
[[gnu::always_inline]] inline float radialT(const float* g, float x, float y) {
    // std::hypot's float, as glibc computes it: the sum of squares in double, rounded once.
    const float dx = x - g[0], dy = y - g[1];
    return float(std::sqrt(double(dx) * dx + double(dy) * dy)) / g[2];
}

// g[2] and g[3] are the start and end angles in degrees. From 90 to 270, a point half a turn round
// gives (180 − 90) / 180 = 0.5. Equal angles give a non-finite t, which the callers paint as
// transparent.
[[gnu::always_inline]] inline float sweepT(const float* g, float x, float y) {
    return (turnOf(x - g[0], y - g[1]) * 360.f - g[2]) / (g[3] - g[2]);
}

inline float conicalT(const float* g, float x, float y) {
    // The largest t whose circle (centre c0 + t·(c1 − c0), radius r0 + t·(r1 − r0) ≥ 0)
    // passes through the point.
    float cdx = g[3] - g[0], cdy = g[4] - g[1], dr = g[5] - g[2];
    float pdx = x - g[0], pdy = y - g[1];
    // Setting the point's distance from the moving centre equal to the moving radius gives a·t² −
    // 2b·t + c = 0. The factor 2 is kept out of b, which is why the roots below are (b ± s) / a
    // with no 2 or 4 in them.
    double a = double(cdx) * cdx + double(cdy) * cdy - double(dr) * dr;
    double b = double(pdx) * cdx + double(pdy) * cdy + double(g[2]) * dr;
    double c = double(pdx) * pdx + double(pdy) * pdy - double(g[2]) * g[2];
    // The squared equation also has solutions with a negative radius, which belong to no circle,
    // so each root is tested before it is returned.
    auto radiusOk = [&](double tt) { return g[2] + tt * dr >= 0; };
    if (std::fabs(a) < 1e-9) {
        if (std::fabs(b) < 1e-12) return kNoT;
        double tt = c / (2 * b);
        if (!radiusOk(tt)) return kNoT;
        return float(tt);
    } else {
        double disc = b * b - a * c;
        if (disc < 0) return kNoT;
        double s = std::sqrt(disc);
        double t1 = (b + s) / a, t2 = (b - s) / a;
        // a is negative when one circle lies inside the other, and then t1 is the smaller root.
        // For circles centred on the origin growing from radius 0 to 10, the point (5, 0) has a =
        // −100, t1 = −0.5 and t2 = 0.5, and 0.5 is the answer.
        double hi = std::max(t1, t2), lo = std::min(t1, t2);
        if (radiusOk(hi)) return float(hi);
        if (radiusOk(lo)) return float(lo);
        return kNoT;
    }
}


// Does not look at r.ok(), so each caller tests that after its following reads. *tile is written
// only for a value in range.
bool readTile(gfx::ByteReader& r, Tile* tile) {
    uint32_t v = r.u32();
    if (v > 3) return false;
    *tile = Tile(v);
    return true;
}

// t is not clamped, so a weight outside 0…1 extrapolates. The lerp colour filter accepts such
// weights and clamps the result afterwards.
PremulColor lerp(const PremulColor& a, const PremulColor& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The cubic filter with coefficients B and C at distance x.
float cubicWeight(float x, float B, float C) {
    // The kernel is even and zero from distance 2 outwards, so four taps per axis cover it. With B
    // = 0 and C = 0.5 the weight is 6 / 6 = 1 at distance 0 and (−3 + 15 − 24 + 12) / 6 = 0 at
    // distance 1.
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

}  // namespace

namespace {

// The inlined body behind tileUnit and both gradient paths, which rule out a non-finite t before
// they get here.
[[gnu::always_inline]] inline std::optional<float> tiledUnit(float t, Tile tile) {
    switch (tile) {
        case Tile::kClamp: return std::clamp(t, 0.f, 1.f);
        // −0.25 wraps to 0.75. Each whole number wraps to 0, so t = 1 shows the start of the ramp
        // rather than its end.
        case Tile::kRepeat: return t - std::floor(t);
        case Tile::kMirror: {
            // m is the place within a period of 2 and its second half runs backwards: 1.25 gives
            // 0.75, and −0.25 gives m = 1.75 and so 0.25.
            float m = t - 2 * std::floor(t / 2);
            return m > 1 ? 2 - m : m;
        }
        case Tile::kDecal:
            // Both ends count as inside. Outside them there is no value, which the gradient code
            // paints as transparent.
            if (t < 0 || t > 1) return std::nullopt;
            return t;
    }
    return std::nullopt;
}

}  // namespace

std::optional<float> tileUnit(float t, Tile tile) { return tiledUnit(t, tile); }

// The integer counterpart of tiledUnit, for texel indexes. n must be at least 1, since the repeat
// and mirror cases take a remainder by it. A result of −1 means no texel, which imageSample reads
// as transparent.
int tileTexel(int i, int n, Tile tile) {
    switch (tile) {
        case Tile::kClamp: return std::clamp(i, 0, n - 1);
        // The remainder in C++ takes the sign of i, so n is added and the remainder taken again:
        // for n = 4, i = −1 gives −1, then 3.
        case Tile::kRepeat: return ((i % n) + n) % n;
        case Tile::kMirror: {
            // The period is 2n and the edge texel appears twice in a row: for n = 4, i = 4 gives m
            // = 4 and texel 3, while i = −1 gives m = 7 and texel 0.
            int m = ((i % (2 * n)) + 2 * n) % (2 * n);
            return m < n ? m : 2 * n - 1 - m;
        }
        case Tile::kDecal: return i < 0 || i >= n ? -1 : i;
    }
    return -1;
}

// blender chooses which entry point the program must have. On a truncated stream this returns
// false and leaves *error alone, so the caller has to supply the message. *uniforms and *kernel
// are written only when everything has passed.
bool readEffectBlock(gfx::ByteReader& r, bool blender, const effects::EffectKernel** kernel,
                     std::vector<uint8_t>* uniforms, std::string* error) {
    uint32_t id = r.u32(), size = r.u32();
    if (!r.ok()) return false;
    const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(id);
    const effects::EffectKernel* k = effects::findEffectKernel(id);
    if (!d || !k || (blender ? !k->blender : !k->shader)) {
        *error = "unknown effect program " + std::to_string(id);
        return false;
    }
    // The kernel is later given a bare pointer to the uniforms with no length, so a block of any
    // other size has to be refused here.
    if (size != gfx::uniformBlockSize(*d)) {
        *error = "uniform block of " + std::to_string(size) + " bytes; " + d->name + " takes " +
                 std::to_string(gfx::uniformBlockSize(*d));
        return false;
    }
    // Blocks are padded to whole four-byte words in the stream: a size of 10 consumes 12 bytes, of
    // which the first 10 are kept. Skipping the padding would misalign the reads that follow.
    const uint8_t* bytes = r.bytes((size_t(size) + 3) / 4 * 4);
    if (!r.ok()) return false;
    uniforms->assign(bytes, bytes + size);
    *kernel = k;
    return true;
}

namespace {

// A runtime program's children: their count, which must be the program's, then each shader.
bool readChildren(gfx::ByteReader& r, const ShaderImageLookup& images, uint32_t program,
                  std::vector<std::shared_ptr<const ShaderNode>>* out, const char* what, std::string* error,
                  int depth) {
    // Both callers resolve the program before they call, and the descriptor is used on the
    // strength of that.
    const uint32_t children = r.u32();
    const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(program);
    if (!r.ok() || children != d->children.size()) {
        *error = std::string(what) + " has the wrong number of children";
        return false;
    }
    for (uint32_t i = 0; i < children; ++i) {
        std::shared_ptr<const ShaderNode> child;
        // Children count against the same depth limit as their parent. For a colour filter's
        // shaders, counting goes on from the depth of the filter itself.
        if (!readShader(r, images, &child, error, depth + 1)) return false;
        out->push_back(std::move(child));
    }
    return true;
}

}  // namespace

bool readShader(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ShaderNode>* out,
                std::string* error, int depth) {
    // Limits the recursion here and with it the recursion in ShaderContext::make and sample, which
    // walk the same tree.
    if (depth >= int(gfx::cmd::kMaxEffectDepth)) {
        *error = "shaders nest too deeply";
        return false;
    }
    // The node is filled in privately and moved to *out only at the end, so a failed read leaves
    // *out as it was.
    auto node = std::make_shared<ShaderNode>();
    uint32_t kind = r.u32(), hasLocal = r.u32();
    // The range check comes before the cast to ShaderKind. The switch below sends each kind
    // without a case of its own to the gradient branch, so a new kind needs its own case there.
    if (!r.ok() || kind < uint32_t(ShaderKind::kColor) || kind > gfx::cmd::kLastShaderKind || hasLocal > 1) {
        *error = "paint has an unknown shader";
        return false;
    }
    node->kind = ShaderKind(kind);
    if (hasLocal) {
        float m[9];
        r.floats(m, 9);
        if (!r.ok() || !finite(m, 9)) {
            *error = "shader local matrix is not finite";
            return false;
        }
        // Whether the matrix can be inverted is not decided here. That depends on the matrix it is
        // combined with, so ShaderContext::make finds out.
        node->local = gfx::Matrix::makeAll(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    }
    switch (node->kind) {
        case ShaderKind::kColor: {
            float c[4];
            r.floats(c, 4);
            if (!r.ok() || !finite(c, 4)) {
                *error = "shader colour is not finite";
                return false;
            }
            // Premultiplied and clamped once here, so sampling can return the colour as it stands.
            // Gradient stops are kept unpremultiplied instead, because they are interpolated
            // first.
            node->color = premul({c[0], c[1], c[2], c[3]});
            break;
        }
        case ShaderKind::kRuntime: {
            if (!readEffectBlock(r, false, &node->kernel, &node->uniforms, error)) {
                // readEffectBlock reports truncation without a message, and an empty *error is how
                // that case is told apart.
                if (error->empty()) *error = "runtime shader is truncated";
                return false;
            }
            if (!readChildren(r, images, node->kernel->id, &node->children, "runtime shader", error, depth))
                return false;
            break;
        }
        case ShaderKind::kBlend: {
            const uint32_t mode = r.u32();
            if (!r.ok() || mode >= uint32_t(gfx::kBlendModeCount)) {
                *error = "blend shader has an unknown mode";
                return false;
            }
            node->mode = gfx::BlendMode(mode);
            // Order matters: child 0 is the destination of the blend and child 1 the source, as
            // sample() passes them.
            for (int i = 0; i < 2; ++i) {
                std::shared_ptr<const ShaderNode> child;
                if (!readShader(r, images, &child, error, depth + 1)) return false;
                node->children.push_back(std::move(child));
            }
            break;
        }
        case ShaderKind::kNoise: {
            const uint32_t type = r.u32();
            NoiseParams& n = node->noise;
            n.frequencyX = r.f32();
            n.frequencyY = r.f32();
            const uint32_t octaves = r.u32();
            n.seed = r.f32();
            const uint32_t tileW = r.u32(), tileH = r.u32();
            // Writing !(x >= 0) rejects NaN along with negative values, while infinities need the
            // separate tests. The tile limits keep the conversions to int below from overflowing.
            if (!r.ok() || type > 1 || octaves > gfx::cmd::kMaxNoiseOctaves || !(n.frequencyX >= 0) ||
                !(n.frequencyY >= 0) || !std::isfinite(n.frequencyX) || !std::isfinite(n.frequencyY) ||
                !std::isfinite(n.seed) || tileW > uint32_t(INT32_MAX) || tileH > uint32_t(INT32_MAX)) {
                *error = "noise shader is malformed";
                return false;
            }
            n.turbulence = type == 1;
            n.octaves = int(octaves);
            n.tileWidth = int(tileW);
            n.tileHeight = int(tileH);
            break;
        }
        case ShaderKind::kImage: {
            uint32_t handle = r.u32();
            Tile tx, ty;
            // Read as two calls in stream order, x first, since the two axes can tile differently.
            if (!readTile(r, &tx) || !readTile(r, &ty)) {
                *error = "image shader has an unknown tile mode";
                return false;
            }
            uint32_t filter = r.u32(), mipmap = r.u32(), cubic = r.u32();
            // B and C are present in the stream even when cubic is 0, so they must be read and
            // checked either way.
            float B = r.f32(), C = r.f32();
            if (!r.ok() || filter > 1 || mipmap > 2 || cubic > 1 || !std::isfinite(B) || !std::isfinite(C)) {
                *error = "image shader has bad sampling";
                return false;
            }
            // An empty lookup and an unknown handle end in the same error, so each decoded image
            // node has an image and the sampling code can use it without a null test.
            node->image = images ? images(handle) : nullptr;
            if (!node->image) {
                *error = "image shader names unknown image handle " + std::to_string(handle);
                return false;
            }
            node->tile = tx;
            node->tileY = ty;
            node->sampling = {gfx::FilterMode(filter), gfx::MipmapMode(mipmap), cubic == 1, B, C};
            break;
        }
        default: {
            if (!readTile(r, &node->tile)) {
                *error = "gradient has an unknown tile mode";
                return false;
            }
            uint32_t n = r.u32();
            // Two stops are the least the interpolation can work with, as it reads a stop and the
            // one before it. The upper limit is tested before the resize, so a bad count cannot
            // ask for a huge allocation.
            if (!r.ok() || n < 2 || n > gfx::cmd::kMaxGradientStops) {
                *error = "gradient has a bad stop count";
                return false;
            }
            node->stops.resize(n);
            node->positions.resize(n);
            // The values are stored unchecked here. One test after the geometry has been read
            // covers stops, positions and geometry together.
            for (auto& s : node->stops) {
                float c[4];
                r.floats(c, 4);
                s = {c[0], c[1], c[2], c[3]};
            }
            r.floats(node->positions.data(), n);
            // Linear takes two end points, radial a centre and a radius, sweep a centre and two
            // angles, and the remaining kind two circles of x, y and radius.
            size_t g = node->kind == ShaderKind::kLinear ? 4 : node->kind == ShaderKind::kRadial ? 3
                       : node->kind == ShaderKind::kSweep ? 4 : 6;
            r.floats(node->geometry, g);
            // The stops are scanned as one flat run of n · 4 floats, which depends on
            // UnpremulColor being exactly four packed floats.
            if (!r.ok() || !finite(node->positions.data(), n) || !finite(node->geometry, g) ||
                !finite(reinterpret_cast<const float*>(node->stops.data()), n * 4)) {
                *error = "gradient values are not finite";
                return false;
            }
            // The search in gradientColor needs sorted positions. Equal neighbours are allowed and
            // make a hard edge, and the first and last need not be 0 and 1.
            for (size_t i = 0; i < n; ++i)
                if (node->positions[i] < 0 || node->positions[i] > 1 || (i && node->positions[i] < node->positions[i - 1])) {
                    *error = "gradient positions are not increasing in 0…1";
                    return false;
                }
            break;
        }
    }
    *out = std::move(node);
    return true;
}

// Follows the pattern of readShader: a depth limit, a private node, and *out written only on
// success.
bool readColorFilter(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ColorFilterNode>* out,
                     std::string* error, int depth) {
    if (depth >= int(gfx::cmd::kMaxEffectDepth)) {
        *error = "colour filters nest too deeply";
        return false;
    }
    auto node = std::make_shared<ColorFilterNode>();
    uint32_t kind = r.u32();
    if (!r.ok() || kind < uint32_t(ColorFilterKind::kMatrix) || kind > gfx::cmd::kLastColorFilterKind) {
        *error = "paint has an unknown colour filter";
        return false;
    }
    node->kind = ColorFilterKind(kind);
    switch (node->kind) {
        case ColorFilterKind::kMatrix:
            r.floats(node->matrix, 20);
            if (!r.ok() || !finite(node->matrix, 20)) {
                *error = "colour matrix is not finite";
                return false;
            }
            break;
        case ColorFilterKind::kBlend: {
            float c[4];
            r.floats(c, 4);
            uint32_t mode = r.u32();
            if (!r.ok() || !finite(c, 4) || mode >= uint32_t(gfx::kBlendModeCount)) {
                *error = "blend colour filter is malformed";
                return false;
            }
            // The filter's colour is constant, so it is premultiplied once here and not for each
            // pixel.
            node->color = premul({c[0], c[1], c[2], c[3]});
            node->mode = gfx::BlendMode(mode);
            break;
        }
        // The outer filter comes first in the stream although the inner one is applied first.
        // Swapping these two reads would reverse the composition.
        case ColorFilterKind::kCompose:
            if (!readColorFilter(r, images, &node->outer, error, depth + 1) ||
                !readColorFilter(r, images, &node->inner, error, depth + 1))
                return false;
            break;
        case ColorFilterKind::kLerp: {
            node->weight = r.f32();
            if (!r.ok() || !std::isfinite(node->weight)) {
                *error = "lerp colour filter is malformed";
                return false;
            }
            // Each side has a flag in front of it. A side that is absent stays null, which
            // applyColorFilter takes as the unchanged input colour.
            for (auto* f : {&node->outer, &node->inner}) {
                const uint32_t present = r.u32();
                if (!r.ok() || present > 1) {
                    *error = "lerp colour filter is malformed";
                    return false;
                }
                if (present && !readColorFilter(r, images, f, error, depth + 1)) return false;
            }
            break;
        }
        case ColorFilterKind::kSRGBToLinear:
        case ColorFilterKind::kLinearToSRGB: break;
        case ColorFilterKind::kRuntime: {
            const uint32_t id = r.u32(), size = r.u32();
            const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(id);
            const effects::EffectKernel* k = effects::findEffectKernel(id);
            // readEffectBlock tests only for shader and blender entry points, so the same steps
            // are repeated here with the test for colorFilter.
            if (!r.ok() || !d || !k || !k->colorFilter || size != gfx::uniformBlockSize(*d)) {
                *error = "runtime colour filter is malformed";
                return false;
            }
            const uint8_t* bytes = r.bytes((size_t(size) + 3) / 4 * 4);
            if (!r.ok()) {
                *error = "runtime colour filter is malformed";
                return false;
            }
            node->uniforms.assign(bytes, bytes + size);
            node->kernel = k;
            if (!readChildren(r, images, id, &node->children, "runtime colour filter", error, depth)) return false;
            // The contexts can be made while decoding because they do not depend on where the
            // paint is drawn. They are built from the nodes in node->children, so the two lists
            // belong together and keep the same order.
            for (const auto& child : node->children) {
                // Sampled at points of the child's own space, so the map is the identity.
                auto context = ShaderContext::make(*child, gfx::Matrix());
                if (!context) {
                    *error = "runtime colour filter has a child that cannot be placed";
                    return false;
                }
                node->childContexts.push_back(std::move(*context));
            }
            break;
        }
    }
    *out = std::move(node);
    return true;
}

// Expects t already tiled and finite. gradientRow computes the same ramp in its own loops and has
// to agree with this.
PremulColor gradientColor(const ShaderNode& g, float t) {
    const auto& p = g.positions;
    // Positions may start after 0 or end before 1, so the end colours fill whatever lies outside
    // them. These two exits also guarantee a stop on each side of t below.
    if (t <= p.front()) return premul(g.stops.front());
    if (t >= p.back()) return premul(g.stops.back());
    // Finds the first stop strictly above t, so at a hard edge the later stop wins: with positions
    // 0, 0.5, 0.5, 1 and t = 0.5, i is 3 and the colour starts from stop 2.
    size_t i = size_t(std::upper_bound(p.begin(), p.end(), t) - p.begin());
    float span = p[i] - p[i - 1];
    float k = span > 0 ? (t - p[i - 1]) / span : 1.f;
    const UnpremulColor &a = g.stops[i - 1], &b = g.stops[i];
    // Mixing happens before premultiplying. Halfway from opaque red to blue with alpha 0 is (0.5,
    // 0, 0.5, 0.5), which becomes (0.25, 0, 0.25, 0.5).
    return premul({a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k, a.a + (b.a - a.a) * k});
}

std::optional<ShaderContext> ShaderContext::make(const ShaderNode& node, const gfx::Matrix& ctm,
                                                 const PremulColor& paint, bool keepRange) {
    // The inverse takes device points back into the shader's own space. Without one there is
    // nowhere to sample, so the result is empty, even for a kind such as a solid colour that does
    // not use the map.
    auto inverse = gfx::Matrix::concat(ctm, node.local).invert();
    if (!inverse) return std::nullopt;
    ShaderContext context(node, *inverse, paint, keepRange);
    context.taps_ = ImageTaps::make(node, *inverse, paint);
    const gfx::Matrix total = gfx::Matrix::concat(ctm, node.local);
    // Noise is given the forward matrix and is asked for device pixels, so sample() must not apply
    // the inverse for it.
    if (node.kind == ShaderKind::kNoise) context.noise_ = std::make_shared<NoisePainter>(node.noise, total);
    for (const auto& child : node.children) {
        // A program's children are sampled at points of its own space; a blend's where it is.
        auto c = make(*child, node.kind == ShaderKind::kBlend ? total : gfx::Matrix(), paint, keepRange);
        // One child that cannot be placed fails the whole tree, so a finished context has a child
        // context for each child node.
        if (!c) return std::nullopt;
        context.children_.push_back(std::move(*c));
    }
    return context;
}

namespace {

// A child that is one row of texels sampled linearly and clamped, in the program's own space
// (a ramp): imageSample() there reduces to a mix of two texels of the row (both of its rows
// are the one row, and mixing a texel with itself gives it back), so the program reads it
// without the map and the tiling of the general sample.
bool isClampedRamp(const ShaderNode& n, const gfx::Matrix& inverse) {
    if (n.kind != ShaderKind::kImage || !n.image || !n.image->rgba() || n.image->alphaOnly() || n.sampling.useCubic ||
        n.sampling.filter != gfx::FilterMode::kLinear || n.tile != Tile::kClamp || n.tileY != Tile::kClamp)
        return false;
    // The identity test is needed because rampSamples takes the program's points as texel
    // coordinates directly.
    const RasterImage::Level l = n.image->level(0);
    return l.height == 1 && l.width > 0 && inverse.isIdentity();
}

}  // namespace

namespace {

// A clamped ramp's linear samples along x at count points (y plays no part).
[[gnu::always_inline]] inline void rampSamples(const RasterImage& image, const effects::float2* points, int count,
                                               effects::float4* out) {
    // Relies on isClampedRamp having held: the width is at least 1, four-channel texels exist and
    // there is a single row.
    const int w = image.width();
    const uint8_t* rgba = image.rgba();
    for (int i = 0; i < count; ++i) {
        // Beyond [-1, w] both texels clamp to the same end texel, which the mix gives back
        // whatever its weight: held there, the whole part stays in range (NaN takes the first
        // texel).
        float fx = points[i].x - 0.5f;
        if (!(fx >= -1)) fx = -1;
        if (fx > float(w)) fx = float(w);
        // The conversion truncates towards zero, so negative values need the step down: x = 0.25
        // gives fx = −0.25, x0 = 0 and then −1, with kx = 0.75. A plain cast would leave kx
        // negative.
        int x0 = int(fx);
        if (float(x0) > fx) --x0;  // floor
        const float kx = fx - float(x0);
        // The two texels' four channels at once: lerp()'s a + (b − a)·t, channel by channel.
        lanes::F32x4 a, b;
        lanes::bytesToUnitPair(rgba + size_t(std::clamp(x0, 0, w - 1)) * 4,
                               rgba + size_t(std::clamp(x0 + 1, 0, w - 1)) * 4, &a, &b);
        const lanes::F32x4 v = a + (b - a) * kx;
        out[i] = {v[0], v[1], v[2], v[3]};
    }
}

}  // namespace

// children must have room for four entries, and contexts past the fourth are not bound. The first
// and last routes store pointers to elements of contexts, so the vector has to stay alive and must
// not grow while the children are in use.
void ShaderContext::bindChildren(const std::vector<ShaderContext>& contexts, effects::Child* children) {
    const size_t n = std::min<size_t>(contexts.size(), 4);
    for (size_t i = 0; i < n; ++i) {
        // The first route that fits wins, and each leaves the loop step with continue. The ramp
        // test is the narrowest, so it goes before the general image taps.
        if (isClampedRamp(*contexts[i].node_, contexts[i].inverse_)) {
            children[i] = {&contexts[i],
                           [](const void* c, effects::float2 p) {
                               effects::float4 v;
                               rampSamples(*static_cast<const ShaderContext*>(c)->node_->image, &p, 1, &v);
                               return v;
                           }};
            // Runs the same function as the single-point call, so a program gets equal values
            // whichever entry it uses.
            children[i].row = [](const void* c, const effects::float2* points, int count, effects::float4* out) {
                rampSamples(*static_cast<const ShaderContext*>(c)->node_->image, points, count, out);
            };
            continue;
        }
        if (contexts[i].taps_) {
            // An image child: its taps directly, without the generic shader's dispatch.
            children[i] = contexts[i].taps_->child();
            continue;
        }
        // The general route goes through sample(), so the child's own inverse is applied to the
        // program's point there.
        children[i] = {&contexts[i], [](const void* c, effects::float2 p) {
                           PremulColor v = static_cast<const ShaderContext*>(c)->sample(p.x, p.y);
                           return effects::float4{v.r, v.g, v.b, v.a};
                       }};
    }
}

// Tells whether samplePoints will run the program over batches. This condition has to stay the
// exact opposite of the test that opens samplePoints.
bool ShaderContext::programOverPoints() const {
    return node_->kind == ShaderKind::kRuntime && !inverse_.hasPerspective();
}

void ShaderContext::samplePoints(const float* xs, const float* ys, int count, PremulColor* out) const {
    // Only a program without perspective gains from batching here. Everything else gives the same
    // answer as sample(), one point at a time.
    if (node_->kind != ShaderKind::kRuntime || inverse_.hasPerspective()) {
        for (int i = 0; i < count; ++i) out[i] = sample(xs[i], ys[i]);
        return;
    }
    effects::Child children[4];
    bindChildren(children);
    const effects::Uniforms uniforms{node_->uniforms.data()};
    const effects::EffectKernel& kernel = *node_->kernel;
    const bool identity = inverse_.isIdentity();
    // Fixes the size of the stack buffers whatever the count: 600 points run as 256, 256 and 88.
    constexpr int kChunk = 256;
    // Left unset: each call fills only the points it shades, and a ring's runs are short.
    union Points {
        Points() {}
        effects::float2 at[kChunk];
    } pointStore;
    union Colors {
        Colors() {}
        effects::float4 at[kChunk];
    } colorStore;
    effects::float2* points = pointStore.at;
    effects::float4* colors = colorStore.at;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        for (int i = 0; i < n; ++i) {
            const float x = xs[start + i], y = ys[start + i];
            // Under the identity map a finite point can be copied. A non-finite one still goes
            // through mapXY, where infinity times a zero coefficient becomes NaN, so the program
            // sees the same point as it would from sample().
            if (identity && std::isfinite(x) && std::isfinite(y)) {
                points[i] = {x, y};
            } else {
                const gfx::Point p = inverse_.mapXY(x, y);
                points[i] = {p.x, p.y};
            }
        }
        // The row entry is optional, while the single-point entry is there for each decoded
        // runtime shader, because readEffectBlock insists on it.
        if (kernel.shaderRow) {
            kernel.shaderRow(points, n, uniforms, children, colors);
        } else {
            for (int i = 0; i < n; ++i) colors[i] = kernel.shader(points[i], uniforms, children);
        }
        runtimeResults(colors, n, out + start);
    }
}

// runtimeResult over count colours: std::clamp(v, 0, hi) is max(0, min(hi, v)) in lanes (NaN
// and signed zeros alike), so each colour's four channels clamp at once without branches.
void ShaderContext::runtimeResults(const effects::float4* colors, int count, PremulColor* out) const {
    // With keepRange_ set the program's values pass through unclamped, so the lanes below do not
    // apply.
    if (keepRange_) {
        for (int i = 0; i < count; ++i) out[i] = runtimeResult(colors[i]);
        return;
    }
    const lanes::F32x4 zero{}, one = lanes::splat<lanes::F32x4>(1.f);
    for (int i = 0; i < count; ++i) {
        const lanes::F32x4 v = lanes::load<lanes::F32x4>(&colors[i]);
        // The clamped alpha is copied to all four lanes and serves as the upper limit for each,
        // alpha included: (0.9, 0.2, −0.1, 0.5) becomes (0.5, 0.2, 0, 0.5).
        const lanes::F32x4 a = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(v[3])));
        lanes::store(&out[i], lanes::max(zero, lanes::min(a, v)));
    }
}

// The scalar form of the clamp in runtimeResults. The two must give equal results, or rows and
// single points would differ.
[[gnu::always_inline]] inline PremulColor ShaderContext::runtimeResult(const effects::float4& out) const {
    if (keepRange_) return {out.r, out.g, out.b, out.a};
    float a = std::clamp(out.a, 0.f, 1.f);
    return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
}

// Takes a point already in the program's space. It binds the children again on each call, which
// the row and list paths do once for the whole run.
PremulColor ShaderContext::runtimeAt(float x, float y) const {
    effects::Child children[4];
    bindChildren(children);
    return runtimeResult(node_->kernel->shader({x, y}, {node_->uniforms.data()}, children));
}

// Needs a map without perspective, since only the first six matrix entries are used and nothing is
// divided. sampleRow sends perspective elsewhere before it calls this.
void ShaderContext::runtimeRow(int x, int y, int count, PremulColor* out) const {
    effects::Child children[4];
    bindChildren(children);
    const effects::Uniforms uniforms{node_->uniforms.data()};
    const effects::EffectKernel& kernel = *node_->kernel;
    // The map written out as Matrix::mapXY computes it, so each point equals at()'s.
    const gfx::Matrix& m = inverse_;
    // Pixels are sampled at their centres, hence the half. The terms that depend on y stay the
    // same along the row and are computed once.
    const float py = float(y) + 0.5f;
    const float uy = m[1] * py, vy = m[4] * py;
    constexpr int kChunk = 256;
    // Left unset: each call fills only the points it shades, and a ring's runs are short.
    union Points {
        Points() {}
        effects::float2 at[kChunk];
    } pointStore;
    union Colors {
        Colors() {}
        effects::float4 at[kChunk];
    } colorStore;
    effects::float2* points = pointStore.at;
    effects::float4* colors = colorStore.at;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        for (int i = 0; i < n; ++i) {
            // The pixel index is summed as an integer before it becomes a float, so no rounding
            // error builds up along the row or at a chunk boundary.
            const float px = float(x + start + i) + 0.5f;
            points[i] = {m[0] * px + uy + m[2], m[3] * px + vy + m[5]};
        }
        if (kernel.shaderRow) {
            kernel.shaderRow(points, n, uniforms, children, colors);
        } else {
            for (int i = 0; i < n; ++i) colors[i] = kernel.shader(points[i], uniforms, children);
        }
        runtimeResults(colors, n, out + start);
    }
}

// Takes a device point. Solid colours, blends and noise return before the inverse map because none
// of them uses it at this level.
PremulColor ShaderContext::sample(float x, float y) const {
    if (node_->kind == ShaderKind::kColor) return node_->color;
    if (node_->kind == ShaderKind::kBlend) {
        // Child 1 is the source and child 0 the destination. Both get the device point unchanged,
        // because make() already worked this node's matrix into theirs.
        const PremulColor out = blend(node_->mode, children_[1].sample(x, y), children_[0].sample(x, y));
        const float a = std::clamp(out.a, 0.f, 1.f);
        return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
    }
    // floor and not a plain cast, so x = −0.5 falls in pixel −1 instead of sharing pixel 0 with
    // 0.5.
    if (node_->kind == ShaderKind::kNoise) return noise_->at(int(std::floor(x)), int(std::floor(y)));
    gfx::Point p = inverse_.mapXY(x, y);
    if (node_->kind == ShaderKind::kImage) return imageAt(p.x, p.y);
    if (node_->kind == ShaderKind::kRuntime) return runtimeAt(p.x, p.y);
    return gradientAt(p.x, p.y);
}

// The tests run from special to general, and the order matters: the paths after the perspective
// test leave out the perspective divide.
void ShaderContext::sampleRow(int x, int y, int count, PremulColor* out) const {
    const ShaderKind kind = node_->kind;
    if (kind == ShaderKind::kColor) {
        for (int i = 0; i < count; ++i) out[i] = node_->color;
        return;
    }
    // These go pixel by pixel through at(). Blends and noise do not use inverse_, and a
    // perspective map has no fixed step along the row.
    if (inverse_.hasPerspective() || kind == ShaderKind::kBlend || kind == ShaderKind::kNoise) {
        for (int i = 0; i < count; ++i) out[i] = at(x + i, y);
        return;
    }
    if (kind == ShaderKind::kRuntime) {
        runtimeRow(x, y, count, out);
        return;
    }
    if (taps_) {
        taps_->row(x, y, count, out);
        return;
    }
    // The map written out as Matrix::mapXY computes it (same operations in the same order),
    // so each point equals at()'s bit for bit; the row's share is computed once.
    const gfx::Matrix& m = inverse_;
    const float py = float(y) + 0.5f;
    const float uy = m[1] * py, vy = m[4] * py;
    if (kind == ShaderKind::kLinear || kind == ShaderKind::kRadial || kind == ShaderKind::kSweep ||
        kind == ShaderKind::kTwoPointConical) {
        gradientRow(x, uy, vy, count, out);
        return;
    }
    // What remains are images for which make() obtained no taps, sampled one pixel at a time.
    for (int i = 0; i < count; ++i) {
        const float px = float(x + i) + 0.5f;
        const float u = m[0] * px + uy + m[2], v = m[3] * px + vy + m[5];
        out[i] = kind == ShaderKind::kImage ? imageAt(u, v) : gradientAt(u, v);
    }
}

void ShaderContext::gradientRow(int x, float uy, float vy, int count, PremulColor* out) const {
    // gradientAt()'s t and gradientColor()'s ramp, in two passes over chunks of the row: the
    // positions along the gradient (every kind in lanes; the operations are gradientAt()'s,
    // in its order), then the colours.
    const gfx::Matrix& m = inverse_;
    const float* g = node_->geometry;
    const ShaderKind kind = node_->kind;
    // Only a linear gradient's geometry gives these a meaning, and the test on len2 below is made
    // only for that kind.
    const float dx = g[2] - g[0], dy = g[3] - g[1], len2 = dx * dx + dy * dy;
    const Tile tile = node_->tile;
    const auto& p = node_->positions;
    const size_t stops = p.size();
    // The two end colours are premultiplied once for the row, since a clamped gradient can spend
    // long runs on them.
    const PremulColor first = premul(node_->stops.front()), last = premul(node_->stops.back());
    GradientPositions positions;
    positions.kind = kind == ShaderKind::kRadial             ? GradientPositions::kRadial
                     : kind == ShaderKind::kSweep            ? GradientPositions::kSweep
                     : kind == ShaderKind::kTwoPointConical ? GradientPositions::kConical
                                                             : GradientPositions::kLinear;
    positions.geometry = g;
    for (int i = 0; i < 6; ++i) positions.m[i] = m[i];
    positions.uy = uy, positions.vy = vy;
    positions.dx = dx, positions.dy = dy, positions.len2 = len2;
    constexpr int kChunk = 256;
    float t[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        // A linear gradient whose end points coincide has len2 = 0 and would divide by it, so it
        // skips the kernel.
        if (kind != ShaderKind::kLinear || len2 > 0) {
            // The others in lanes: the same map and positions as gradientAt().
            gradientRowKernels().positions(positions, x + start, n, t);
        } else {
            // A gradient of no length shows its last colour.
            for (int i = 0; i < n; ++i) t[i] = 1.f;
        }
        PremulColor* o = out + start;
        if (tile == Tile::kClamp) {
            // Clamped ramps (the common kind) in float lanes: the same operations as below
            // (clamp, the stop walk, lerp of unpremultiplied stops, clamp, premultiply) on all
            // four channels at once.
            using lanes::F32x4;
            const auto channels = [](const UnpremulColor& c) { return F32x4{c.r, c.g, c.b, c.a}; };
            const float pFirst = p.front(), pLast = p.back();
            int i = 0;
            // For a short ramp the kernel does the whole chunk and returns n, so the loop below
            // has nothing left. A longer ramp leaves i at 0 and is done entirely by the loop.
            if (stops <= kLaneRampStops) i = clampedRampLanes(t, n, o);
            for (; i < n; ++i) {
                // Tested before the clamp, which would turn an infinite t into an end colour where
                // gradientAt gives transparent.
                if (!std::isfinite(t[i])) {
                    o[i] = {};
                    continue;
                }
                const float u = std::clamp(t[i], 0.f, 1.f);
                if (u <= pFirst) {
                    o[i] = first;
                } else if (u >= pLast) {
                    o[i] = last;
                } else {
                    // Finds the same stop as upper_bound in gradientColor, passing over equal
                    // positions so that the later stop of a hard edge wins.
                    size_t k = 1;
                    while (k + 1 < stops && p[k] <= u) ++k;
                    const float span = p[k] - p[k - 1];
                    const float w = span > 0 ? (u - p[k - 1]) / span : 1.f;
                    const F32x4 a = channels(node_->stops[k - 1]);
                    F32x4 c = a + (channels(node_->stops[k]) - a) * w;
                    // The clamps of premul() as lane selects. They must come before the
                    // multiplication by c[3], or an alpha outside 0…1 would scale the colour
                    // channels.
                    c = c < 0.f ? F32x4{} : c;
                    c = c > 1.f ? F32x4{} + 1.f : c;
                    o[i] = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
                }
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(t[i])) {
                o[i] = {};
                continue;
            }
            // Repeat, mirror and decal come through here. Only decal can return no value, which
            // leaves the pixel transparent.
            const std::optional<float> tiled = tiledUnit(t[i], tile);
            if (!tiled) {
                o[i] = {};
                continue;
            }
            const float u = *tiled;
            // Still needed after tiling, because stops need not span 0…1: with a first stop at
            // 0.2, u = 0.1 takes that stop's colour.
            if (u <= p.front()) {
                o[i] = first;
                continue;
            }
            if (u >= p.back()) {
                o[i] = last;
                continue;
            }
            size_t k = 1;
            while (k + 1 < stops && p[k] <= u) ++k;  // the first stop above u, as upper_bound finds it
            const float span = p[k] - p[k - 1];
            const float w = span > 0 ? (u - p[k - 1]) / span : 1.f;
            const UnpremulColor &a = node_->stops[k - 1], &b = node_->stops[k];
            o[i] = premul({a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w, a.a + (b.a - a.a) * w});
        }
    }
}

// The caller must have checked the stop count against kLaneRampStops, as the arrays of RampLanes
// have a fixed size. Returns the number of pixels done, which is all n of them.
int ShaderContext::clampedRampLanes(const float* t, int n, PremulColor* out) const {
    // The ramp laid out for the lane kernel: the clamp, the stop walk, the weight and each
    // pixel's lerp of unpremultiplied stops, clamp and premultiply run across the pixels.
    static_assert(kLaneRampStops <= size_t(RampLanes::kMaxStops));
    const auto& p = node_->positions;
    RampLanes ramp;
    ramp.stops = int(p.size());
    for (size_t j = 0; j < p.size(); ++j) ramp.position[j] = p[j];
    // Entry j describes the segment that ends at stop j, so entry 0 has no segment and is not
    // filled. With positions 0, 0.25 and 1, entry 2 starts at 0.25 and spans 0.75.
    for (size_t j = 1; j < p.size(); ++j) {
        const UnpremulColor &a = node_->stops[j - 1], &b = node_->stops[j];
        const float lower[4] = {a.r, a.g, a.b, a.a}, upper[4] = {b.r, b.g, b.b, b.a};
        for (int c = 0; c < 4; ++c) {
            ramp.lower[c][j] = lower[c];
            // The difference is stored once per segment, so a pixel only needs lower + step ·
            // weight, the same operations as in gradientColor.
            ramp.step[c][j] = upper[c] - lower[c];
        }
        ramp.from[j] = p[j - 1];
        ramp.span[j] = p[j] - p[j - 1];
    }
    const PremulColor first = premul(node_->stops.front()), last = premul(node_->stops.back());
    std::memcpy(ramp.first, &first, sizeof ramp.first);
    std::memcpy(ramp.last, &last, sizeof ramp.last);
    static_assert(sizeof(PremulColor) == 4 * sizeof(float));
    // Hands the output over as a flat run of floats, four to a pixel. The size assertion above is
    // what makes this and the two copies valid.
    gradientRowKernels().clampedRamp(ramp, t, n, &out[0].r);
    return n;
}

// Takes a point in the gradient's own space. This is the reference for gradientRow, which must
// produce the same t and the same colour.
PremulColor ShaderContext::gradientAt(float x, float y) const {
    const float* g = node_->geometry;
    float t = 0;
    switch (node_->kind) {
        case ShaderKind::kLinear: {
            // t is the point's projection on the line between the two ends: from (0, 0) to (10,
            // 0), the point (2.5, 7) gives 25 / 100 = 0.25.
            float dx = g[2] - g[0], dy = g[3] - g[1], len2 = dx * dx + dy * dy;
            // A gradient of no length shows its last colour.
            t = len2 > 0 ? ((x - g[0]) * dx + (y - g[1]) * dy) / len2 : 1.f;
            break;
        }
        case ShaderKind::kRadial: t = radialT(g, x, y); break;
        case ShaderKind::kSweep: t = sweepT(g, x, y); break;
        default: {
            t = conicalT(g, x, y);
            break;
        }
    }
    // Catches points that no circle passes through as well as divisions by a zero radius or angle
    // range, before tiling would do arithmetic on them.
    if (!std::isfinite(t)) return {};
    std::optional<float> tiled = tiledUnit(t, node_->tile);
    if (!tiled) return {};
    return gradientColor(*node_, *tiled);
}


PremulColor ShaderContext::imageAt(float u, float v) const {
    const PremulColor c = imageSample(u, v);
    if (!node_->image->alphaOnly()) return c;
    // An alpha-only image shades with the paint's colour at its alpha: the colour's own alpha
    // is applied with the paint's, after the shader.
    const PremulColor& p = paint_;
    // paint_ is premultiplied, so dividing by its alpha takes that alpha out again. Paint (0.25,
    // 0, 0, 0.5) under coverage 0.8 has k = 1.6 and gives (0.4, 0, 0, 0.8). A paint with zero
    // alpha has no colour to recover, so k is 0.
    const float k = p.a > 0 ? c.a / p.a : 0.f;
    return {p.r * k, p.g * k, p.b * k, c.a};
}

// u and v are in texels of level 0, the only level read here. Tiling is applied to each tap and
// not to u and v, so filtering works across the seams of a repeated image.
PremulColor ShaderContext::imageSample(float u, float v) const {
    const RasterImage& image = *node_->image;
    RasterImage::Level l = image.level(0);
    auto texel = [&](int ix, int iy) -> PremulColor {
        int tx = tileTexel(ix, l.width, node_->tile), ty = tileTexel(iy, l.height, node_->tileY);
        // Only decal tiling yields −1. Such taps still take part in the filter as transparent, so
        // a decal image fades out at its border.
        if (tx < 0 || ty < 0) return {};
        return image.texel(l, tx, ty);
    };
    const gfx::SamplingOptions& s = node_->sampling;
    if (s.useCubic) {
        float fx = u - 0.5f, fy = v - 0.5f;
        // Texel centres lie at half units, hence the shift. For u = 2, fx is 1.5 and x0 is 1, so
        // the taps 0 to 3 lie at distances 1.5, 0.5, 0.5 and 1.5.
        int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        PremulColor out;
        for (int j = -1; j <= 2; ++j) {
            float wy = cubicWeight(fy - float(y0 + j), s.cubicB, s.cubicC);
            for (int i = -1; i <= 2; ++i) {
                float w = wy * cubicWeight(fx - float(x0 + i), s.cubicB, s.cubicC);
                PremulColor t = texel(x0 + i, y0 + j);
                out = {out.r + t.r * w, out.g + t.g * w, out.b + t.b * w, out.a + t.a * w};
            }
        }
        // The cubic weights can be negative, so the sum can leave 0…1 or put a channel above
        // alpha. Alpha is clamped first and then limits the channels.
        float a = std::clamp(out.a, 0.f, 1.f);
        return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
    }
    // Texel k takes (k, k + 1]: exact edges round down, as the image sampler's do.
    if (s.filter == gfx::FilterMode::kNearest) return texel(int(std::ceil(u)) - 1, int(std::ceil(v)) - 1);
    // For u = 2.25, fx is 1.75, so the result takes a quarter of texel 1 and three quarters of
    // texel 2.
    float fx = u - 0.5f, fy = v - 0.5f;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float kx = fx - float(x0), ky = fy - float(y0);
    PremulColor top = lerp(texel(x0, y0), texel(x0 + 1, y0), kx);
    PremulColor bottom = lerp(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), kx);
    return lerp(top, bottom, ky);
}

PremulColor applyColorMatrix(const float m[20], const PremulColor& c) {
    float a = c.a;
    // The matrix works on unpremultiplied colour. At zero alpha the channels count as 0 instead of
    // dividing by it, and the fifth column can still make such a pixel visible.
    float r = a > 0 ? c.r / a : 0, g = a > 0 ? c.g / a : 0, b = a > 0 ? c.b / a : 0;
    float out[4];
    for (int row = 0; row < 4; ++row) {
        const float* k = m + row * 5;
        // Each row has four factors and an offset, and the offset is in the same 0…1 units as the
        // channels.
        out[row] = std::clamp(k[0] * r + k[1] * g + k[2] * b + k[3] * a + k[4], 0.f, 1.f);
    }
    // Multiplied by the new alpha and not the incoming one, since the matrix may have changed it.
    return {out[0] * out[3], out[1] * out[3], out[2] * out[3], out[3]};
}

namespace {

// A runtime filter's program on one colour, its children bound; clamped to premultiplied 0…1.
PremulColor runtimeFiltered(const ColorFilterNode& f, const effects::Child* children, const PremulColor& c) {
    // The program takes and returns premultiplied colour. Its output is not trusted to stay in
    // range, hence the clamps.
    const effects::float4 out = f.kernel->colorFilter({c.r, c.g, c.b, c.a}, {f.uniforms.data()}, children);
    const float a = std::clamp(out.a, 0.f, 1.f);
    return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
}

}  // namespace

namespace {
PremulColor clampedPremul(const PremulColor& c) {
    // Brings the result of an extrapolating lerp back to a valid premultiplied colour, with alpha
    // first because it limits the rest.
    const float a = std::clamp(c.a, 0.f, 1.f);
    return {std::clamp(c.r, 0.f, a), std::clamp(c.g, 0.f, a), std::clamp(c.b, 0.f, a), a};
}
}  // namespace

// Takes and returns premultiplied colour. applyColorFilterRow has shortcuts for some kinds, which
// have to keep matching the cases here.
PremulColor applyColorFilter(const ColorFilterNode& f, const PremulColor& c) {
    switch (f.kind) {
        case ColorFilterKind::kMatrix: return applyColorMatrix(f.matrix, c);
        case ColorFilterKind::kBlend: {
            // The filter's colour is the source and the incoming colour the destination, so
            // swapping the arguments would change the result of modes such as source-in.
            PremulColor out = blend(f.mode, f.color, c);
            float a = std::clamp(out.a, 0.f, 1.f);
            return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
        }
        case ColorFilterKind::kCompose: return applyColorFilter(*f.outer, applyColorFilter(*f.inner, c));
        case ColorFilterKind::kLerp: {
            // Both sides filter the original colour, not each other's output. Weight 0 gives the
            // outer result and weight 1 the inner one.
            const PremulColor a = f.outer ? applyColorFilter(*f.outer, c) : c;
            const PremulColor b = f.inner ? applyColorFilter(*f.inner, c) : c;
            return clampedPremul(lerp(a, b, f.weight));
        }
        case ColorFilterKind::kSRGBToLinear:
        case ColorFilterKind::kLinearToSRGB: {
            // Written so that a NaN alpha also returns transparent, and so that the division below
            // has a positive divisor.
            if (!(c.a > 0)) return {};
            const auto curve = f.kind == ColorFilterKind::kSRGBToLinear ? gfx::srgbToLinear : gfx::linearToSrgb;
            const float a = std::min(c.a, 1.f);
            // The curve is not linear, so it has to run on unpremultiplied values. The division
            // uses the incoming alpha, while the result is scaled by the alpha capped at 1.
            const auto channel = [&](float v) { return std::clamp(curve(v / c.a), 0.f, 1.f) * a; };
            return {channel(c.r), channel(c.g), channel(c.b), a};
        }
        case ColorFilterKind::kRuntime: {
            effects::Child children[4];
            ShaderContext::bindChildren(f.childContexts, children);
            return runtimeFiltered(f, children, c);
        }
    }
    return c;
}

// Filters the colours in place, with the same results as calling applyColorFilter on each.
void applyColorFilterRow(const ColorFilterNode& f, PremulColor* colors, int count) {
    if (f.kind == ColorFilterKind::kBlend && f.mode == gfx::BlendMode::kSrcIn) {
        // A tint (how shadow images are coloured): blend()'s source-in of the filter's
        // colour and the clamps above, written out so the row makes no call per pixel.
        const PremulColor& s = f.color;
        for (int i = 0; i < count; ++i) {
            // The destination's alpha is copied first, because the assignment below overwrites the
            // pixel it comes from.
            const float da = colors[i].a;
            const float a = std::clamp(s.a * da, 0.f, 1.f);
            colors[i] = {std::clamp(s.r * da, 0.f, a), std::clamp(s.g * da, 0.f, a), std::clamp(s.b * da, 0.f, a), a};
        }
        return;
    }
    if (f.kind == ColorFilterKind::kRuntime) {
        // The children are bound once for the row.
        effects::Child children[4];
        ShaderContext::bindChildren(f.childContexts, children);
        for (int i = 0; i < count; ++i) colors[i] = runtimeFiltered(f, children, colors[i]);
        return;
    }
    // A runtime filter nested in a compose or lerp comes this way too, and its children are then
    // bound again for each pixel.
    for (int i = 0; i < count; ++i) colors[i] = applyColorFilter(f, colors[i]);
}

const GradientRowKernels& gradientRowKernels(lanes::Target target) {
    return TARVO_LANES_PICK(target, kGradientRowKernels);
}

const GradientRowKernels& gradientRowKernels() {
    // The target is worked out on the first call and the table kept, as this is called for each
    // chunk of a gradient row. Initialisation of a local static is thread-safe in C++.
    static const GradientRowKernels& kernels = gradientRowKernels(lanes::bestTarget());
    return kernels;
}

}  // namespace tarvo::raster
