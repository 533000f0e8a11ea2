// A band's meshes: triangles shaded from their vertices, as row spans or as masks.
#include "band_renderer.h"

#include "falloff_rows.h"
#include "pixel_rows.h"
#include "lanes/lanes.h"

#include <cmath>
#include <functional>

namespace tarvo::raster::detail {

// Each triangle's coverage (not anti-aliased, so shared edges leave no seam), shaded by
// barycentric interpolation of the vertex colours and of the texture coordinates (or the
// positions) at which the paint's shader is read; mode combines the shader (the paint's
// colour without one) as source with the colours as destination.
void BandRenderer::drawVertices(const DecodedOp& op) {
  if (top().clip.bounds.isEmpty()) return;
  const DecodedVertices& v = *op.vertices;
  const DecodedPaint& p = op.paint;
  const Matrix& m = top().matrix;
  std::optional<ShaderContext> shader;
  if (p.shader && !(shader = ShaderContext::make(*p.shader, Matrix(), p.color, keepsRange()))) return;
  DecodedPaint coverPaint = p;
  coverPaint.antiAlias = false;
  coverPaint.style = gfx::PaintStyle::kFill;
  const PixelTarget& t = target();
  // Source-over onto 8888 without a blender: each triangle is walked as spans of rows
  // and its colours blended a row at a time. The spans take the pixels the aliased
  // rasteriser takes (centres inside, edges half-open: a centre on a left or top edge
  // is out, on a right or bottom edge in), so meshes still tile without seams.
  const bool spans = (t.format == PixelFormat::kRGBA8888 || t.format == PixelFormat::kBGRA8888) && !blender_ &&
                     p.blend == gfx::BlendMode::kSrcOver;
  const bool colored = !v.colors.empty();
  const PremulColor opaquePaint =
      p.color.a > 0 ? PremulColor{p.color.r / p.color.a, p.color.g / p.color.a, p.color.b / p.color.a, 1}
                    : PremulColor{0, 0, 0, 0};
  const auto& uv = v.texCoords.empty() ? v.positions : v.texCoords;
  std::vector<float> us, ws;  // a span's shader coordinates
  // Shadow rings (the falloff program over its ramp) take their colours in lanes.
  const FalloffRowKernels* falloffKernels = spans && shader ? falloffRowKernels(lanes::bestTarget()) : nullptr;
  const std::optional<FalloffProgram> falloff =
      falloffKernels && !keepsRange() ? falloffProgramOf(*p.shader) : std::nullopt;
  // The span's colours in sampled_ source-over onto its pixels, under the clip's mask.
  const auto blendSpan = [&](int y, int x0, int n) {
    const Clip& clip = top().clip;
    const uint8_t* cov;
    if (clip.mask) {
      cov = clip.mask->coverage.data() + size_t(y - clip.mask->area.top) * clip.mask->area.width() +
            (x0 - clip.mask->area.left);
    } else {
      covered_.assign(size_t(n), 255);
      cov = covered_.data();
    }
    colorsOverRow8888(t.at(x0, y), sampled_.data(), cov, n, t.format == PixelFormat::kBGRA8888);
  };
  for (size_t t3 = 0; t3 + 2 < v.triangles.size(); t3 += 3) {
    const uint32_t i[3] = {v.triangles[t3], v.triangles[t3 + 1], v.triangles[t3 + 2]};
    gfx::Point d[3];
    for (int k = 0; k < 3; ++k) d[k] = m.mapXY(v.positions[i[k]].x, v.positions[i[k]].y);
    const double det = double(d[1].y - d[2].y) * (d[0].x - d[2].x) + double(d[2].x - d[1].x) * (d[0].y - d[2].y);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) continue;
    auto shade = [&](int x, int y) {
      const double px = x + 0.5, py = y + 0.5;
      float l0 = float((double(d[1].y - d[2].y) * (px - d[2].x) + double(d[2].x - d[1].x) * (py - d[2].y)) / det);
      float l1 = float((double(d[2].y - d[0].y) * (px - d[2].x) + double(d[0].x - d[2].x) * (py - d[2].y)) / det);
      float l2 = 1 - l0 - l1;
      auto mix = [&](const PremulColor& a, const PremulColor& b, const PremulColor& c) {
        return PremulColor{a.r * l0 + b.r * l1 + c.r * l2, a.g * l0 + b.g * l1 + c.g * l2,
                           a.b * l0 + b.b * l1 + c.b * l2, a.a * l0 + b.a * l1 + c.a * l2};
      };
      PremulColor out = p.color;
      // The shader (or the paint's colour, opaque) is the source, the vertex colours
      // the destination; the paint's alpha applies after.
      PremulColor s = opaquePaint;
      if (shader) {
        float u = uv[i[0]].x * l0 + uv[i[1]].x * l1 + uv[i[2]].x * l2;
        float w = uv[i[0]].y * l0 + uv[i[1]].y * l1 + uv[i[2]].y * l2;
        s = shader->sample(u, w);
        out = s;
      }
      if (colored) out = blend(v.mode, s, mix(v.colors[i[0]], v.colors[i[1]], v.colors[i[2]]));
      float a = std::clamp(out.a, 0.f, 1.f);
      out = {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
      if (colored || shader) {
        float k = p.color.a;
        out = {out.r * k, out.g * k, out.b * k, out.a * k};
      }
      return p.colorFilter ? applyColorFilter(*p.colorFilter, out) : out;
    };
    if (spans) {
      if (!std::isfinite(d[0].x + d[0].y + d[1].x + d[1].y + d[2].x + d[2].y)) continue;
      // The barycentrics' steps along a row, the same for every row of the triangle.
      const double step0 = double(d[1].y - d[2].y) / det, step1 = double(d[2].y - d[0].y) / det;
      triangleSpans(v, i, m, [&](int y, int x0, int x1) {
        const int n = x1 - x0;
        sampled_.resize(size_t(n));
        if (shader && !colored && !p.colorFilter) {
          // The shader over the span's points at once; the rest as shade() does.
          us.resize(size_t(n));
          ws.resize(size_t(n));
          // The barycentrics are linear along the row: each is its value at the
          // span's first centre plus a step per pixel (in double, so the floats
          // taken from them are shade()'s but where a sum lands within an ulp
          // of a float's rounding edge).
          const double py = y + 0.5, first = x0 + 0.5 - d[2].x;
          const double base0 = (double(d[1].y - d[2].y) * first + double(d[2].x - d[1].x) * (py - d[2].y)) / det;
          const double base1 = (double(d[2].y - d[0].y) * first + double(d[0].x - d[2].x) * (py - d[2].y)) / det;
          const float u0 = uv[i[0]].x, u1 = uv[i[1]].x, u2 = uv[i[2]].x;
          const float w0 = uv[i[0]].y, w1 = uv[i[1]].y, w2 = uv[i[2]].y;
          if (falloff) {
            // A shadow ring's falloff: the same colours in lanes, with no call per
            // point, blended straight onto the pixels where no mask covers them partly.
            const FalloffSpan fs{base0, base1, step0, step1, {u0, u1, u2}, {w0, w1, w2}, p.color.a};
            us.resize(size_t(n) + 8);
            if (!top().clip.mask) {
              if (falloffKernels->over(*falloff, fs, n, us.data(), t.at(x0, y), t.format == PixelFormat::kBGRA8888))
                return;
            } else if (falloffKernels->colors(*falloff, fs, n, us.data(), &sampled_[0].r)) {
              return blendSpan(y, x0, n);
            }
          }
          float* uRow = us.data();
          float* wRow = ws.data();
          for (int k = 0; k < n; ++k) {
            const float l0 = float(base0 + k * step0), l1 = float(base1 + k * step1);
            const float l2 = 1 - l0 - l1;
            uRow[k] = u0 * l0 + u1 * l1 + u2 * l2;
            wRow[k] = w0 * l0 + w1 * l1 + w2 * l2;
          }
          shader->samplePoints(us.data(), ws.data(), n, sampled_.data());
          // Each colour's four channels at once: std::clamp(v, 0, hi) is
          // max(0, min(hi, v)) in lanes (NaN and signed zeros alike), alpha
          // within [0, 1] and the colour within [0, alpha], all times k.
          const lanes::F32x4 k = lanes::splat<lanes::F32x4>(p.color.a);
          const lanes::F32x4 zero{}, one = lanes::splat<lanes::F32x4>(1.f);
          for (PremulColor& c : sampled_) {
            const lanes::F32x4 v = lanes::load<lanes::F32x4>(&c.r);
            const lanes::F32x4 a = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(v[3])));
            lanes::store(&c.r, lanes::max(zero, lanes::min(a, v)) * k);
          }
        } else {
          for (int x = x0; x < x1; ++x) sampled_[size_t(x - x0)] = shade(x, y);
        }
        blendSpan(y, x0, n);
      });
      continue;
    }
    DecodedOp tri;
    tri.op = gfx::cmd::Op::kDrawPath;
    tri.path.moveTo(v.positions[i[0]].x, v.positions[i[0]].y);
    tri.path.lineTo(v.positions[i[1]].x, v.positions[i[1]].y);
    tri.path.lineTo(v.positions[i[2]].x, v.positions[i[2]].y);
    tri.path.close();
    IRect area = deviceArea(tri, coverPaint, false);
    if (area.isEmpty()) continue;
    Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
    rasterizeInto(tri, coverPaint, true, false, &mask);
    const std::function<PremulColor(int, int)> custom = shade;
    Source src;
    src.custom = &custom;
    blit(area, &mask, src, p.blend);
  }
}

