// The uniform values of the material operation's passes (warp, material, fill, band and
// coverage, with the colour matrices of the blended passes), computed from the operands, the
// glass geometry and the fixed tables. Values are 64-bit until a uniform block narrows them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarvo::render::glass {

struct MaterialInputs {
  // Operands 0, 1, 2, 3 and 14 (kind, dark, strength, secondary amount, quarter capture) and
  // 49 to 52 (coverage amount, fill gain, fill bias, fill alpha).
  double kind = 0, dark = 0, strength = 0, amount = 0, quarter = 0;
  double coverage = 0, fillGain = 0, fillBias = 0, fillAlpha = 0;
  double width = 0, height = 0;    // the glass
  double ov = 0, ow = 0;           // the largest and smallest shorter side
  double captureScale = 0;         // c
  double pixelsPerPoint = 0;       // k, at least 0.001
  std::array<double, 6> matrix{};  // the capture matrix's affine part
  double gridX = 0, gridY = 0, gridWidth = 0, gridHeight = 0;
  double captureX = 0, captureY = 0;
  // center, halfSize, radius, px, then the arrow or group uniforms.
  std::vector<double> shape;
};

struct MaterialPassValues {
  std::vector<double> material, fill, fillMatrix, band, bandMatrix, warp, coverage, coverageMatrix;
};

// The kind the values follow: kinds outside 0 to 7 are kind 1.
std::int32_t materialKind(double operand);

MaterialPassValues materialPassValues(const MaterialInputs& in);

}  // namespace tarvo::render::glass
