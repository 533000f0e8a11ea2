/*
 * Decodes trees of image filters, works out which device pixels they read, and runs them over
 * premultiplied pixels. readImageFilter checks counts and word ranges before it hands out a node,
 * so the code that runs a filter indexes numbers, words and inputs without looking again.
 * applyImageFilter walks the tree from the output inwards: inputReads turns the area a stage has
 * to fill into the area its input has to fill, and a null input stands for the source image. A
 * blur or drop shadow directly on the source can go through applyImageFilterBytes instead, which
 * stays in 8 bits a channel. The reaches in inputReads must cover what the stages read, or pixels
 * near the limit go missing.
 */
#include "image_filter.h"

#include "blend.h"
#include "blur_engine.h"
#include "pixel_format.h"
#include "pixel_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace tarvo::raster {

namespace {

using gfx::IRect;
using gfx::cmd::ImageFilterKind;

// Alpha scales along with the colour, so a premultiplied colour stays one for k from 0 to 1.
PremulColor scale(const PremulColor& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a * k}; }
PremulColor add(const PremulColor& a, const PremulColor& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }

// Device lengths of a local unit along x and y.
float scaleX(const gfx::Matrix& m) { return std::hypot(m[0], m[3]); }
// The length of the matrix column, not its diagonal entry, so that a rotation keeps the scale: a
// quarter turn at scale 2 has m[4] = 0 and m[1] = −2, and still gives 2.
float scaleY(const gfx::Matrix& m) { return std::hypot(m[1], m[4]); }

// A local offset on the device, kept within ±2^20 (anything further moves the image out of
// every limit anyway) and 0 where it is not a number.
gfx::Point mapVector(const gfx::Matrix& m, float dx, float dy) {
  // Taking the difference of two mapped points drops the translation: at scale 2 with a
  // translation of 100, dx = 3 gives 106 − 100 = 6.
  gfx::Point a = m.mapXY(0, 0), b = m.mapXY(dx, dy);
  // NaN is tested first because std::clamp would let it through, and callers round the result to
  // an int. It can arise here from infinity minus infinity when both mapped points overflow.
  auto bounded = [](float v) { return std::isnan(v) ? 0.f : std::clamp(v, -1048576.f, 1048576.f); };
  return {bounded(b.x - a.x), bounded(b.y - a.y)};
}

// An empty rectangle must not take part in the min and max: joining {0, 0, 0, 0} to {50, 50, 60,
// 60} would otherwise stretch the result back to the origin.
IRect unite(const IRect& a, const IRect& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Index of coordinate v on an axis [lo, hi) after the tile mode; -1 where nothing is.
int tiled(int v, int lo, int hi, Tile tile) {
  int n = hi - lo;
  if (n <= 0) return -1;
  // tileTexel counts from 0, so the start of the axis is taken off before the call and added back
  // after it. With lo = 10, hi = 14 and v = 9 it is asked for texel −1 of 4.
  int t = tileTexel(v - lo, n, tile);
  return t < 0 ? -1 : lo + t;
}

// Filters over fewer pixels than this run on the calling thread: waking the pool costs
// more than their passes (a shadowed card is ~50,000). The bytes are the same either way.
constexpr size_t kPoolPixels = size_t(1) << 16;

// A null pool makes forRows run in the calling thread. The threshold is 65,536 pixels, so 256 ×
// 256 keeps the pool and 255 × 256 does not; both sides are widened to size_t before they are
// multiplied.
WorkerPool* poolFor(WorkerPool* pool, const IRect& area) {
  return area.isEmpty() || size_t(area.width()) * size_t(area.height()) < kPoolPixels ? nullptr : pool;
}

// With a pool, rows run at the same time and in no fixed order, so row may write only what belongs
// to its own y. Callers use the result straight after, and therefore count on run returning once
// the last chunk is done.
void forRows(WorkerPool* pool, int rows, const std::function<void(int)>& row) {
  if (!pool || rows < 64) {
    for (int y = 0; y < rows; ++y) row(y);
    return;
  }
  // The division rounds up so that a partial chunk is still run: 70 rows make (70 + 15) / 16 = 5
  // chunks, and the min below ends the last one after rows 64 to 69.
  const int chunk = 16, chunks = (rows + chunk - 1) / chunk;
  pool->run(chunks, [&](int index, int) {
    for (int y = index * chunk; y < std::min(rows, (index + 1) * chunk); ++y) row(y);
  });
}

FilterImage mapPixels(const FilterImage& in, const std::function<PremulColor(const PremulColor&)>& f) {
  FilterImage out = in;
  for (auto& p : out.pixels) p = f(p);
  return out;
}

// Only the bounds move. Pixels are stored relative to their bounds, so the buffer is the same
// wherever the image lies.
FilterImage translated(const FilterImage& in, int dx, int dy) {
  FilterImage out = in;
  out.bounds = {in.bounds.left + dx, in.bounds.top + dy, in.bounds.right + dx, in.bounds.bottom + dy};
  return out;
}

// fg over bg per pixel with f, over the union of their bounds within limit.
FilterImage combine(const FilterImage& bg, const FilterImage& fg, const IRect& limit,
                    const std::function<PremulColor(const PremulColor& fg, const PremulColor& bg)>& f) {
  // Watch the order of arguments: combine takes the background first, while f is called with the
  // foreground first. f also runs where only one of the two images has pixels, so it must cope
  // with a transparent partner.
  IRect bounds = unite(bg.bounds, fg.bounds);
  // When nothing is left within limit the bounds are reset, so that an empty image is made instead
  // of one over the rectangle intersect was given.
  if (!bounds.intersect(limit)) bounds = {};
  FilterImage out = FilterImage::make(bounds);
  for (int y = out.bounds.top; y < out.bounds.bottom; ++y)
    for (int x = out.bounds.left; x < out.bounds.right; ++x) out.ref(x, y) = f(fg.at(x, y), bg.at(x, y));
  return out;
}

PremulColor clampPremul(const PremulColor& c) {
  float a = std::clamp(c.a, 0.f, 1.f);
  return {std::clamp(c.r, 0.f, a), std::clamp(c.g, 0.f, a), std::clamp(c.b, 0.f, a), a};
}

// How much of the pixel at (x, y) the input's bounds cover once mapped: exactly for a mapping
// that keeps rectangles upright, by 4 × 4 samples otherwise.
float mappedCoverage(const gfx::Rect& inBounds, const gfx::Matrix& inverse, bool upright, const gfx::Rect& mapped,
                     int x, int y) {
  // The overlap of the pixel square with the mapped rectangle, as width times height: a left edge
  // at 2.25 leaves pixel 2 a width of 0.75. A negative width or height means no overlap, and both
  // are tested so that two negatives cannot multiply to a positive.
  if (upright) {
    const float w = std::fmin(mapped.right, float(x + 1)) - std::fmax(mapped.left, float(x));
    const float h = std::fmin(mapped.bottom, float(y + 1)) - std::fmax(mapped.top, float(y));
    return w > 0 && h > 0 ? w * h : 0;
  }
  int inside = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel on each axis and are mapped
      // back into the input. The test is half-open, so a sample exactly on the right or bottom
      // edge counts as outside; 8 hits out of 16 give a coverage of 0.5.
      const gfx::Point p = inverse.mapXY(float(x) + (float(i) + 0.5f) / 4, float(y) + (float(j) + 0.5f) / 4);
      inside += p.x >= inBounds.left && p.x < inBounds.right && p.y >= inBounds.top && p.y < inBounds.bottom;
    }
  return float(inside) / 16;
}

