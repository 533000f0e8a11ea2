// Every blend mode drawn through the canvas, the command buffer and the executor, each
// pixel checked against the compositing formulas in their unpremultiplied form.
#include "raster_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tarvo::raster {
namespace {

using gfx::BlendMode;

// Holds unpremultiplied colour where reference() takes it in and premultiplied colour where it
// hands it back.
struct RGBA {
  double r, g, b, a;
};

// The weights add up to 1, so adding the same amount to each channel moves the luminosity by
// exactly that amount; setLum() depends on this.
double lum(const double c[3]) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
double sat(const double c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Pulls channels outside 0…1 toward the luminosity, which stays the same. l, n and x are read
// once, before any channel changes. With l 0.5 and x 1.5, the top channel becomes 0.5 + 1·0.5/1 =
// 1. Callers set a luminosity within 0…1, so neither divisor is 0 when its branch runs.
void clipColor(double c[3]) {
  double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void setLum(double c[3], double l) {
  double d = l - lum(c);
  for (int i = 0; i < 3; ++i) c[i] += d;
  clipColor(c);
}

// Works on indices so that each channel keeps its place: the largest becomes s, the smallest 0,
// the middle one keeps its relative position. With two equal largest channels, as in (0.6, 0.6,
// 0.2), the middle one comes out as s too.
void setSat(double c[3], double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // Both indices agree only when all three channels are equal; range would then be 0.
  if (mx == mn) {
    c[0] = c[1] = c[2] = 0;
    return;
  }
  // The three indices add up to 3, which leaves the middle one.
  int mid = 3 - mx - mn;
  double range = c[mx] - c[mn];
  // Has to come before the two writes below, since it still reads the old c[mn].
  c[mid] = (c[mid] - c[mn]) * s / range;
  c[mx] = s;
  c[mn] = 0;
}

// The separable blend functions B(cb, cs).
double separable(BlendMode m, double cb, double cs) {
  switch (m) {
    case BlendMode::kMultiply: return cb * cs;
    case BlendMode::kScreen: return cb + cs - cb * cs;
    case BlendMode::kOverlay: return separable(BlendMode::kHardLight, cs, cb);
    case BlendMode::kDarken: return std::min(cb, cs);
    case BlendMode::kLighten: return std::max(cb, cs);
    case BlendMode::kColorDodge:
      // Tested before cs, so a black backdrop stays black even under a source of 1; the next test
      // keeps the divisor above 0.
      if (cb == 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.0, cb / (1 - cs));
    case BlendMode::kColorBurn:
      // The backdrop goes first here as well: 1 stays 1 even where cs is 0.
      if (cb >= 1) return 1;
      if (cs == 0) return 0;
      return 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::kHardLight: return cs <= 0.5 ? cb * 2 * cs : separable(BlendMode::kScreen, cb, 2 * cs - 1);
    case BlendMode::kSoftLight: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two curves meet at cb 0.25, where both give 0.5.
      double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::kDifference: return std::fabs(cb - cs);
    case BlendMode::kExclusion: return cb + cs - 2 * cb * cs;
    default: return 0;
  }
}

// Reference result, unpremultiplied in and premultiplied out.
RGBA reference(BlendMode m, RGBA s, RGBA d) {
  double Sa = s.a, Da = d.a;
  const double S[3] = {s.r, s.g, s.b}, D[3] = {d.r, d.g, d.b};
  // Porter-Duff: co = cs·as·Fa + cb·ab·Fb.
  auto pd = [&](double Fa, double Fb) {
    RGBA o;
    double* out[3] = {&o.r, &o.g, &o.b};
    for (int i = 0; i < 3; ++i) *out[i] = S[i] * Sa * Fa + D[i] * Da * Fb;
    o.a = Sa * Fa + Da * Fb;
    return o;
  };
  switch (m) {
    case BlendMode::kClear: return pd(0, 0);
    case BlendMode::kSrc: return pd(1, 0);
    case BlendMode::kDst: return pd(0, 1);
    case BlendMode::kSrcOver: return pd(1, 1 - Sa);
    case BlendMode::kDstOver: return pd(1 - Da, 1);
    case BlendMode::kSrcIn: return pd(Da, 0);
    case BlendMode::kDstIn: return pd(0, Sa);
    case BlendMode::kSrcOut: return pd(1 - Da, 0);
    case BlendMode::kDstOut: return pd(0, 1 - Sa);
    case BlendMode::kSrcATop: return pd(Da, 1 - Sa);
    case BlendMode::kDstATop: return pd(1 - Da, Sa);
    case BlendMode::kXor: return pd(1 - Da, 1 - Sa);
    case BlendMode::kPlus: {
      RGBA o = pd(1, 1);
      return {std::min(o.r, 1.0), std::min(o.g, 1.0), std::min(o.b, 1.0), std::min(o.a, 1.0)};
    }
    case BlendMode::kModulate: return {S[0] * Sa * D[0] * Da, S[1] * Sa * D[1] * Da, S[2] * Sa * D[2] * Da, Sa * Da};
    default: break;
  }
  double B[3];
  // Depends on the order of the enum: modes from kHue up mix whole colours instead of single
  // channels, and whatever is not kHue, kSaturation or kColor takes the last branch.
  if (m >= BlendMode::kHue) {
    double t[3] = {S[0], S[1], S[2]};
    double b[3] = {D[0], D[1], D[2]};
    if (m == BlendMode::kHue) {
      // Saturation first, because setSat() also shifts the luminosity that setLum() then fixes.
      setSat(t, sat(D));
      setLum(t, lum(D));
    } else if (m == BlendMode::kSaturation) {
      setSat(b, sat(S));
      setLum(b, lum(D));
      std::copy(b, b + 3, t);
    } else if (m == BlendMode::kColor) {
      setLum(t, lum(D));
    } else {
      // The kColor formula with source and backdrop exchanged.
      setLum(b, lum(S));
      std::copy(b, b + 3, t);
    }
    std::copy(t, t + 3, B);
  } else {
    for (int i = 0; i < 3; ++i) B[i] = separable(m, D[i], S[i]);
  }
  // Co = as·(1−ab)·Cs + as·ab·B(Cb, Cs) + (1−as)·ab·Cb
  RGBA o;
  double* out[3] = {&o.r, &o.g, &o.b};
  for (int i = 0; i < 3; ++i) *out[i] = Sa * (1 - Da) * S[i] + Sa * Da * B[i] + (1 - Sa) * Da * D[i];
  o.a = Sa + Da * (1 - Sa);
  return o;
}

// Draws a grid with one column per mode and one row per colour pair, then reads back one pixel of
// each cell and compares it with reference().
TEST(BlendModeTest, EveryModeMatchesItsFormulaPerPixel) {
  // Pairs (source, destination), unpremultiplied, chosen to reach every branch.
  const std::pair<RGBA, RGBA> pairs[] = {
      {{0.9, 0.2, 0.4, 1.0}, {0.1, 0.6, 0.8, 1.0}},  {{0.3, 0.8, 0.1, 0.6}, {0.7, 0.3, 0.5, 0.8}},
      {{0.0, 0.5, 1.0, 0.5}, {1.0, 0.5, 0.0, 0.4}},  {{0.6, 0.6, 0.2, 0.8}, {0.2, 0.1, 0.9, 1.0}},
      {{1.0, 1.0, 1.0, 0.3}, {0.05, 0.9, 0.4, 0.7}}, {{0.25, 0.1, 0.75, 1.0}, {0.0, 0.0, 0.0, 0.0}},
  };
  constexpr int kCell = 4;
  const int rows = int(std::size(pairs));
  RasterDevice device(1);
  uint32_t surface = device.createSurface(gfx::kBlendModeCount * kCell, rows * kCell, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(gfx::kBlendModeCount * kCell, rows * kCell, &sink);
  auto color = [](RGBA c) { return gfx::Color4f{float(c.r), float(c.g), float(c.b), float(c.a)}; };
  for (int row = 0; row < rows; ++row)
    for (int m = 0; m < gfx::kBlendModeCount; ++m) {
      gfx::Rect cell = gfx::Rect::makeXYWH(float(m * kCell), float(row * kCell), kCell, kCell);
      gfx::Paint dst(color(pairs[row].second));
      // kSrc stores the pair's destination as it is, alpha included, so the mode under test blends
      // with a known backdrop.
      dst.setBlendMode(BlendMode::kSrc);
      canvas.drawRect(cell, dst);
      gfx::Paint src(color(pairs[row].first));
      src.setBlendMode(BlendMode(m));
      canvas.drawRect(cell, src);
    }
  ASSERT_TRUE(canvas.flush());
  Surface* s = device.surface(surface);
  for (int row = 0; row < rows; ++row)
    for (int m = 0; m < gfx::kBlendModeCount; ++m) {
      // The destination itself went through 8 bits first: use what was stored.
      RGBA d = pairs[row].second;
      // Rounds to the nearest of the 255 steps a stored channel can hold.
      auto q = [](double v) { return std::round(v * 255) / 255; };
      double da = q(d.a);
      // Premultiplies, rounds, then divides by the rounded alpha. Red 0.7 at alpha 0.8 is stored
      // as 143 over 204, so the formula gets about 0.701. Alpha 0 would divide by 0 and becomes
      // transparent black.
      RGBA dq = da > 0 ? RGBA{q(d.r * d.a) / da, q(d.g * d.a) / da, q(d.b * d.a) / da, da} : RGBA{0, 0, 0, 0};
      RGBA want = reference(BlendMode(m), pairs[row].first, dq);
      // One pixel in from the cell's top left corner, away from its edges.
      const uint8_t* px = s->row(row * kCell + 1) + (m * kCell + 1) * 4;
      const double got[4] = {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, px[3] / 255.0};
      const double expect[4] = {want.r, want.g, want.b, want.a};
      // The expected value is not rounded, so 2.5 levels around 142.8 accept bytes 141 to 145.
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], expect[k], 2.5 / 255)
            << gfx::blendModeName(BlendMode(m)) << " pair " << row << " channel " << k;
    }
}

}  // namespace
}  // namespace tarvo::raster
