// The image sampler's row forms against its pixel-at-a-time sample().
#include "raster/image_sampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarvo::raster {
namespace {

// nearestRow() names the texels sample() reads, under translations on and off whole pixels,
// scales up and down, flips and source rectangles that clamp; it declines samplers it does
// not serve.
TEST(ImageSamplerTest, NearestRowsReadTheTexelsSampleReads) {
    const int w = 7, h = 5;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 255 : i * 7 % 251);
    auto image = RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, pixels.data(), size_t(w) * 4);
    ASSERT_TRUE(image);
    struct Case {
        const char* name;
        gfx::Rect src, dst;
        gfx::Matrix matrix;
        gfx::SrcRectConstraint constraint;
    };
    const gfx::Rect whole = gfx::Rect::makeWH(w, h);
    const Case cases[] = {
        {"identity", whole, whole, gfx::Matrix(), gfx::SrcRectConstraint::kFast},
        {"whole-pixel offset", whole, gfx::Rect::makeXYWH(3, -2, w, h), gfx::Matrix(), gfx::SrcRectConstraint::kFast},
        {"part-pixel offset", whole, whole, gfx::Matrix::translate(0.5f, 0.25f), gfx::SrcRectConstraint::kFast},
        {"scaled by 3", whole, whole, gfx::Matrix::concat(gfx::Matrix::translate(2, 1), gfx::Matrix::scale(3, 3)),
         gfx::SrcRectConstraint::kFast},
        {"halved", whole, gfx::Rect::makeXYWH(1, 1, 3.5f, 2.5f), gfx::Matrix(), gfx::SrcRectConstraint::kFast},
        {"flipped", whole, whole, gfx::Matrix::concat(gfx::Matrix::translate(9, 0), gfx::Matrix::scale(-1, 1)),
         gfx::SrcRectConstraint::kFast},
        {"strict source", gfx::Rect::makeLTRB(2, 1, 5, 4), gfx::Rect::makeXYWH(4, 2, 6, 6), gfx::Matrix(),
         gfx::SrcRectConstraint::kStrict},
    };
    for (const Case& c : cases) {
        ImageSampler sampler(*image, c.src, c.dst, c.matrix, gfx::SamplingOptions::nearest(), c.constraint);
        ASSERT_TRUE(sampler.valid()) << c.name;
        for (int y = -3; y < 14; ++y) {
            const int32_t* offsets = nullptr;
            const uint8_t* row = sampler.nearestRow(-4, y, 24, &offsets);
            ASSERT_NE(row, nullptr) << c.name;
            for (int i = 0; i < 24; ++i) {
                const uint8_t* t = offsets ? row + offsets[i] : row + i * 4;  // null: neighbouring texels
                constexpr float k = 1.f / 255.f;  // as the image's texels are read
                const PremulColor got{t[0] * k, t[1] * k, t[2] * k, t[3] * k};
                const PremulColor want = sampler.sample(-4 + i, y);
                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.name << " pixel " << -4 + i << "," << y;
            }
        }
    }
    const ImageSampler linear(*image, whole, whole, gfx::Matrix(), gfx::SamplingOptions::linear(),
                              gfx::SrcRectConstraint::kFast);
    const ImageSampler rotated(*image, whole, whole, gfx::Matrix::rotateDeg(30), gfx::SamplingOptions::nearest(),
                               gfx::SrcRectConstraint::kFast);
    const int32_t* offsets = nullptr;
    EXPECT_EQ(linear.nearestRow(0, 0, 4, &offsets), nullptr);
    EXPECT_EQ(rotated.nearestRow(0, 0, 4, &offsets), nullptr);
}

}  // namespace
}  // namespace tarvo::raster