// The input drawn through deviceMatrix as Skia draws a transformed filter result: its
// pixels sampled with their edges repeated outward, under an anti-aliased clip to the mapped
// bounds, so that its edges stay as sharp as the mapping leaves them.
FilterImage transformImage(const FilterImage& in, const gfx::Matrix& deviceMatrix, bool linear, const IRect& limit) {
  // Each output pixel looks up its input point through the inverse, so a matrix that flattens the
  // image has nothing to draw with and gives an empty result.
  auto inverse = deviceMatrix.invert();
  if (!inverse || in.bounds.isEmpty()) return FilterImage::make({});
  const gfx::Rect inBounds = in.bounds.toRect();
  const gfx::Rect fullyMapped = deviceMatrix.mapRect(inBounds);
  if (!fullyMapped.isFinite()) return FilterImage::make({});
  // Cut to limit while still in float, before roundOut makes integers of it, so that a strong
  // magnification neither leaves the range of int nor allocates pixels nobody asked for.
  gfx::Rect mapped = {std::fmax(fullyMapped.left, float(limit.left)), std::fmax(fullyMapped.top, float(limit.top)),
                      std::fmin(fullyMapped.right, float(limit.right)),
                      std::fmin(fullyMapped.bottom, float(limit.bottom))};
  if (mapped.isEmpty()) return FilterImage::make({});
  // Zero skews are enough for the exact coverage, flips included. A quarter turn also keeps
  // rectangles upright, but its scale sits in the skew entries, so it takes the sampled path.
  const bool upright = !deviceMatrix.hasPerspective() && deviceMatrix[gfx::Matrix::kSkewX] == 0 &&
                       deviceMatrix[gfx::Matrix::kSkewY] == 0;
  const auto clamped = [&](int x, int y) {
    // right and bottom are exclusive, hence the − 1. The early return on empty bounds is what
    // keeps each low bound from passing its high bound here.
    return in.at(std::clamp(x, in.bounds.left, in.bounds.right - 1),
                 std::clamp(y, in.bounds.top, in.bounds.bottom - 1));
  };
  IRect outBounds = mapped.roundOut();
  FilterImage out = FilterImage::make(outBounds);
  for (int y = outBounds.top; y < outBounds.bottom; ++y)
    for (int x = outBounds.left; x < outBounds.right; ++x) {
      const float coverage = mappedCoverage(inBounds, *inverse, upright, fullyMapped, x, y);
      // Written as a negation so that a NaN coverage is skipped as well; skipped pixels keep the
      // transparency make gave them.
      if (!(coverage > 0)) continue;
      gfx::Point p = inverse->mapXY(x + 0.5f, y + 0.5f);
      PremulColor c;
      if (!linear) {
        c = clamped(int(std::floor(p.x)), int(std::floor(p.y)));
      } else {
        // Texel i has its centre at i + 0.5, so half a texel comes off before the floor. A point
        // at 3.5 gives x0 = 3 and kx = 0, texel 3 alone; a point at 4 gives x0 = 3 and kx = 0.5,
        // half each of texels 3 and 4.
        float fx = p.x - 0.5f, fy = p.y - 0.5f;
        int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        float kx = fx - x0, ky = fy - y0;
        PremulColor top = add(scale(clamped(x0, y0), 1 - kx), scale(clamped(x0 + 1, y0), kx));
        PremulColor bottom = add(scale(clamped(x0, y0 + 1), 1 - kx), scale(clamped(x0 + 1, y0 + 1), kx));
        c = add(scale(top, 1 - ky), scale(bottom, ky));
      }
      out.ref(x, y) = coverage >= 1 ? c : scale(c, coverage);
    }
  return out;
}

// The largest (or smallest) value over each window [i, i + 2r] of line (the windows' ends
// padded with 0, transparent): out[i] for i in [0, n − 2r). Blocks of 2r + 1 keep running
// extremes from their start and from their end, so each window is one comparison of two.
void windowExtremes(const float* line, int n, int r, bool takeMax, float* out, std::vector<float>& ahead,
                    std::vector<float>& behind) {
  const int k = 2 * r + 1;
  const auto pick = [takeMax](float a, float b) { return takeMax ? std::max(a, b) : std::min(a, b); };
  ahead.resize(size_t(n));
  behind.resize(size_t(n));
  for (int i = 0; i < n; ++i) ahead[size_t(i)] = i % k == 0 ? line[i] : pick(ahead[size_t(i - 1)], line[i]);
  // The last block may be shorter than k, so the running value also starts at n − 1; without that
  // test the first step would read behind[n].
  for (int i = n - 1; i >= 0; --i)
    behind[size_t(i)] = (i % k == k - 1 || i == n - 1) ? line[i] : pick(behind[size_t(i + 1)], line[i]);
  // A window is as long as a block, so it either is one block or spans two neighbours. behind[i]
  // covers it up to the end of the first block, and ahead[i + 2r] covers it from the start of the
  // block it ends in.
  for (int i = 0; i + 2 * r < n; ++i) out[i] = pick(behind[size_t(i)], ahead[size_t(i + 2 * r)]);
}

// Dilation (each channel's largest over the box of radii rx, ry) or erosion (smallest), with
// transparency outside the input: dilation grows the bounds by the radii, erosion keeps them.
FilterImage morphology(const FilterImage& in, int rx, int ry, bool dilate, const IRect& limit) {
  // Zero radii hand the input back whole, not cut to limit, so callers cannot take limit as a
  // bound on the result.
  if ((rx == 0 && ry == 0) || in.bounds.isEmpty()) return in;
  IRect bounds =
      dilate ? IRect{in.bounds.left - rx, in.bounds.top - ry, in.bounds.right + rx, in.bounds.bottom + ry} : in.bounds;
  if (!bounds.intersect(limit)) return FilterImage::make({});
  // Across: rows of the output's columns, over the rows the second pass reads.
  const IRect across{bounds.left, bounds.top - ry, bounds.right, bounds.bottom + ry};
  // The first pass works on ry more rows above and below than the output has, because
  // windowExtremes gives 2·ry fewer values than it reads. For 10 output rows and ry = 3, h is 16
  // and the second pass yields 16 − 6 = 10.
  const int w = across.width(), h = across.height();
  std::vector<float> mid(size_t(w) * h * 4), line, ahead, behind, result;
  for (int y = 0; y < h; ++y) {
    const int sy = across.top + y;
    if (sy < in.bounds.top || sy >= in.bounds.bottom) continue;  // transparent: stays 0
    for (int c = 0; c < 4; ++c) {
      line.assign(size_t(w + 2 * rx), 0.f);
      for (int i = 0; i < w + 2 * rx; ++i) {
        const PremulColor p = in.at(across.left - rx + i, sy);
        // Picking a channel by index counts on r, g, b and a following one another as four floats,
        // in that order.
        line[size_t(i)] = (&p.r)[c];
      }
      result.resize(size_t(w));
      windowExtremes(line.data(), w + 2 * rx, rx, dilate, result.data(), ahead, behind);
      for (int x = 0; x < w; ++x) mid[(size_t(y) * w + x) * 4 + c] = result[size_t(x)];
    }
  }
  FilterImage out = FilterImage::make(bounds);
  // The second pass runs down the columns of the first one's result. The largest value of a box is
  // the largest of its rows' largest, so two one-dimensional passes give the full box, and the
  // same holds for the smallest.
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 4; ++c) {
      line.resize(size_t(h));
      for (int y = 0; y < h; ++y) line[size_t(y)] = mid[(size_t(y) * w + x) * 4 + c];
      result.resize(size_t(bounds.height()));
      windowExtremes(line.data(), h, ry, dilate, result.data(), ahead, behind);
      for (int y = 0; y < bounds.height(); ++y) (&out.ref(bounds.left + x, bounds.top + y).r)[c] = result[size_t(y)];
    }
  return out;
}

