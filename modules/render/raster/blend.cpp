#include "blend.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

namespace {

using gfx::BlendMode;

float inv(float v) { return 1.f - v; }

// Separable modes: f(s, d, sa, da) per channel on premultiplied values; alpha is
// source-over's.
template <typename F>
PremulColor separable(const PremulColor& s, const PremulColor& d, F f) {
    return {f(s.r, d.r, s.a, d.a), f(s.g, d.g, s.a, d.a), f(s.b, d.b, s.a, d.a), s.a + d.a - s.a * d.a};
}

float hardLight(float s, float d, float sa, float da) {
    return s * inv(da) + d * inv(sa) + (2 * s <= sa ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s));
}

float colorDodge(float s, float d, float sa, float da) {
    if (d == 0) return s * inv(da);
    if (s == sa) return s + d * inv(sa);
    return sa * std::min(da, (d * sa) / (sa - s)) + s * inv(da) + d * inv(sa);
}

float colorBurn(float s, float d, float sa, float da) {
    if (d == da) return d + s * inv(da);
    if (s == 0) return d * inv(sa);
    return sa * (da - std::min(da, (da - d) * sa / s)) + s * inv(da) + d * inv(sa);
}

float softLight(float s, float d, float sa, float da) {
    float m = da > 0 ? d / da : 0;
    float s2 = 2 * s, m4 = 4 * m;
    float darkSrc = d * (sa + (s2 - sa) * (1 - m));
    float darkDst = (m4 * m4 + m4) * (m - 1) + 7 * m;
    float liteDst = std::sqrt(m) - m;
    float liteSrc = d * sa + da * (s2 - sa) * (4 * d <= da ? darkDst : liteDst);
    return s * inv(da) + d * inv(sa) + (s2 <= sa ? darkSrc : liteSrc);
}

struct RGB {
    float r, g, b;
};
float lum(RGB c) { return 0.30f * c.r + 0.59f * c.g + 0.11f * c.b; }
float sat(RGB c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

RGB setSat(RGB c, float s) {
    float mn = std::min({c.r, c.g, c.b}), mx = std::max({c.r, c.g, c.b}), range = mx - mn;
    auto scale = [&](float v) { return range == 0 ? 0.f : (v - mn) * s / range; };
    return {scale(c.r), scale(c.g), scale(c.b)};
}

RGB setLum(RGB c, float l) {
    float diff = l - lum(c);
    return {c.r + diff, c.g + diff, c.b + diff};
}

RGB clipColor(RGB c, float a) {
    float mn = std::min({c.r, c.g, c.b}), mx = std::max({c.r, c.g, c.b}), l = lum(c);
    auto clip = [&](float v) {
        if (mn < 0 && l - mn != 0) v = l + (v - l) * l / (l - mn);
        if (mx > a && mx - l != 0) v = l + (v - l) * (a - l) / (mx - l);
        return std::max(v, 0.f);
    };
    return {clip(c.r), clip(c.g), clip(c.b)};
}

PremulColor nonSeparable(const PremulColor& s, const PremulColor& d, RGB mixed) {
    return {s.r * inv(d.a) + d.r * inv(s.a) + mixed.r, s.g * inv(d.a) + d.g * inv(s.a) + mixed.g,
            s.b * inv(d.a) + d.b * inv(s.a) + mixed.b, s.a + d.a - s.a * d.a};
}

}  // namespace

