/*
 * Turns the measured inputs of one glass into the flat number lists its material, fill, band, warp
 * and coverage programs take, along with the colour matrices for blending. Each list is appended
 * strictly in order, so position alone ties a value to its meaning, and the renderer patches some
 * material values by offset afterwards. materialPassValues picks constants by kind, scales lengths
 * by size and pixel density, and copies colours from shared tables it only reads. A list left
 * empty tells the renderer to skip that pass.
 */
#include "glass/material_pass_values.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "glass/material_tables.h"
#include "runtime/conversions.h"

namespace tarvo::render::glass {

namespace {

// Stands for the reciprocal of a zero length where dividing would fail. It still fits a 32-bit
// float, to which the values are narrowed later.
constexpr double kNoLimit = 1e30;
constexpr double kDegrees = 0.017453292519943295;
constexpr double kThird = 0.53333333;

// fmax and fmin return the other operand for a NaN, so NaN becomes 0 here.
double clamp01(double v) { return std::fmin(std::fmax(v, 0.0), 1.0); }

// Appends to a list it only refers to, so the list must outlive it. The array form copies a range
// without checking bounds; from + count must not exceed the array's length.
struct Values {
  std::vector<double>& out;
  void add(std::initializer_list<double> values) { out.insert(out.end(), values); }
  template <typename T, std::size_t N>
  void add(const std::array<T, N>& values, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) out.push_back(values[i]);
  }
};

}  // namespace

// An unknown kind becomes 1, so 9 and -1 both give 1. The renderer calls this too, which keeps its
// capture settings and these values on the same kind.
std::int32_t materialKind(double operand) {
  const std::int32_t kind = toInt32(operand);
  return kind >= 0 && kind <= 7 ? kind : 1;
}