// The aliased coverage of one of a mesh's triangles as row spans within the clip's
// bounds: span(y, x0, x1) for pixels x0..x1-1 of row y. The corners are mapped and the
// edges crossed in double, as the rasteriser's aliased edges are, so the spans are its
// pixels: rows whose centre lies in (top, bottom] of an edge, pixels whose centre lies
// in (left crossing, right crossing].
template <typename Span>
void BandRenderer::triangleSpans(const DecodedVertices& v, const uint32_t* i, const Matrix& m, Span&& span) {
  struct Edge {
    double x0, y0, x1, y1;
  };
  double px[3], py[3];
  for (int k = 0; k < 3; ++k) {
    const double x = v.positions[i[k]].x, y = v.positions[i[k]].y;
    px[k] = x * double(m[0]) + y * double(m[1]) + double(m[2]);
    py[k] = x * double(m[3]) + y * double(m[4]) + double(m[5]);
  }
  Edge edges[3];
  int count = 0;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    if (py[k] == py[j]) continue;
    edges[count++] = py[k] < py[j] ? Edge{px[k], py[k], px[j], py[j]} : Edge{px[j], py[j], px[k], py[k]};
  }
  if (count < 2) return;
  const IRect& bounds = top().clip.bounds;
  const double top = std::min({py[0], py[1], py[2]}), bottom = std::max({py[0], py[1], py[2]});
  const int r0 = int(std::clamp<double>(std::floor(top + 0.5), bounds.top, bounds.bottom));
  const int r1 = int(std::clamp<double>(std::floor(bottom + 0.5), bounds.top, bounds.bottom));
  for (int y = r0; y < r1; ++y) {
    const double yc = y + 0.5;
    double xs[3];
    int n = 0;
    for (int k = 0; k < count; ++k) {
      const Edge& e = edges[k];
      // The same rows as the rasteriser's: centres in (y0, y1].
      if (!(y >= std::floor(e.y0 + 0.5) && y < std::floor(e.y1 + 0.5))) continue;
      const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
      xs[n++] = e.x0 + (yc - e.y0) * slope;
    }
    if (n != 2) continue;
    const double a = std::min(xs[0], xs[1]), b = std::max(xs[0], xs[1]);
    const int x0 = int(std::clamp<double>(std::floor(a + 0.5), bounds.left, bounds.right));
    const int x1 = int(std::clamp<double>(std::floor(b + 0.5), bounds.left, bounds.right));
    if (x1 > x0) span(y, x0, x1);
  }
}

}  // namespace tarvo::raster::detail