PremulColor blend(BlendMode mode, const PremulColor& s, const PremulColor& d) {
    switch (mode) {
        case BlendMode::kClear: return {};
        case BlendMode::kSrc: return s;
        case BlendMode::kDst: return d;
        case BlendMode::kSrcOver:
            return {s.r + d.r * inv(s.a), s.g + d.g * inv(s.a), s.b + d.b * inv(s.a), s.a + d.a * inv(s.a)};
        case BlendMode::kDstOver:
            return {d.r + s.r * inv(d.a), d.g + s.g * inv(d.a), d.b + s.b * inv(d.a), d.a + s.a * inv(d.a)};
        case BlendMode::kSrcIn: return {s.r * d.a, s.g * d.a, s.b * d.a, s.a * d.a};
        case BlendMode::kDstIn: return {d.r * s.a, d.g * s.a, d.b * s.a, d.a * s.a};
        case BlendMode::kSrcOut: return {s.r * inv(d.a), s.g * inv(d.a), s.b * inv(d.a), s.a * inv(d.a)};
        case BlendMode::kDstOut: return {d.r * inv(s.a), d.g * inv(s.a), d.b * inv(s.a), d.a * inv(s.a)};
        case BlendMode::kSrcATop:
            return {s.r * d.a + d.r * inv(s.a), s.g * d.a + d.g * inv(s.a), s.b * d.a + d.b * inv(s.a), d.a};
        case BlendMode::kDstATop:
            return {d.r * s.a + s.r * inv(d.a), d.g * s.a + s.g * inv(d.a), d.b * s.a + s.b * inv(d.a), s.a};
        case BlendMode::kXor:
            return {s.r * inv(d.a) + d.r * inv(s.a), s.g * inv(d.a) + d.g * inv(s.a), s.b * inv(d.a) + d.b * inv(s.a),
                    s.a * inv(d.a) + d.a * inv(s.a)};
        case BlendMode::kPlus:
            return {std::min(s.r + d.r, 1.f), std::min(s.g + d.g, 1.f), std::min(s.b + d.b, 1.f),
                    std::min(s.a + d.a, 1.f)};
        case BlendMode::kModulate: return {s.r * d.r, s.g * d.g, s.b * d.b, s.a * d.a};
        case BlendMode::kScreen:
            return {s.r + d.r - s.r * d.r, s.g + d.g - s.g * d.g, s.b + d.b - s.b * d.b, s.a + d.a - s.a * d.a};
        case BlendMode::kOverlay:
            return separable(s, d, [](float s, float d, float sa, float da) { return hardLight(d, s, da, sa); });
        case BlendMode::kDarken:
            return separable(s, d, [](float s, float d, float sa, float da) { return s + d - std::max(s * da, d * sa); });
        case BlendMode::kLighten:
            return separable(s, d, [](float s, float d, float sa, float da) { return s + d - std::min(s * da, d * sa); });
        case BlendMode::kColorDodge: return separable(s, d, colorDodge);
        case BlendMode::kColorBurn: return separable(s, d, colorBurn);
        case BlendMode::kHardLight: return separable(s, d, hardLight);
        case BlendMode::kSoftLight: return separable(s, d, softLight);
        case BlendMode::kDifference:
            return separable(s, d, [](float s, float d, float sa, float da) {
                return s + d - 2 * std::min(s * da, d * sa);
            });
        case BlendMode::kExclusion:
            return separable(s, d, [](float s, float d, float, float) { return s + d - 2 * s * d; });
        case BlendMode::kMultiply:
            return separable(s, d, [](float s, float d, float sa, float da) {
                return s * inv(da) + d * inv(sa) + s * d;
            });
        case BlendMode::kHue: {
            RGB c{s.r * s.a, s.g * s.a, s.b * s.a};
            c = setSat(c, sat({d.r, d.g, d.b}) * s.a);
            c = setLum(c, lum({d.r, d.g, d.b}) * s.a);
            return nonSeparable(s, d, clipColor(c, s.a * d.a));
        }
        case BlendMode::kSaturation: {
            RGB c{d.r * s.a, d.g * s.a, d.b * s.a};
            c = setSat(c, sat({s.r, s.g, s.b}) * d.a);
            c = setLum(c, lum({d.r, d.g, d.b}) * s.a);
            return nonSeparable(s, d, clipColor(c, s.a * d.a));
        }
        case BlendMode::kColor: {
            RGB c{s.r * d.a, s.g * d.a, s.b * d.a};
            c = setLum(c, lum({d.r, d.g, d.b}) * s.a);
            return nonSeparable(s, d, clipColor(c, s.a * d.a));
        }
        case BlendMode::kLuminosity: {
            RGB c{d.r * s.a, d.g * s.a, d.b * s.a};
            c = setLum(c, lum({s.r, s.g, s.b}) * d.a);
            return nonSeparable(s, d, clipColor(c, s.a * d.a));
        }
    }
    return d;
}

}  // namespace tarvo::raster
