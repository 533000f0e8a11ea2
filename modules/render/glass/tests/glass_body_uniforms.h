// The glass body's uniforms as the glass pixel tests fill them: a block filled by name from a
// program's declared layout, and the light-appearance values of the goldens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/effect_programs.h"
#include "glass/effect_declarations.h"

namespace tarvo::render::glass::testing {

// A uniform block of a program filled by name from its declared layout.
class Block {
 public:
  explicit Block(const gfx::EffectDescriptor& d) : descriptor_(d), bytes_(gfx::uniformBlockSize(d)) {}
  Block& set(const std::string& name, std::initializer_list<float> values) {
    for (const gfx::UniformSlot& slot : gfx::uniformLayout(descriptor_))
      if (slot.name == name) {
        EXPECT_LE(values.size() * 4, slot.size) << name;
        std::memcpy(bytes_.data() + slot.offset, values.begin(), values.size() * 4);
        return *this;
      }
    ADD_FAILURE() << "no uniform " << name;
    return *this;
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  const gfx::EffectDescriptor& descriptor_;
  std::vector<std::uint8_t> bytes_;
};

// The glass uniforms of the goldens: a surface at (x, y) of w × h points with corner radius r,
// light appearance, rim light, a lens fold and dispersion, on a backdrop of width × height
// device pixels.
inline void glassUniforms(Block& block, float x, float y, float gw, float gh, float r, int w, int h, float kScale = 3) {
  const struct { float x, y, w, h, r; } g{x, y, gw, gh, r};
  block.set("iSize", {g.w, g.h})
      .set("iRadius", {g.r})
      .set("iCornerRadii", {g.r, g.r, g.r, g.r})
      .set("iGlassColor", {1, 1, 1, 0.08f})
      .set("iDarkGlassColor", {0, 0, 0, 0.05f})
      .set("iGlassColorDark", {0.2f, 0.2f, 0.22f, 0.2f})
      .set("iDarkGlassColorDark", {0, 0, 0, 0.1f})
      .set("iBodyOpacity", {1})
      .set("iThickness", {0.6f})
      .set("iLightDir", {-0.5f, -0.85f})
      .set("iLightIntensity", {0.9f})
      .set("iEdgeAmbient", {0.12f})
      .set("iInteractionIntensity", {1})
      .set("iChromaticAberration", {0.6f})
      .set("iRefractionInset", {16})
      .set("iLensStrength", {0.35f})
      .set("iRefractionExponent", {2.2f})
      .set("iMagnification", {1})
      .set("iScreenPixelPos", {g.x * kScale, g.y * kScale})
      .set("iLocalToPixelX", {kScale, 0})
      .set("iLocalToPixelY", {0, kScale})
      .set("iPixelsPerPoint", {kScale})
      .set("iVisibleMax", {float(w), float(h)})
      .set("iVibrancy", {1.1f})
      .set("iCapturePadding", {12})
      .set("iLightAppearance", {1})
      .set("iTintBody", {0.5f, 1, 1})
      .set("iBodyLiftExcludedScale", {1, 1})
      .set("iRimLighting", {0.15f, 0.9f, 0.35f, 0.6f})
      .set("iSoftFold", {1, 0.4f, 18, 0.35f})
      .set("iLobeEnd", {0, 6})
      .set("iLobeTop", {0, 2, 4, 10})
      .set("iContinuousCorners", {1});
}

// The refraction lens's and ends' own uniforms of the goldens (the ends with their rim fold and
// a softer fold).
inline void lensUniforms(Block& block, bool ends) {
  block.set("iRefractionZone", {14})
      .set("iRefractionAnisotropy", {1, 1})
      .set("iReflectionDirection", {1})
      .set("iReflectionOpacity", {0.5f})
      .set("iLensOptics", {1, 1, 0.7f, 0.3f})
      .set("iRefractionSharpShare", {0.2f})
      .set("iBodyCurve", {0.05f, 0.9f, 0, 0})
      .set("iBodyCurveChroma", {1, 0.3f})
      .set("iBodyCurveRim", {0.1f, 0.2f, 0, 2})
      .set("iBodyCurveRimRamp", {0, 0, 2, 0});
  if (ends) block.set("iRimFold", {2, 3, 4}).set("iSoftFold", {1, 0.4f, 10, 0.3f});
}

// The glass renderer's refraction operands (code 4) over effect handle: the program's goldens'
// uniforms for a glass of w × h points with corner radius r on a backdrop of width × height
// device pixels, a capture padding of 8, a blur radius of 6, full narrowing, and the backdrop
// cache used or not (operand 42).
inline std::vector<double> refractionOperands(std::uint32_t handle, EffectProgram program, float w, float h, float r,
                                              int width, int height, double useCache) {
  const gfx::EffectDescriptor& d =
      *gfx::findEffectDescriptor(gfx::kEffectGlassProgramBase + static_cast<std::uint32_t>(program));
  Block block(d);
  glassUniforms(block, 0, 0, w, h, r, width, height);
  if (program != EffectProgram::kGlassBody) lensUniforms(block, program == EffectProgram::kRefractionEnds);
  const std::vector<std::uint8_t> bytes = block.bytes();
  std::vector<double> op(64 + bytes.size() / 4, 0.0);
  op[0] = handle;
  op[1] = 8;  // capture padding
  op[2] = 6;  // blur radius
  op[3] = 1;  // narrow amount
  op[4] = op[5] = op[6] = op[7] = op[8] = r;
  op[14] = handle;
  op[31] = static_cast<double>(bytes.size() / 4);
  op[42] = useCache;
  for (std::size_t k = 0; k < bytes.size() / 4; ++k) {
    float f = 0;
    std::memcpy(&f, bytes.data() + 4 * k, 4);
    op[64 + k] = f;
  }
  return op;
}

}  // namespace tarvo::render::glass::testing