// color sampled at each pixel centre moved by scale·(channel − ½) of the unpremultiplied
// displacement there (nearest texel); the output reaches half the scale beyond the colour.
FilterImage displace(const FilterImage& displacement, const FilterImage& color, float scaleX, float scaleY,
                     int xChannel, int yChannel, const IRect& limit) {
  // A channel lies in 0…1, so channel − ½ moves a pixel by at most half the scale; a scale of 5
  // reaches 2.5, rounded up to 3. The cap comes before the conversion so that a huge scale still
  // fits an int.
  const int ox = int(std::ceil(std::fmin(std::fabs(scaleX) / 2, float(kMaxFilterOutset))));
  const int oy = int(std::ceil(std::fmin(std::fabs(scaleY) / 2, float(kMaxFilterOutset))));
  IRect bounds = color.bounds.isEmpty() ? IRect{}
                                        : IRect{color.bounds.left - ox, color.bounds.top - oy, color.bounds.right + ox,
                                                color.bounds.bottom + oy};
  if (!bounds.intersect(limit)) return FilterImage::make({});
  FilterImage out = FilterImage::make(bounds);
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x) {
      const PremulColor d = displacement.at(x, y);
      // Transparent displacement pixels give k = 0 instead of a division by zero, and then read as
      // channel value 0, which is still a displacement: at scale 20 they move the sample by 20 ·
      // (0 − 0.5) = −10. Alpha itself is not premultiplied, so it goes into plain as it is.
      const float k = d.a > 0 ? 1 / d.a : 0;
      const float plain[4] = {d.r * k, d.g * k, d.b * k, d.a};
      const float px = float(x) + 0.5f + scaleX * (plain[xChannel] - 0.5f);
      const float py = float(y) + 0.5f + scaleY * (plain[yChannel] - 0.5f);
      out.ref(x, y) = color.at(int(std::floor(px)), int(std::floor(py)));
    }
  return out;
}

// A shader filter's shader over all of limit.
FilterImage shade(const ImageFilterNode& node, const gfx::Matrix& ctm, const IRect& limit) {
  // readImageFilter accepts a shader filter without a shader; it draws nothing.
  if (!node.shader) return FilterImage::make({});
  auto context = ShaderContext::make(*node.shader, ctm);
  if (!context) return FilterImage::make({});
  FilterImage out = FilterImage::make(limit);
  for (int y = limit.top; y < limit.bottom; ++y)
    context->sampleRow(limit.left, y, limit.width(), &out.ref(limit.left, y));
  // Kept as a layer keeps it: 8 bits a channel (what a displacement reads off it).
  constexpr float k = 1.f / 255.f;
  for (PremulColor& c : out.pixels)
    c = {float(unitToByte(c.r)) * k, float(unitToByte(c.g)) * k, float(unitToByte(c.b)) * k,
         float(unitToByte(c.a)) * k};
  return out;
}

// An image filter's image: its source rectangle (the only pixels it samples, its edges
// repeated outward) drawn over the destination rectangle; nothing outside that.
FilterImage placeImage(const ImageFilterNode& node, const gfx::Matrix& ctm, const IRect& limit) {
  const auto& v = node.numbers;
  const gfx::Rect src{v[0], v[1], v[2], v[3]}, dst{v[4], v[5], v[6], v[7]};
  // The matrix leads from source to destination to device, and its inverse takes a device pixel
  // straight back to a point in the image.
  const auto inverse = gfx::Matrix::concat(ctm, gfx::Matrix::rectToRect(src, dst)).invert();
  // The points passed to sample are already in the image's own pixels, so the shader gets the
  // identity matrix and not ctm. node.shader is set for image filters, since readImageFilter fails
  // when the handle has no image.
  auto context = ShaderContext::make(*node.shader, gfx::Matrix());
  const gfx::Rect mapped = ctm.mapRect(dst);
  if (!inverse || !context || !mapped.isFinite()) return FilterImage::make({});
  IRect bounds = mapped.roundOut();
  if (!bounds.intersect(limit)) return FilterImage::make({});
  FilterImage out = FilterImage::make(bounds);
  // The outermost texel centres of the source rectangle. A source from 0 to 4 clamps the sampling
  // points to 0.5…3.5, so that linear filtering at the edge does not blend in texels from outside
  // the rectangle.
  const float left = std::floor(src.left) + 0.5f, top = std::floor(src.top) + 0.5f;
  const float right = std::max(left, std::ceil(src.right) - 0.5f), bottom = std::max(top, std::ceil(src.bottom) - 0.5f);
  for (int y = bounds.top; y < bounds.bottom; ++y)
    for (int x = bounds.left; x < bounds.right; ++x) {
      const gfx::Point p = inverse->mapXY(float(x) + 0.5f, float(y) + 0.5f);
      // Whether a pixel is drawn depends on its centre alone, tested before the clamp below, which
      // would pull points outside the rectangle onto its edge. The negated form turns NaN away
      // too.
      if (!(p.x >= src.left && p.x < src.right && p.y >= src.top && p.y < src.bottom)) continue;
      out.ref(x, y) = context->sample(std::clamp(p.x, left, right), std::clamp(p.y, top, bottom));
    }
  return out;
}

}  // namespace

// Empty or inverted bounds become the zero rectangle, so the size below cannot come from negative
// widths. The pixels start transparent, and several filters rely on that by simply skipping the
// pixels they do not cover.
FilterImage FilterImage::make(const IRect& bounds) {
  FilterImage f;
  f.bounds = bounds.isEmpty() ? IRect{} : bounds;
  f.pixels.assign(size_t(f.bounds.width()) * f.bounds.height(), PremulColor{});
  return f;
}

