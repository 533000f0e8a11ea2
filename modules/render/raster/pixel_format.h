#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvo::raster {

// Pixel layouts of surfaces and layers; every one is premultiplied.
enum class PixelFormat : uint8_t { kRGBA8888, kBGRA8888, kA8, kF16 };

inline int bytesPerPixel(PixelFormat f) {
    switch (f) {
        case PixelFormat::kA8: return 1;
        case PixelFormat::kF16: return 8;
        default: return 4;
    }
}

// Premultiplied colour in floats, 0…1.
struct PremulColor {
    float r = 0, g = 0, b = 0, a = 0;
};

inline uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    int32_t exp = int32_t((x >> 23) & 0xff) - 127 + 15;
    uint32_t mant = x & 0x7fffff;
    if (((x >> 23) & 0xff) == 0xff) return uint16_t(sign | 0x7c00 | (mant ? 0x200 : 0));
    if (exp >= 31) return uint16_t(sign | 0x7c00);
    if (exp <= 0) {
        if (exp < -10) return uint16_t(sign);
        mant |= 0x800000;
        uint32_t shift = uint32_t(14 - exp);
        uint32_t half = mant >> shift;
        uint32_t rest = mant & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = sign | uint32_t(exp) << 10 | mant >> 13;
    uint32_t rest = mant & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(half);
}

inline float halfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t x;
    if (exp == 0) {
        if (mant == 0) {
            x = sign;
        } else {
            float f = std::ldexp(float(mant), -24);
            return (h & 0x8000) ? -f : f;
        }
    } else if (exp == 31) {
        x = sign | 0x7f800000 | (mant << 13);
    } else {
        x = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

inline uint8_t unitToByte(float v) {
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return uint8_t(v * 255.f + 0.5f);
}

inline PremulColor loadPixel(PixelFormat f, const uint8_t* p) {
    constexpr float k = 1.f / 255.f;
    switch (f) {
        case PixelFormat::kRGBA8888: return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
        case PixelFormat::kBGRA8888: return {p[2] * k, p[1] * k, p[0] * k, p[3] * k};
        case PixelFormat::kA8: return {0, 0, 0, p[0] * k};
        case PixelFormat::kF16: {
            uint16_t h[4];
            std::memcpy(h, p, 8);
            return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
        }
    }
    return {};
}

inline void storePixel(PixelFormat f, uint8_t* p, const PremulColor& c) {
    switch (f) {
        case PixelFormat::kRGBA8888:
            p[0] = unitToByte(c.r), p[1] = unitToByte(c.g), p[2] = unitToByte(c.b), p[3] = unitToByte(c.a);
            break;
        case PixelFormat::kBGRA8888:
            p[0] = unitToByte(c.b), p[1] = unitToByte(c.g), p[2] = unitToByte(c.r), p[3] = unitToByte(c.a);
            break;
        case PixelFormat::kA8: p[0] = unitToByte(c.a); break;
        case PixelFormat::kF16: {
            const uint16_t h[4] = {floatToHalf(c.r), floatToHalf(c.g), floatToHalf(c.b), floatToHalf(c.a)};
            std::memcpy(p, h, 8);
            break;
        }
    }
}

}  // namespace tarvo::raster