MaterialPassValues materialPassValues(const MaterialInputs& in) {
  const MaterialTables& t = materialTables();
  const std::int32_t K = materialKind(in.kind);
  const bool D = in.dark != 0 && K != 6;
  // s is never negative, while s0 stays raw and is used only behind s0 > 0 tests, where its
  // reciprocal is needed.
  const double s = in.strength > 0 ? in.strength : 0.0;
  const double s0 = in.strength;
  const double a = clamp01(in.amount);
  const bool Q = K == 7 && in.quarter != 0;
  const double m = std::min(in.width, in.height);
  const double ov = in.ov, ow = in.ow;
  const double J = clamp01((ov - 64) / 96);
  const double g = K == 6 ? 1.0 : J;
  const double k = in.pixelsPerPoint;
  // Scales a length in glass units to level 0 texels, with a factor of 1.6: a capture scale of 0.5
  // at 2 pixels per unit gives 1.6, so kind 0's blur radius at full amount is 8.
  const double kp = 1.6 * in.captureScale * k;
  const bool H = k > 2.5;
  const auto& M = in.matrix;
  const double det = M[0] * M[4] - M[1] * M[3];
  // Other kinds go from 80 degrees at ov = 96 up to 90 at 192, so 144 gives 85.
  const double theta = K == 3   ? 1.3962634015954636
                       : K == 2 ? 1.523526992886717
                                : (80 + 10 * clamp01((ov - 96) / 96)) * kDegrees;

  MaterialPassValues out;
  // Material: the grid mapping, the shape, then the material header.
  Values mat{out.material};
  // Maps a glass point to 0–1 across the capture grid, column by column and then the offset. With
  // scale 2, no translation, gridX 8 and gridWidth 40, x = 14 gives (28 - 8) / 40 = 0.5.
  mat.add({M[0] / in.gridWidth, M[3] / in.gridHeight, M[1] / in.gridWidth, M[4] / in.gridHeight,
           (M[2] - in.gridX) / in.gridWidth, (M[5] - in.gridY) / in.gridHeight});
  out.material.insert(out.material.end(), in.shape.begin(), in.shape.end());

  // Both branches must append the same 78 header values in the same order, since the program and
  // the renderer's offsets do not depend on the kind.
  if (K == 4 || K == 5) {
    const bool four = K == 4;
    mat.add({four ? -11.5 * s : -11.1 * s, s0 > 0 ? 1 / ((four ? 6.9 : 6.66) * s0) : kNoLimit, 0, kNoLimit});
    mat.add({-s, 0});                           // refrT
    mat.add({0});                               // refrOpacity
    // With no blur, fill or bleed radius, the renderer's level count for these kinds stays at its
    // minimum of 2.
    mat.add({0, 0, 0, 0, -10 * s, 0, 0, 0});    // blurAlpha, blurDist
    mat.add({0});                               // blurRadius
    mat.add({0, 0, 0, 0, 0});                   // fill, fillOn
    mat.add({0, kNoLimit, 0, s, 0, 0, -1, 1});  // bleed, bleedMix, bleedDark
    // The flattening matrix pulls the face towards its luminance by L.
    const double L = s * static_cast<double>(0.1f);
    mat.add({1 - 0.2126 * L, 0.0000053304 - 0.2126 * L, -0.00005176 - 0.2126 * L, -0.00007416 - 0.7152 * L,
             1.0000165904 - 0.7152 * L, 0.00005176 - 0.7152 * L, 0.00007416 - 0.0722 * L, -0.0000219208 - 0.0722 * L,
             1 - 0.0722 * L, L, L, L});
    mat.add({std::min(s, 1.0), 0});                                   // faceOpacity, maxLumaC
    mat.add({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});                    // bleedM, bleedB
    mat.add({0, 7, four && s > 0 ? 1 / (8 * s) : kNoLimit, 0.0018});  // shadow
    if (four) {
      mat.add(D ? std::initializer_list<double>{0.3784091f, 0.5215909f, 0.41398215f, 1}
                : std::initializer_list<double>{0.38411346f, 0.5158865f, 0.4172808f, 1});
    } else {
      mat.add({0.3375f, D ? 0.46544118f : 0.4575f, 0.5625f, 1});
    }
    mat.add({8 * s, 4 * s, 3, std::min((D ? 0.4 : 0.15) * s, 1.0)});  // ring
    mat.add({1 - s});                                                 // ringMask
    // At s = 0 the cosine is that of 75 degrees, the 0.25881905 used by other kinds, and the next
    // line starts with their 0.5; at s = 1 they reach -0.5 and 0.
    mat.add({1, 0, s, std::cos((45 * s + 75) * kDegrees)});           // kfh
    mat.add({1 / (0.1 * s + 0.4) - 2, -(2.0 / 3.0) * s, -0.3, 1});    // kfh2
    mat.add({0, 1});                                                  // kfhFlags
  } else {
    const double z = H ? kThird : 0.5;
    const double y = H ? -0.3 : -0.25;
    const double w = (K == 0 || K == 6 || K == 7) && !D ? -0.27563736 : 0.25881905;
    const double f = D ? (Q ? 4 : 2) : (Q ? 3.5 : 1.5);
    const double b0 = g > 0 ? 0.175 * ov * kp : 0.0;
    switch (K) {  // refr
      case 0:
        // The 1e-30 floor keeps the reciprocal finite when the amount is 0, where it becomes 1e30,
        // the same as kNoLimit.
        mat.add({-a * std::min(ow / 2, 60.0), 1 / std::max(a * std::min(ow / 4, 20.0), 1e-30), std::max(ov / 4, 16.0),
                 1 / std::max(ov / 5, 16.0)});
        break;
      case 1: mat.add({-std::min(0.65 * ow, 60.0), 1 / std::min(0.36 * ow, 20.0), 0.2 * ov, 1 / (0.125 * ov)}); break;
      case 2: mat.add({-60, 0.05, 0, kNoLimit}); break;
      case 3: mat.add({D ? -13.2 : -12, 1.0 / 6, 0, kNoLimit}); break;
      // These are kind 0's formulas at ov = ow = 240 and full amount: -60, 1 / 20, 60 and 1 / 48.
      // The blur, fill and bleed values of kind 6 match that size too, as in 0.35 * 240 = 84.
      case 6: mat.add({-60, 0.05, 60, 1.0 / 48}); break;
      default: mat.add({-60, 0.05, 0, kNoLimit}); break;
    }
    mat.add({-1, 0});  // refrT
    mat.add({K == 0 ? 0.6 : (K == 2 || K == 3) ? static_cast<double>(0.2f) : 0.0});
    switch (K) {  // blurAlpha, blurDist
      case 0: mat.add({0.8 * g, 0.4 * g, 0.4 * g - 0.5, -0.5, -ow / 2, -1, 0, 0}); break;
      case 1: mat.add({1, 0.5, 0, -0.5, -ow / 2, -1, 0, 0}); break;
      case 2: mat.add({1, 0.5, 0, -0.5, -83, -1, 0, 0}); break;
      case 3: mat.add({1, 0.5, 0, -0.5, -15, -1, 0, 0}); break;
      case 6: mat.add({0.8, 0.4, -0.1, -0.5, -120, -1, 0, 0}); break;
      default: {
        // In 32-bit floats, as the look was tuned.
        const float edge = -66.67f;
        const float half = std::min(static_cast<float>(-m / 2), edge);
        // Below a short side of 133.34 both distances are -66.67; a side of 200 gives -100 for the
        // first.
        mat.add({1, 0, 0.68, -0.68, half, edge, -1, 0});
        break;
      }
    }
    const double blurRadius = (K == 0 || K == 6) ? 5 * a * kp : K == 7 ? f * a * kp : 0.75 * a * kp;
    mat.add({blurRadius});
    // The first value is the fill's own blur radius and the last switches it on; the renderer
    // reads both to choose the level count.
    if (K == 0) mat.add({8 * a * kp, D ? 0.0 : 0.9, D ? 0.9 : 0.0, 0.5, 1});
    else if (K == 6) mat.add({8 * a * kp, 0.9, 0, 0.5, 1});
    else mat.add({0, 0, 0, 0, 0});
    if (K == 0) mat.add({0.35 * ov, 1 / (0.35 * ov), b0, 1, 0, g * (D ? 0.8 : 0.5)});
    else if (K == 6) mat.add({84, 1.0 / 84, 42 * kp, 1, 0, 0.5});
    else mat.add({0, kNoLimit, 0, 1, 0, 0});
    mat.add((K == 0 || K == 7) && D ? std::initializer_list<double>{-1, 1} : std::initializer_list<double>{1, 0});
    const ColorTable& face = K == 0   ? (D ? t.faceDark0 : t.faceLight0)
                             : K == 1 ? t.face1
                             : K == 6 ? t.faceLight0
                             : K == 7 ? (D ? t.faceDark7 : t.faceLight7)
                                      : (D ? t.faceDark2 : t.faceLight2);
    mat.add(face, 0, 12);
    mat.add({1, K == 0 ? (D ? 1 - std::max(0.6 - 0.6 * g, 0.35) : 0.06) : 0.0});  // faceOpacity, maxLumaC
    const ColorTable& bleed = K == 0   ? (D ? t.bleedDark0 : t.bleedLight0)
                              : K == 6 ? t.bleed6
                              : K == 7 ? (D ? t.bleedDark7 : t.bleedLight7)
                                       : t.bleed1;
    mat.add(bleed, 0, 12);
    // The reciprocal goes from 1 / 4 at J = 0 to 1 / 24 at J = 1. Its 20 * J + 4 is also the
    // renderer's U, which sizes the drawn rectangle.
    if (K == 0) mat.add({0, 8, 1 / (20 * J + 4), g * (D ? 0.56 : 0.36) + 0.04});
    else if (K == 6) mat.add({1, 0, kNoLimit, 0});
    else mat.add({0, 8, kNoLimit, 0});
    mat.add({0, 0, 0, (K == 0 || K == 6 || K == 7) ? 0.3 : 0.1});  // shadowCol
    if (K == 0) mat.add({8, 4, 5, 0.06, 1});
    else if (K == 6) mat.add({8, 4, 5, 0, 1});
    else mat.add({0, 0, 0, 0, 0});
    switch (K) {  // kfh, kfh2
      case 0:
      case 1: mat.add({1, 0, z, w, 0.5, -z, y, 1}); break;
      case 2:
      case 3: mat.add({1, 0, kThird, w, 0.5, -kThird, -0.3, 1}); break;
      case 6: mat.add({1, 0, 0, w, 0.5, -0.5, y, 1}); break;
      default: mat.add({1, 0, Q ? 0.5 : kThird, w, 0.5, Q ? -0.5 : -kThird, Q ? -0.25 : -0.3, 1}); break;
    }
    mat.add(K <= 3 ? std::initializer_list<double>{1, 1} : std::initializer_list<double>{0, 1});
  }

  // Fill: only with a fill alpha.
  if (in.fillAlpha > 0) {
    out.fill = in.shape;
    out.fill.push_back(D ? 0.0 : -0.5333333333333333);
    const double gain = in.fillGain, bias = in.fillBias;
    out.fillMatrix = {gain, 0, 0, 0, gain, 0, 0, 0, gain, bias, bias, bias, 0, 0, 0, in.fillAlpha, 0, 1.2};
  }

  // Band: every kind but 6.
  if (K != 6) {
    out.band = in.shape;
    Values band{out.band};
    band.add({0, -1});
    if (K == 4 || K == 5) {
      // At strength 1 this is 11.333, and spread is the cosine of 0.65 times 80 degrees, so the
      // band matches that of the other kinds at an 80 degree theta.
      const double A = s0 > 0 ? 1 / (0.075 * s0) - 2 : kNoLimit;
      const double spread = std::cos(0.9075712 * s);
      band.add({1, 1, 8 * s, 8 * s, 0.17364818, 0.17364818, spread, spread, 0, A, 0, A});
    } else {
      band.add({1, 1, 8, 8, std::cos(theta), std::cos(theta), std::cos(0.65 * theta), std::cos(0.65 * theta), 0,
                11.333333333333334, 0, 11.333333333333334});
    }
    band.add({0.75});
    Values matrix{out.bandMatrix};
    if (K == 4 || K == 5) {
      // Works on a copy, because entry 15 takes the strength and the shared table must stay as it
      // is. The flag appended after the 17 table values brings the matrix to 18.
      BlenderTable table = t.band0;
      table[15] = static_cast<float>(std::min(s, 1.0));
      matrix.add(table, 0, 17);
      matrix.add({1});
    } else {
      const BlenderTable& table = K == 0               ? t.band0
                                  : (K == 2 || K == 3) ? (D ? t.bandDark2 : t.bandLight2)
                                  : K == 7             ? t.band7
                                                       : t.band1;
      matrix.add(table, 0, 17);
      matrix.add({0});
    }
  }

  // Warp: kinds 4 and 5.
  if (K == 4 || K == 5) {
    out.warp = in.shape;
    // Offsets are taken from the clipped capture's corner, not the grid's, because the warp reads
    // the snapshot itself.
    const double dx = M[2] - in.captureX, dy = M[5] - in.captureY;
    Values warp{out.warp};
    // The inverse transform comes first, then the forward one. With scale 2 and dx = 10, the
    // inverse offset is -5, so pixel 10 maps back to 0. The determinant must not be zero; the
    // renderer returns early when it is.
    warp.add({M[4] / det, -M[3] / det, -M[1] / det, M[0] / det});
    warp.add({(M[1] * dy - M[4] * dx) / det, (M[3] * dx - M[0] * dy) / det});
    warp.add({M[0], M[3], M[1], M[4], dx, dy});
    warp.add({36, 1, 0, 0});
    // At s = 1 kind 4 gives 9 and kind 5 gives 0. Kind 5 stays at 0 for any smaller strength and
    // goes negative above it, -10 at 1.2.
    warp.add({1, 0, 0.5, K == 4 ? 50 - 41 * s : std::min(50 * (1 - s), 0.0)});
  }

  // Coverage: only with a coverage amount.
  if (in.coverage > 0) {
    out.coverage = in.shape;
    out.coverage.push_back(std::min(in.coverage, 1.0) * 0.8448275862068966);
    Values matrix{out.coverageMatrix};
    matrix.add(t.coverage, 0, 18);
  }
  return out;
}

}  // namespace tarvo::render::glass