// The bytes hold the kind, the count of numbers, the numbers, the count of words, the words, what
// the kind adds, and last the inputs, each behind a presence flag. The reads must stay in that
// order, as the reader only moves forward. *out is set at the very end, so a failed read leaves it
// as it was.
bool readImageFilter(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ImageFilterNode>* out,
                     std::string* error, int depth) {
  // Inputs and nested shaders are read with depth + 1, so this bounds the recursion for trees that
  // alternate between the two.
  if (depth >= int(gfx::cmd::kMaxEffectDepth)) {
    *error = "image filters nest too deeply";
    return false;
  }
  auto node = std::make_shared<ImageFilterNode>();
  uint32_t kind = r.u32(), n = r.u32();
  // Kind 0 is refused because the table below is indexed with kind − 1. The limit of 11 is the
  // largest count of numbers in that table, and testing it before resize keeps a wild count from
  // allocating memory.
  if (!r.ok() || kind == 0 || kind > gfx::cmd::kLastImageFilterKind || n > 11) {
    *error = "paint has an unknown image filter";
    return false;
  }
  node->kind = ImageFilterKind(kind);
  node->numbers.resize(n);
  r.floats(node->numbers.data(), n);
  uint32_t m = r.u32();
  if (!r.ok() || m > 4) {
    *error = "image filter is malformed";
    return false;
  }
  for (uint32_t i = 0; i < m; ++i) node->words.push_back(r.u32());
  // Checked once for all kinds, so the filters start from finite numbers. Products with the matrix
  // can still overflow, which is why mapVector has its own bounds.
  for (float v : node->numbers)
    if (!std::isfinite(v)) {
      *error = "image filter values are not finite";
      return false;
    }
  // The count of numbers, words and inputs each kind has.
  struct Shape {
    uint32_t numbers, words, inputs;
  };
  // The row for a kind is kind − 1, so the order must follow the enum: the first row says that
  // kind 1 has two numbers, one word and one input. A new kind needs a row here, and raised limits
  // above if it has more than 11 numbers or 4 words.
  static constexpr Shape kShapes[] = {{2, 1, 1}, {0, 0, 1}, {11, 3, 1}, {0, 0, 2}, {2, 0, 1}, {8, 1, 1},
                                      {4, 1, 2}, {0, 1, 2}, {2, 1, 1},  {1, 2, 2}, {0, 1, 0}, {10, 4, 0}};
  const Shape& shape = kShapes[kind - 1];
  if (node->kind == ImageFilterKind::kColorFilter && !readColorFilter(r, images, &node->colorFilter, error))
    return false;
  // The counts have not been held against the table yet, so m == 1 has to be tested before
  // words[0] is read.
  if (node->kind == ImageFilterKind::kBlend && m == 1 && node->words[0] == gfx::cmd::kBlendFilterBlender &&
      !readEffectBlock(r, true, &node->blender, &node->blenderUniforms, error)) {
    // readEffectBlock can fail without leaving a message; one that it did leave is kept.
    if (error->empty()) *error = "image filter is malformed";
    return false;
  }
  if (node->kind == ImageFilterKind::kShader) {
    const uint32_t present = r.u32();
    if (!r.ok() || present > 1) {
      *error = "image filter is malformed";
      return false;
    }
    if (present && !readShader(r, images, &node->shader, error, depth + 1)) return false;
  }
  uint32_t inputs = r.u32();
  // This must come before the switch, which reads words and numbers at fixed positions, and before
  // the loop that reads the inputs.
  if (!r.ok() || n != shape.numbers || m != shape.words || inputs != shape.inputs) {
    *error = "image filter is malformed";
    return false;
  }
  bool wordsOk = true;
  switch (node->kind) {
    // The word is cast to a Tile when the filter runs, so values past the four tile modes have to
    // be turned away here.
    case ImageFilterKind::kBlur: wordsOk = node->words[0] <= 3 && node->numbers[0] >= 0 && node->numbers[1] >= 0; break;
    case ImageFilterKind::kMatrixTransform:
      wordsOk = node->words[0] <= 1 && node->words[1] <= 2 && node->words[2] <= 1;
      break;
    case ImageFilterKind::kDropShadow:
      wordsOk = node->words[0] <= 1 && node->numbers[2] >= 0 && node->numbers[3] >= 0;
      break;
    case ImageFilterKind::kArithmetic: wordsOk = node->words[0] <= 1; break;
    case ImageFilterKind::kBlend:
      // A word that is no blend mode passes only if it was the marker that made a blender be read
      // above.
      wordsOk = node->words[0] < uint32_t(gfx::kBlendModeCount) || node->blender != nullptr;
      break;
    case ImageFilterKind::kMorphology:
      wordsOk = node->words[0] <= 1 && node->numbers[0] >= 0 && node->numbers[1] >= 0;
      break;
    // Both words index the four channels in displace, so 3 is the largest allowed.
    case ImageFilterKind::kDisplacement: wordsOk = node->words[0] <= 3 && node->words[1] <= 3; break;
    case ImageFilterKind::kShader: wordsOk = node->words[0] <= 1; break;
    case ImageFilterKind::kImage: {
      const auto& v = node->numbers;
      const gfx::Rect src{v[0], v[1], v[2], v[3]}, dst{v[4], v[5], v[6], v[7]};
      // placeImage maps the source rectangle onto the destination and inverts that map, which
      // needs both to have an area.
      wordsOk = node->words[1] <= 1 && node->words[2] <= 2 && node->words[3] <= 1 && !src.isEmpty() && !dst.isEmpty();
      if (!wordsOk) break;
      auto image = std::make_shared<ShaderNode>();
      image->kind = gfx::cmd::ShaderKind::kImage;
      image->image = images ? images(node->words[0]) : nullptr;
      if (!image->image) {
        *error = "image filter names unknown image handle " + std::to_string(node->words[0]);
        return false;
      }
      // Sampled in the image's own pixels (the filter maps and clamps into the source).
      image->tile = image->tileY = Tile::kClamp;
      image->sampling = {gfx::FilterMode(node->words[1]), gfx::MipmapMode(node->words[2]), node->words[3] == 1, v[8],
                         v[9]};
      node->shader = std::move(image);
      break;
    }
    default: break;
  }
  if (!wordsOk) {
    *error = "image filter is malformed";
    return false;
  }
  for (uint32_t i = 0; i < inputs; ++i) {
    uint32_t present = r.u32();
    if (!r.ok() || present > 1) {
      *error = "image filter is malformed";
      return false;
    }
    std::shared_ptr<const ImageFilterNode> input;
    if (present && !readImageFilter(r, images, &input, error, depth + 1)) return false;
    // A missing input is stored as null and not left out, so that positions keep their meaning:
    // for a composition, input 0 is the outer filter and input 1 the inner one.
    node->inputs.push_back(std::move(input));
  }
  *out = std::move(node);
  return true;
}

// The fields are filled before they are checked, so after a failure out holds values that must not
// be used. A sigma of 0 is refused as well as a negative or NaN one.
bool readMaskFilter(gfx::ByteReader& r, MaskFilterNode* out, std::string* error) {
  out->style = r.u32();
  out->sigma = r.f32();
  uint32_t respect = r.u32();
  if (!r.ok() || out->style > 3 || respect > 1 || !std::isfinite(out->sigma) || !(out->sigma > 0)) {
    *error = "mask filter is malformed";
    return false;
  }
  out->respectMatrix = respect == 1;
  return true;
}

