// What the glass programs' lane tests share: a uniform block with a card's glass terms set (the
// body's, which the refraction programs share), a backdrop of gradients under hard edges, and four
// image children tapping it.
#pragma once

#include "raster/effects/effect_kernels.h"
#include "raster/effects/glass_kernels.h"
#include "raster/image_taps.h"
#include "raster/shading.h"

#include "gfx/effect_programs.h"
#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::raster::effects::glass_fixture {

constexpr uint32_t kGlassBody = kGlassProgramIdBase + 7;
constexpr int kBackdropW = 360, kBackdropH = 240;

class Block {
 public:
  explicit Block(uint32_t program = kGlassBody)
      : descriptor_(*gfx::findEffectDescriptor(program)), bytes_(gfx::uniformBlockSize(descriptor_)) {
    // A 100 × 60 card with 16-point corners at scale 3 whose backdrop starts at (15, 12) px.
    set("iSize", {100, 60});
    set("iRadius", {16});
    set("iCornerRadii", {16, 16, 16, 16});
    set("iGlassColor", {1, 1, 1, 0.12f});
    set("iDarkGlassColor", {0, 0, 0, 0.1f});
    set("iGlassColorDark", {0.2f, 0.2f, 0.22f, 0.2f});
    set("iDarkGlassColorDark", {0, 0, 0, 0.1f});
    set("iBodyOpacity", {1});
    set("iThickness", {0.6f});
    set("iLightDir", {-0.5f, -0.85f});
    set("iLightIntensity", {0.9f});
    set("iEdgeAmbient", {0.12f});
    set("iInteractionIntensity", {1});
    set("iChromaticAberration", {0.6f});
    set("iLensStrength", {0.35f});
    set("iRefractionInset", {16});
    set("iRefractionExponent", {2.2f});
    set("iMagnification", {1});
    set("iScreenPixelPos", {15, 12});
    set("iLocalToPixelX", {3, 0});
    set("iLocalToPixelY", {0, 3});
    set("iPixelsPerPoint", {3});
    set("iVisibleMax", {kBackdropW, kBackdropH});
    set("iCapturePadding", {12});
    set("iVibrancy", {1.1f});
    set("iLightAppearance", {1});
    set("iTintBody", {0.5f, 1, 1});
    set("iBodyLiftExcludedScale", {1, 1});
    set("iRimLighting", {0.15f, 0.9f, 0.35f, 0.6f});
    set("iSoftFold", {1, 0.4f, 18, 0.35f});
  }
  void set(const std::string& name, std::initializer_list<float> values) {
    for (const gfx::UniformSlot& slot : gfx::uniformLayout(descriptor_)) {
      if (slot.name != name) continue;
      ASSERT_LE(values.size() * 4, slot.size) << name;
      std::memcpy(bytes_.data() + slot.offset, values.begin(), values.size() * 4);
      return;
    }
    FAIL() << "no uniform " << name;
  }
  // Every float of the named uniform (each of its components and elements) set to v.
  void fill(const gfx::UniformSlot& slot, float v) {
    for (uint32_t at = 0; at + 4 <= slot.size; at += 4) std::memcpy(bytes_.data() + slot.offset + at, &v, 4);
  }
  Uniforms uniforms() const { return {bytes_.data()}; }

 private:
  const gfx::EffectDescriptor& descriptor_;
  std::vector<uint8_t> bytes_;
};

// Gradients under a checkerboard of hard edges, premultiplied and opaque.
inline std::shared_ptr<const RasterImage> backdropImage() {
  std::vector<uint8_t> px(size_t(kBackdropW) * kBackdropH * 4);
  for (int y = 0; y < kBackdropH; ++y)
    for (int x = 0; x < kBackdropW; ++x) {
      uint8_t* p = &px[(size_t(y) * kBackdropW + x) * 4];
      const bool check = (x / 23 + y / 17) % 2;
      p[0] = uint8_t(x * 255 / kBackdropW);
      p[1] = check ? uint8_t(230 - y * 200 / kBackdropH) : uint8_t(20);
      p[2] = uint8_t((x * 7 + y * 3) % 256);
      p[3] = 255;
    }
  return RasterImage::makeFromPixels(kBackdropW, kBackdropH, PixelFormat::kRGBA8888, px.data(), size_t(kBackdropW) * 4);
}

struct Children {
  std::vector<ImageTaps> taps;
  Child children[4];
  // All four children tap the image under the same map (backdrop pixels to texels).
  Children(const std::shared_ptr<const RasterImage>& image, const gfx::Matrix& toTexels) {
    ShaderNode node;
    node.kind = gfx::cmd::ShaderKind::kImage;
    node.image = image;
    node.sampling = gfx::SamplingOptions::linear();
    taps.reserve(4);
    for (int i = 0; i < 4; ++i) {
      taps.push_back(*ImageTaps::make(node, toTexels, {}));
      children[i] = taps.back().child();
    }
  }
};

// A program's row on a target over a block of its uniforms.
using RowOn = std::function<void(tarvo::lanes::Target, const float2*, int, const Uniforms&, const Child*, float4*)>;

// Each uniform of the program in turn (every float of it) not a number, +infinity and
// -infinity, over the block `base` sets up: the lanes on every target must give the scalar
// program's colours, since the lanes may leave a term out only where what it multiplies is
// finite. Points at a coarse spacing over the body and a margin, in rows of awkward lengths.
inline void expectEveryNonFiniteUniformAgrees(uint32_t program, const std::function<void(Block&)>& base,
                                              const RowOn& row) {
  const auto image = backdropImage();
  const Children children(image, gfx::Matrix());
  std::vector<float2> points;
  for (float y = -1; y <= 61; y += 1.7f)
    for (float x = -1; x <= 101; x += 1.3f) points.push_back({x, y});
  std::vector<float4> scalar(points.size()), lanes(points.size());
  const gfx::EffectDescriptor& descriptor = *gfx::findEffectDescriptor(program);
  for (const gfx::UniformSlot& slot : gfx::uniformLayout(descriptor)) {
    if (slot.type == gfx::UniformType::kInt) continue;
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
      Block block(program);
      base(block);
      block.fill(slot, value);
      row(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), block.uniforms(), children.children,
          scalar.data());
      for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
        if (target == tarvo::lanes::Target::kScalar) continue;
        for (size_t start = 0; start < points.size(); start += 97)
          row(target, points.data() + start, int(std::min<size_t>(97, points.size() - start)), block.uniforms(),
              children.children, lanes.data() + start);
        float worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < points.size(); ++i)
          for (const float diff :
               {scalar[i].r - lanes[i].r, scalar[i].g - lanes[i].g, scalar[i].b - lanes[i].b, scalar[i].a - lanes[i].a})
            if (!(std::fabs(diff) <= worst)) worst = std::fabs(diff), at = i;
        EXPECT_LE(worst, 5e-5f) << slot.name << " = " << value << " on " << tarvo::lanes::targetName(target) << " at ("
                                << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                                << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes "
                                << lanes[at].r << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
      }
    }
  }
}

}  // namespace tarvo::raster::effects::glass_fixture