// Blurs interleaved 8-bit pixels into a new, tightly packed buffer: its rows are width · channels
// bytes long, whatever rowBytes the input has. When the input is empty or the blur lies wholly
// outside limit, the result has no bytes, only its channel count.
FilterBytes blurBytes(const uint8_t* pixels, size_t rowBytes, const IRect& bounds, int channels, float sigmaX,
                      float sigmaY, Tile tile, WorkerPool* pool, const IRect* limit, ScratchBytes* scratch) {
  // The sigmas are capped before the radii are taken from them, because the radii decide how large
  // the buffers below become.
  sigmaX = std::fmin(sigmaX, kMaxDeviceSigma);
  sigmaY = std::fmin(sigmaY, kMaxDeviceSigma);
  const int rx = blurSigmaToRadius(sigmaX), ry = blurSigmaToRadius(sigmaY);
  FilterBytes out;
  out.channels = channels;
  if (bounds.isEmpty()) return out;
  // The output reaches 3σ past the input's bounds and stops there, whatever the tile mode:
  // decal blurs transparency in, the others blur the input's edges tiled out.
  IRect outBounds{bounds.left - rx, bounds.top - ry, bounds.right + rx, bounds.bottom + ry};
  if (limit && !outBounds.intersect(*limit)) return out;
  out.bounds = outBounds;
  const size_t outSize = size_t(outBounds.width()) * outBounds.height() * channels;
  if (scratch) out.bytes = scratch->takeZeroed(outSize);
  else out.bytes.resize(outSize);
  const Plane8 dst{out.bytes.data(), size_t(outBounds.width()) * channels, outBounds};
  // What the output reads: its own bounds grown by the radii once more. An input from 0 to 100
  // with a radius of 6 makes an output from −6 to 106, which reads −12 to 112.
  IRect srcBounds{outBounds.left - rx, outBounds.top - ry, outBounds.right + rx, outBounds.bottom + ry};
  // The second case holds when limit keeps the output well inside the input: for an output from 40
  // to 60 and a radius of 6, the reads from 34 to 66 stay within 0 to 100, so the tile mode never
  // comes into play and no tiled copy is needed.
  if (tile == Tile::kDecal || bounds.contains(srcBounds)) {
    // Transparent outside: the pixels as they are.
    blurPlane8({const_cast<uint8_t*>(pixels), rowBytes, bounds}, dst, channels, sigmaX, sigmaY, pool,
               lanes::bestTarget(), scratch);
    return out;
  }
  // The input tiled over everything the output reads.
  std::vector<int> columns(size_t(srcBounds.width()));
  for (int x = srcBounds.left; x < srcBounds.right; ++x)
    columns[size_t(x - srcBounds.left)] = tiled(x, bounds.left, bounds.right, tile) - bounds.left;
  // Runs of neighbouring input columns (the inside of the input, whole tiles) copy in one go.
  struct Run {
    int at, from, length;
  };
  std::vector<Run> runs;
  // With an input 4 wide, clamped and read 2 past each side, the columns are 0 0 0 1 2 3 3 3. They
  // become the runs 0, 0, 0–3, 3, 3: a column that follows on from the last one lengthens the run,
  // and a repeated or backward one starts a new run.
  for (int i = 0; i < srcBounds.width(); ++i) {
    const int column = columns[size_t(i)];
    if (!runs.empty() && column == runs.back().from + runs.back().length) ++runs.back().length;
    else runs.push_back({i, column, 1});
  }
  // Every byte of it is written below.
  const size_t srcSize = size_t(srcBounds.width()) * srcBounds.height() * channels;
  std::vector<uint8_t> src = scratch ? scratch->take(srcSize) : std::vector<uint8_t>(srcSize);
  forRows(pool, srcBounds.height(), [&](int row) {
    const int sy = tiled(srcBounds.top + row, bounds.top, bounds.bottom, tile) - bounds.top;
    const uint8_t* in = pixels + size_t(sy) * rowBytes;
    uint8_t* o = src.data() + size_t(row) * srcBounds.width() * channels;
    for (const Run& r : runs)
      std::memcpy(o + size_t(r.at) * channels, in + size_t(r.from) * channels, size_t(r.length) * channels);
  });
  blurPlane8({src.data(), size_t(srcBounds.width()) * channels, srcBounds}, dst, channels, sigmaX, sigmaY, pool,
             lanes::bestTarget(), scratch);
  // Given back only after blurPlane8 has read it, since the scratch store may hand the buffer out
  // again.
  if (scratch) scratch->give(std::move(src));
  return out;
}

FilterImage blurImage(const FilterImage& in, float sigmaX, float sigmaY, Tile tile, WorkerPool* pool,
                      const IRect* limit) {
  // Returns the input uncut by limit, as blursAsBytes relies on when it keeps identity blurs off
  // the byte path.
  if ((blurIsIdentity(sigmaX) && blurIsIdentity(sigmaY)) || in.bounds.isEmpty()) return in;
  // In 8-bit premultiplied RGBA, and back.
  const IRect& b = in.bounds;
  std::vector<uint8_t> src(size_t(b.width()) * b.height() * 4);
  forRows(pool, b.height(), [&](int row) {
    const PremulColor* c = in.pixels.data() + size_t(row) * b.width();
    uint8_t* o = src.data() + size_t(row) * b.width() * 4;
    for (int i = 0; i < b.width(); ++i, o += 4)
      o[0] = unitToByte(c[i].r), o[1] = unitToByte(c[i].g), o[2] = unitToByte(c[i].b), o[3] = unitToByte(c[i].a);
  });
  FilterBytes blurred = blurBytes(src.data(), size_t(b.width()) * 4, b, 4, sigmaX, sigmaY, tile, pool, limit);
  FilterImage out = FilterImage::make(blurred.bounds);
  const IRect& ob = out.bounds;
  forRows(pool, ob.height(), [&](int row) {
    const uint8_t* p = blurred.bytes.data() + size_t(row) * ob.width() * 4;
    PremulColor* o = out.pixels.data() + size_t(row) * ob.width();
    constexpr float k = 1.f / 255.f;
    for (int i = 0; i < ob.width(); ++i, p += 4) o[i] = {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
  });
  return out;
}

// Returns false for filters it does not handle, leaving out untouched, so the caller can go on to
// applyImageFilter. True with empty bounds means that the filter was handled and nothing of it
// falls within limit.
bool applyImageFilterBytes(const ImageFilterNode& node, const uint8_t* pixels, size_t rowBytes, const IRect& bounds,
                           bool bgra, const gfx::Matrix& ctm, const IRect& limit, WorkerPool* pool, FilterBytes* out,
                           ScratchBytes* scratch) {
  const auto& v = node.numbers;
  // Filters without inputs are ruled out first, and then those whose first input is another
  // filter: the pixels passed in are the source, which only a null input stands for.
  if (node.inputs.empty() || node.inputs[0]) return false;
  pool = poolFor(pool, bounds);
  if (node.kind == ImageFilterKind::kBlur) {
    *out = blurBytes(pixels, rowBytes, bounds, 4, v[0] * scaleX(ctm), v[1] * scaleY(ctm), Tile(node.words[0]), pool,
                     &limit, scratch);
    return true;
  }
  if (node.kind != ImageFilterKind::kDropShadow) return false;
  // The source's alpha blurred and moved, tinted, then (unless only the shadow is asked
  // for) the source over it.
  const gfx::Point d = mapVector(ctm, v[0], v[1]);
  const int dx = int(std::lround(d.x)), dy = int(std::lround(d.y));
  const bool shadowOnly = node.words[0] == 1;
  // The shadow is blurred where the source lies and moved afterwards, so the limit moves the other
  // way: for a limit of 0 to 100 and dx = 10, only −10 to 90 has to be blurred.
  IRect shadowLimit{limit.left - dx, limit.top - dy, limit.right - dx, limit.bottom - dy};
  std::vector<uint8_t> alpha(size_t(std::max(bounds.width(), 0)) * std::max(bounds.height(), 0));
  forRows(pool, bounds.height(), [&](int row) {
    // Alpha is byte 3 in both RGBA and BGRA pixels, so this needs no look at bgra. Blurring that
    // one channel is enough, because the shadow takes its colour from the tint.
    const uint8_t* in = pixels + size_t(row) * rowBytes + 3;
    uint8_t* a = alpha.data() + size_t(row) * bounds.width();
    for (int i = 0; i < bounds.width(); ++i) a[i] = in[size_t(i) * 4];
  });
  FilterBytes shadow = blurBytes(alpha.data(), size_t(bounds.width()), bounds, 1, v[2] * scaleX(ctm),
                                 v[3] * scaleY(ctm), Tile::kDecal, pool, &shadowLimit);
  const IRect moved = shadow.bounds.isEmpty() ? IRect{}
                                              : IRect{shadow.bounds.left + dx, shadow.bounds.top + dy,
                                                      shadow.bounds.right + dx, shadow.bounds.bottom + dy};
  IRect area = shadowOnly ? moved : unite(moved, bounds);
  out->channels = 4;
  out->bounds = {};
  out->bytes.clear();
  if (!area.intersect(limit)) return true;
  out->bounds = area;
  // Every byte of it is written below.
  out->bytes = scratch ? scratch->take(size_t(area.width()) * area.height() * 4)
                       : std::vector<uint8_t>(size_t(area.width()) * area.height() * 4);
  const float a = std::clamp(v[7], 0.f, 1.f);
  const float rgb[3] = {std::clamp(v[4], 0.f, 1.f) * a, std::clamp(v[5], 0.f, 1.f) * a, std::clamp(v[6], 0.f, 1.f) * a};
  // The tint is premultiplied and put into the pixels' own channel order. A colour of (1, 0.5, 0)
  // with alpha 0.5 is (0.5, 0.25, 0, 0.5), and for BGRA pixels the 0 comes first.
  const unsigned tint[4] = {unitToByte(bgra ? rgb[2] : rgb[0]), unitToByte(rgb[1]), unitToByte(bgra ? rgb[0] : rgb[2]),
                            unitToByte(a)};
  const uint8_t tint8[4] = {uint8_t(tint[0]), uint8_t(tint[1]), uint8_t(tint[2]), uint8_t(tint[3])};
  forRows(pool, area.height(), [&](int row) {
    const int y = area.top + row;
    uint8_t* o = out->bytes.data() + size_t(row) * area.width() * 4;
    const bool shadowRow = y >= moved.top && y < moved.bottom;
    const bool sourceRow = !shadowOnly && y >= bounds.top && y < bounds.bottom;
    // The row cut where the shadow and the source start and end; each piece in one go.
    int cuts[6] = {area.left, area.right, area.right, area.right, area.right, area.right};
    int n = 1;
    // For an area from 0 to 20, a shadow from 5 to 20 and a source from 0 to 15, only 5 and 15 lie
    // strictly inside, so the pieces are 0–5 with the source alone, 5–15 with both and 15–20 with
    // the shadow alone. At most four cuts join the first, which leaves room for the closing one.
    for (int c : {moved.left, moved.right, bounds.left, bounds.right})
      if (c > area.left && c < area.right) cuts[n++] = c;
    std::sort(cuts, cuts + n);
    cuts[n] = area.right;
    for (int k = 0; k < n; ++k) {
      const int x0 = cuts[k], x1 = cuts[k + 1];
      // Edges that coincide put the same cut in twice, which makes a piece of no width.
      if (x1 <= x0) continue;
      // Testing x0 is enough for the whole piece, since the shadow and the source start and end
      // only at cuts.
      const uint8_t* sh = shadowRow && x0 >= moved.left && x0 < moved.right
                              ? shadow.bytes.data() + size_t(y - moved.top) * shadow.bounds.width() + (x0 - moved.left)
                              : nullptr;
      const uint8_t* s = sourceRow && x0 >= bounds.left && x0 < bounds.right
                             ? pixels + size_t(y - bounds.top) * rowBytes + size_t(x0 - bounds.left) * 4
                             : nullptr;
      // Both pointers are null where the joined rectangle has a corner that neither image covers.
      // Those bytes still have to be written, because the scratch buffer is not cleared.
      shadowUnderRow(o + size_t(x0 - area.left) * 4, s, sh, tint8, x1 - x0);
    }
  });
  return true;
}

bool blursAsBytes(const ImageFilterNode& node, const gfx::Matrix& ctm) {
  if (node.kind != ImageFilterKind::kBlur || node.inputs.empty() || node.inputs[0]) return false;
  // An identity blur hands its input on unbounded by the limit; the float path keeps that.
  return !blurIsIdentity(node.numbers[0] * scaleX(ctm)) || !blurIsIdentity(node.numbers[1] * scaleY(ctm));
}

// Works in place and keeps the mask's area, so coverage blurred beyond it is lost: the caller has
// to leave room for the blur around the shape.
void blurMask(std::vector<uint8_t>& coverage, const IRect& area, float sigma, WorkerPool* pool) {
  sigma = std::fmin(sigma, kMaxDeviceSigma);
  if (blurIsIdentity(sigma) || area.isEmpty()) return;
  // The blur reads neighbours of pixels it has already written, so it needs an unchanged copy to
  // read from.
  const std::vector<uint8_t> source = coverage;
  blurPlane8({const_cast<uint8_t*>(source.data()), size_t(area.width()), area},
             {coverage.data(), size_t(area.width()), area}, 1, sigma, sigma, pool);
}

// One number for how far the filter may reach past its source, on whichever side and axis is
// widest. A stage adds its own reach to the largest among its inputs, and the sum is capped at
// kMaxFilterOutset.
int filterOutset(const ImageFilterNode& node, const gfx::Matrix& ctm) {
  int own = 0;
  const auto& v = node.numbers;
  switch (node.kind) {
    case ImageFilterKind::kBlur:
      own = std::max(gaussianRadius(v[0] * scaleX(ctm)), gaussianRadius(v[1] * scaleY(ctm)));
      break;
    case ImageFilterKind::kOffset: {
      gfx::Point d = mapVector(ctm, v[0], v[1]);
      own = int(std::ceil(std::max(std::fabs(d.x), std::fabs(d.y))));
      break;
    }
    case ImageFilterKind::kDropShadow: {
      gfx::Point d = mapVector(ctm, v[0], v[1]);
      own = int(std::ceil(std::max(std::fabs(d.x), std::fabs(d.y)))) +
            std::max(gaussianRadius(v[2] * scaleX(ctm)), gaussianRadius(v[3] * scaleY(ctm)));
      break;
    }
    // A matrix can send the image anywhere, so no closer reach is worked out for it.
    case ImageFilterKind::kMatrixTransform: own = kMaxFilterOutset; break;
    case ImageFilterKind::kMorphology:
      // Only dilation, word 1, grows the image; an erosion stays within its input's bounds.
      if (node.words[0] == 1) own = int(std::ceil(std::max(v[0] * scaleX(ctm), v[1] * scaleY(ctm))));
      break;
    case ImageFilterKind::kDisplacement:
      // Half the scale, as in displace: a scale of 20 under a matrix that doubles lengths reaches
      // 20 pixels.
      own = int(std::ceil(std::fabs(v[0]) * std::max(scaleX(ctm), scaleY(ctm)) / 2));
      break;
    default: break;
  }
  if (!(own >= 0)) own = kMaxFilterOutset;
  int inputs = 0;
  for (const auto& input : node.inputs)
    if (input) inputs = std::max(inputs, filterOutset(*input, ctm));
  // A composition runs one filter on the other's result, so the two reaches add up: 5 and 3 make
  // 8, where the largest of the inputs would give only 5.
  if (node.kind == ImageFilterKind::kCompose) {
    int outer = node.inputs[0] ? filterOutset(*node.inputs[0], ctm) : 0;
    int inner = node.inputs[1] ? filterOutset(*node.inputs[1], ctm) : 0;
    return std::min(outer + inner, kMaxFilterOutset);
  }
  return std::min(own + inputs, kMaxFilterOutset);
}

namespace {

// r within kFilterReadsAnywhere, so that reads grown or moved from it stay valid rectangles.
IRect withinAnywhere(const IRect& r) {
  IRect out = r;
  return out.intersect(kFilterReadsAnywhere) ? out : IRect{};
}
IRect grownBy(const IRect& r, int dx, int dy) {
  // Nothing read stays nothing: growing an empty rectangle by 5 would otherwise ask for a 10 × 10
  // square.
  if (r.isEmpty()) return r;
  return withinAnywhere({r.left - dx, r.top - dy, r.right + dx, r.bottom + dy});
}
IRect movedBy(const IRect& r, int dx, int dy) {
  if (r.isEmpty()) return r;
  return withinAnywhere({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
}

// The device pixels of input i of node that its output over dst is made from, with the
// reaches the stages run with below.
IRect inputReads(const ImageFilterNode& node, size_t i, const IRect& dst, const gfx::Matrix& ctm) {
  // Nothing to fill means nothing to read, which lets whole branches of the tree run on empty
  // areas. The cases below must use the same matrices, rounding and caps as applyImageFilter, or a
  // stage would read pixels its input was never asked to make.
  if (dst.isEmpty()) return {};
  const auto& v = node.numbers;
  switch (node.kind) {
    case ImageFilterKind::kBlur:
      return grownBy(dst, gaussianRadius(v[0] * scaleX(ctm)), gaussianRadius(v[1] * scaleY(ctm)));
    case ImageFilterKind::kMatrixTransform: {
      const gfx::Matrix local = gfx::Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      const auto inverse = ctm.invert();
      // applyImageFilter gives an empty image for such a matrix too, so there is nothing to read.
      if (!inverse) return {};
      const gfx::Matrix device = gfx::Matrix::concat(gfx::Matrix::concat(ctm, local), *inverse);
      const auto back = device.invert();
      // Under perspective the mapped corners need not bound what maps into dst.
      if (!back || device.hasPerspective()) return kFilterReadsAnywhere;
      // A pixel or two past dst on either side, so that the mapped input's anti-aliased
      // edge falls outside dst however the transform scales, and linear sampling's texels
      // beyond each mapped point.
      const gfx::Rect read = back->mapRect(grownBy(dst, 2, 2).toRect());
      if (!read.isFinite()) return kFilterReadsAnywhere;
      // Brought into range while still float, because roundOut turns the edges into integers.
      const auto clamp = [](float f) {
        return std::clamp(f, float(kFilterReadsAnywhere.left), float(kFilterReadsAnywhere.right));
      };
      return grownBy(gfx::Rect{clamp(read.left), clamp(read.top), clamp(read.right), clamp(read.bottom)}.roundOut(), 2,
                     2);
    }
    case ImageFilterKind::kCompose:
      // outer(inner(source)): the inner one fills what the outer one reads.
      return i == 0 || !node.inputs[0] ? dst : filterInputBounds(*node.inputs[0], dst, ctm);
    case ImageFilterKind::kOffset: {
      const gfx::Point d = mapVector(ctm, v[0], v[1]);
      // The output at x comes from x − d, so the area moves backwards: filling 0 to 100 at an
      // offset of 10 reads −10 to 90. The rounding is the same as in applyImageFilter, which keeps
      // the two from differing by a pixel.
      return movedBy(dst, -int(std::lround(d.x)), -int(std::lround(d.y)));
    }
    case ImageFilterKind::kDropShadow: {
      const gfx::Point d = mapVector(ctm, v[0], v[1]);
      // Undoes the shadow's steps in reverse: it was blurred and then moved, so the area is moved
      // back first and then grown by the blur.
      const IRect shadow = grownBy(movedBy(dst, -int(std::lround(d.x)), -int(std::lround(d.y))),
                                   gaussianRadius(v[2] * scaleX(ctm)), gaussianRadius(v[3] * scaleY(ctm)));
      // Unless only the shadow is wanted, the source is drawn over it unmoved, so dst itself is
      // read as well.
      return node.words[0] == 1 ? shadow : unite(shadow, dst);
    }
    case ImageFilterKind::kMorphology: {
      // Dilation and erosion alike look across the radii.
      const auto radius = [](float r) { return int(std::lround(std::clamp(r, 0.f, gfx::cmd::kMaxMorphologyRadius))); };
      return grownBy(dst, radius(v[0] * scaleX(ctm)), radius(v[1] * scaleY(ctm)));
    }
    case ImageFilterKind::kDisplacement: {
      if (i == 0) return dst;  // the displacement map is read where it is applied
      const int ox = int(std::ceil(std::fmin(std::fabs(v[0] * scaleX(ctm)) / 2, float(kMaxFilterOutset))));
      const int oy = int(std::ceil(std::fmin(std::fabs(v[0] * scaleY(ctm)) / 2, float(kMaxFilterOutset))));
      return grownBy(dst, ox, oy);
    }
    case ImageFilterKind::kShader:
    case ImageFilterKind::kImage: return {};
    default: return dst;  // colour filters, arithmetic and blends read each input in place
  }
}

}  // namespace

// The part of the source needed to fill dst. It follows the areas down through the tree until it
// meets null inputs, which read the source directly, and joins what the branches need. Shaders and
// placed images make their own pixels and need none of it.
IRect filterInputBounds(const ImageFilterNode& node, const IRect& dst, const gfx::Matrix& ctm) {
  if (node.kind == ImageFilterKind::kShader || node.kind == ImageFilterKind::kImage) return {};
  if (node.kind == ImageFilterKind::kCompose) {
    // The source reaches the outer filter only through the inner one.
    const IRect read = inputReads(node, 1, dst, ctm);
    return node.inputs[1] ? filterInputBounds(*node.inputs[1], read, ctm) : read;
  }
  IRect reads;
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const IRect read = inputReads(node, i, dst, ctm);
    reads = unite(reads, node.inputs[i] ? filterInputBounds(*node.inputs[i], read, ctm) : read);
  }
  return reads;
}

// limit is the area the result has to fill, not one it is cut to in every case: a colour filter or
// an offset placed on the source returns all of the source's pixels. Callers should go by the
// bounds of the image they get.
FilterImage applyImageFilter(const ImageFilterNode& node, const FilterImage& source, const gfx::Matrix& ctm,
                             const IRect& limit, WorkerPool* pool) {
  // Each input is made only as far as this stage reads it to fill limit.
  auto input = [&](size_t i) -> FilterImage {
    const auto& in = node.inputs[i];
    return in ? applyImageFilter(*in, source, ctm, inputReads(node, i, limit, ctm), pool) : source;
  };
  const auto& v = node.numbers;
  switch (node.kind) {
    case ImageFilterKind::kBlur:
      return blurImage(input(0), v[0] * scaleX(ctm), v[1] * scaleY(ctm), Tile(node.words[0]), pool, &limit);
    case ImageFilterKind::kColorFilter: {
      const ColorFilterNode& f = *node.colorFilter;
      return mapPixels(input(0), [&](const PremulColor& c) { return applyColorFilter(f, c); });
    }
    case ImageFilterKind::kMatrixTransform: {
      gfx::Matrix local = gfx::Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      // The local matrix applied in the draw's space: ctm · local · ctm⁻¹ in device space.
      auto inverse = ctm.invert();
      if (!inverse) return FilterImage::make({});
      gfx::Matrix device = gfx::Matrix::concat(gfx::Matrix::concat(ctm, local), *inverse);
      return transformImage(input(0), device, node.words[0] == 1 || node.words[2] == 1, limit);
    }
    case ImageFilterKind::kCompose: {
      FilterImage inner = node.inputs[1]
                              ? applyImageFilter(*node.inputs[1], source, ctm, inputReads(node, 1, limit, ctm), pool)
                              : source;
      // The inner result is passed as the source, so each null input inside the outer tree now
      // means that image and not the original one.
      return node.inputs[0] ? applyImageFilter(*node.inputs[0], inner, ctm, limit, pool) : inner;
    }
    case ImageFilterKind::kOffset: {
      gfx::Point d = mapVector(ctm, v[0], v[1]);
      return translated(input(0), int(std::lround(d.x)), int(std::lround(d.y)));
    }
    case ImageFilterKind::kDropShadow: {
      FilterImage in = input(0);
      PremulColor tint{std::clamp(v[4], 0.f, 1.f) * std::clamp(v[7], 0.f, 1.f),
                       std::clamp(v[5], 0.f, 1.f) * std::clamp(v[7], 0.f, 1.f),
                       std::clamp(v[6], 0.f, 1.f) * std::clamp(v[7], 0.f, 1.f), std::clamp(v[7], 0.f, 1.f)};
      // Only the input's alpha counts, not its colour: alpha 0.5 under a tint of alpha 0.5 gives a
      // shadow of alpha 0.25.
      FilterImage shadow = mapPixels(in, [&](const PremulColor& c) { return scale(tint, c.a); });
      // The shadow is blurred where the input lies and then moved: as far as it is seen
      // once moved.
      const gfx::Point d = mapVector(ctm, v[0], v[1]);
      const int dx = int(std::lround(d.x)), dy = int(std::lround(d.y));
      const IRect shadowLimit = movedBy(limit, -dx, -dy);
      shadow = blurImage(shadow, v[2] * scaleX(ctm), v[3] * scaleY(ctm), Tile::kDecal, pool, &shadowLimit);
      shadow = translated(shadow, dx, dy);
      if (node.words[0] == 1) return shadow;
      // The shadow is passed as the background and the unmoved input as the foreground, so the
      // input covers its own shadow.
      return combine(shadow, in, limit, [](const PremulColor& fg, const PremulColor& bg) {
        return blend(gfx::BlendMode::kSrcOver, fg, bg);
      });
    }
    case ImageFilterKind::kArithmetic: {
      const float k1 = v[0], k2 = v[1], k3 = v[2], k4 = v[3];
      const bool enforce = node.words[0] == 1;
      // Input 0 is the background b and input 1 the foreground f, so k2 weighs input 1 and k3
      // input 0. With k2 = k3 = 0.5 and the others 0, f = 0.8 and b = 0.4 give 0.6.
      return combine(input(0), input(1), limit, [&](const PremulColor& f, const PremulColor& b) {
        auto channel = [&](float fc, float bc) { return std::clamp(k1 * fc * bc + k2 * fc + k3 * bc + k4, 0.f, 1.f); };
        PremulColor out{channel(f.r, b.r), channel(f.g, b.g), channel(f.b, b.b), channel(f.a, b.a)};
        // Channels are computed independently, so a colour can end up above its alpha; red 0.9
        // with alpha 0.6 is brought down to 0.6 to be a valid premultiplied colour again.
        if (enforce) out = {std::min(out.r, out.a), std::min(out.g, out.a), std::min(out.b, out.a), out.a};
        return out;
      });
    }
    case ImageFilterKind::kBlend: {
      if (node.blender) {
        const effects::Uniforms uniforms{node.blenderUniforms.data()};
        return combine(input(0), input(1), limit, [&](const PremulColor& f, const PremulColor& b) {
          const effects::float4 out = node.blender->blender({f.r, f.g, f.b, f.a}, {b.r, b.g, b.b, b.a}, uniforms);
          // An effect's blender may return any numbers, and later stages expect colours within 0
          // and alpha.
          return clampPremul({out.r, out.g, out.b, out.a});
        });
      }
      const gfx::BlendMode mode = gfx::BlendMode(node.words[0]);
      return combine(input(0), input(1), limit,
                     [&](const PremulColor& f, const PremulColor& b) { return clampPremul(blend(mode, f, b)); });
    }
    case ImageFilterKind::kMorphology: {
      const auto radius = [](float r) { return int(std::lround(std::clamp(r, 0.f, gfx::cmd::kMaxMorphologyRadius))); };
      return morphology(input(0), radius(v[0] * scaleX(ctm)), radius(v[1] * scaleY(ctm)), node.words[0] == 1, limit);
    }
    case ImageFilterKind::kDisplacement:
      // Input 0 is the displacement map and input 1 the colour that is moved, matching inputReads,
      // where input 0 is read in place and input 1 with a margin.
      return displace(input(0), input(1), v[0] * scaleX(ctm), v[0] * scaleY(ctm), int(node.words[0]),
                      int(node.words[1]), limit);
    case ImageFilterKind::kShader: return shade(node, ctm, limit);
    case ImageFilterKind::kImage: return placeImage(node, ctm, limit);
  }
  // Reached only for a kind outside the enum, which readImageFilter does not let through; the
  // source then passes unfiltered.
  return source;
}

}  // namespace tarvo::raster
