// A band's blits: a source through a mask and the clip onto the target, a row at a time.
#include "band_renderer.h"

#include "blend_rows.h"
#include "copy_first.h"
#include "pixel_rows.h"

#include <cstring>

namespace tarvo::raster::detail {

void BandRenderer::blit(const IRect& area, const Mask* mask, const Source& src, gfx::BlendMode mode) {
  const PixelTarget& t = target();
  const Clip& clip = top().clip;
  bool bytes8888 = t.format == PixelFormat::kRGBA8888 || t.format == PixelFormat::kBGRA8888;
  bool fast =
      bytes8888 && src.uniform() && !blender_ && (mode == gfx::BlendMode::kSrcOver || mode == gfx::BlendMode::kSrc);
  uint8_t s8[4] = {};
  if (fast) {
    colorBytes8888(src.color, t.format == PixelFormat::kBGRA8888, s8);
  }
  // Opaque results replace the pixel outright where coverage is full.
  bool replaces = fast && (mode == gfx::BlendMode::kSrc || s8[3] == 255);
  // A continuous-corner box in one colour measures only the ends of its rows.
  const std::optional<ContinuousFillRows> continuousFill =
      src.shader && !src.custom && !src.sampler && !keepsRange()
          ? ContinuousFillRows::make(src.shader->node(), src.shader->inverse())
          : std::nullopt;
  ContinuousFillRows::RowHint continuousHint;
  const ContinuousInterior interior =
      continuousFill ? continuousInterior(*continuousFill, src.alpha) : ContinuousInterior{};
  int bpp = bytesPerPixel(t.format);
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* maskRow = mask ? mask->coverage.data() + size_t(y - area.top) * area.width() : nullptr;
    const uint8_t* clipRow = clip.mask
                                 ? clip.mask->coverage.data() +
                                       size_t(y - clip.mask->area.top) * clip.mask->area.width() - clip.mask->area.left
                                 : nullptr;
    uint8_t* px = t.at(area.left, y);
    if (replaces && !maskRow && !clipRow) {
      fillRow8888(px, s8, area.width());
      continue;
    }
    uint8_t* rowStart = px;
    if (fast) {
      // The clip's own row is the coverage when the draw has no mask (a full mask
      // scales nothing: 255·c/255 = c).
      const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
      if (!cov || (maskRow && clipRow)) {
        coverageRow(area, maskRow, clipRow);
        cov = covered_.data();
      }
      uniformRow8888(rowStart, s8, cov, area.width(), mode == gfx::BlendMode::kSrc);
      continue;
    }
    // Image draws sample their row in one go (see ImageSampler::sampleRow).
    const PremulColor* sampledRow = nullptr;
    if (src.sampler && !src.custom) {
      // Unfiltered texels at full paint alpha blend straight from the image's bytes, and
      // bilinear samples of 8-bit texels (whole bytes) from the row of them.
      const int32_t* offsets = nullptr;
      const uint8_t* texels = nullptr;
      if (bytes8888 && !blender_ && src.alpha == 1 && !src.filter && !src.tintAlphaOnly && !src.shader &&
          ((texels = src.sampler->nearestRow(area.left, y, area.width(), &offsets)) ||
           (texels = src.sampler->linearRow(area.left, y, area.width())))) {
        const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
        if (maskRow && clipRow) {
          coverageRow(area, maskRow, clipRow);
          cov = covered_.data();
        }
        const bool bgra = t.format == PixelFormat::kBGRA8888;
        if (mode == gfx::BlendMode::kSrcOver) texelsOverRow8888(rowStart, texels, offsets, cov, area.width(), bgra);
        else texelsInModeRow(mode, rowStart, texels, offsets, cov, area.width(), bgra);
        continue;
      }
      if (bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver && src.alpha == 1 && !src.filter &&
          !src.tintAlphaOnly && !src.shader) {
        // A mipmapped row is sampled, blended and stored a register of pixels at a time.
        const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
        if (maskRow && clipRow) {
          coverageRow(area, maskRow, clipRow);
          cov = covered_.data();
        }
        if (src.sampler->mipmapOverRow8888(area.left, y, area.width(), cov, t.format == PixelFormat::kBGRA8888,
                                           rowStart))
          continue;
      }
      sampled_.resize(size_t(area.width()));
      src.sampler->sampleRow(area.left, y, area.width(), sampled_.data());
      src.fromSampledRow(area.left, y, area.width(), sampled_.data());
      sampledRow = sampled_.data() - area.left;
      if (bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
        coverageRow(area, maskRow, clipRow);
        colorsOverRow8888(rowStart, sampled_.data(), covered_.data(), area.width(), t.format == PixelFormat::kBGRA8888);
        continue;
      }
    } else if (src.shader && !src.custom) {
      // Shaders too a row at a time (the map to shader space made once per row).
      sampled_.resize(size_t(area.width()));
      const PremulColor* ready = shaded_ ? shaded_->span(area.left, area.right, y) : nullptr;
      if (!ready && !maskRow && continuousFill && bytes8888 && !blender_ && !src.filter &&
          mode == gfx::BlendMode::kSrcOver) {
        continuousFillRow(*continuousFill, continuousHint, interior, area, y, src.alpha, clipRow, rowStart);
        continue;
      }
      if (!ready && bytes8888 && !blender_ && !src.filter && mode == gfx::BlendMode::kSrcOver) {
        // A clamped gradient is shaded, blended and stored a register of pixels at a
        // time, skipping what the coverage leaves out.
        const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
        if (maskRow && clipRow) {
          coverageRow(area, maskRow, clipRow);
          cov = covered_.data();
        }
        if (src.shader->gradientOverRow8888(area.left, y, area.width(), src.alpha, cov,
                                            t.format == PixelFormat::kBGRA8888, rowStart))
          continue;
      }
      if (!ready && maskRow && bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
        // A ring or a band shades and blends only the runs its mask covers.
        const uint8_t* cov = maskRow;
        if (clipRow) {
          coverageRow(area, maskRow, clipRow);
          cov = covered_.data();
        }
        // The covered pixels' centres, shaded in one go where a program runs once
        // over them (else run by run, as rows), then blended run by run.
        runs_.clear();
        pointXs_.clear();
        const bool points = src.shader->programOverPoints();
        int n = 0;
        forCoveredRuns(maskRow, area.width(), [&](int start, int end) {
          runs_.push_back({start, end});
          if (!points) src.shader->sampleRow(area.left + start, y, end - start, sampled_.data() + n);
          n += end - start;
          if (points)
            for (int i = start; i < end; ++i) pointXs_.push_back(float(area.left + i) + 0.5f);
        });
        if (points) {
          pointYs_.assign(size_t(n), float(y) + 0.5f);
          src.shader->samplePoints(pointXs_.data(), pointYs_.data(), n, sampled_.data());
        }
        src.fromShadedRow(sampled_.data(), n);
        const PremulColor* colors = sampled_.data();
        for (const auto& [start, end] : runs_) {
          colorsOverRow8888(rowStart + size_t(start) * 4, colors, cov + start, end - start,
                            t.format == PixelFormat::kBGRA8888);
          colors += end - start;
        }
        continue;
      }
      // A program's colours at full coverage and paint alpha go onto the bytes from its
      // own colours (over them, or in place of them in the source mode), without a
      // clamped row or a coverage row.
      if (!ready && !maskRow && !clipRow && bytes8888 && !blender_ && !src.filter && src.alpha == 1 &&
          (mode == gfx::BlendMode::kSrcOver || mode == gfx::BlendMode::kSrc) &&
          src.shader->runtimeOverRow8888(area.left, y, area.width(), rowStart, t.format == PixelFormat::kBGRA8888,
                                         mode == gfx::BlendMode::kSrc))
        continue;
      // The pool's shaded rows at full paint alpha are the source colours as they are.
      if (ready && !src.filter && src.alpha == 1 && bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
        coverageRow(area, maskRow, clipRow);
        colorsOverRow8888(rowStart, ready, covered_.data(), area.width(), t.format == PixelFormat::kBGRA8888);
        continue;
      }
      if (ready) std::memcpy(sampled_.data(), ready, size_t(area.width()) * sizeof(PremulColor));
      else if (maskRow) sampleCoveredRuns(*src.shader, area, y, maskRow, sampled_.data());
      else src.shader->sampleRow(area.left, y, area.width(), sampled_.data());
      src.fromShadedRow(sampled_.data(), area.width());
      sampledRow = sampled_.data() - area.left;
      if (bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
        coverageRow(area, maskRow, clipRow);
        colorsOverRow8888(rowStart, sampled_.data(), covered_.data(), area.width(), t.format == PixelFormat::kBGRA8888);
        continue;
      }
    }
    if (bytes8888 && !blender_) {
      // Every other mode onto 8-bit pixels: the row's colours blended in lanes.
      const float* colors = &src.color.r;
      int step = 0;
      if (!src.uniform()) {
        if (!sampledRow) {
          sampled_.resize(size_t(area.width()));
          for (int x = area.left; x < area.right; ++x) sampled_[size_t(x - area.left)] = src.at(x, y);
        }
        colors = &sampled_[0].r;
        step = 4;
      }
      // The mask's own row where no clip scales it.
      const uint8_t* cov = clipRow ? nullptr : maskRow;
      if (clipRow) {
        coverageRow(area, maskRow, clipRow);
        cov = covered_.data();
      }
      blendRowKernels().blendRow(int(mode), colors, step, rowStart, cov, area.width(),
                                 t.format == PixelFormat::kBGRA8888);
      continue;
    }
    for (int x = area.left; x < area.right; ++x) {
      if (maskRow && !maskRow[x - area.left]) {
        // Runs without coverage (the inside of a stroke's bounds) are skipped
        // eight bytes at a time.
        while (x + 9 <= area.right) {
          uint64_t word;
          std::memcpy(&word, maskRow + (x + 1 - area.left), 8);
          if (word) break;
          x += 8;
        }
        continue;
      }
      px = rowStart + size_t(x - area.left) * bpp;
      unsigned cov = maskRow ? maskRow[x - area.left] : 255u;
      if (clipRow) cov = div255(cov * clipRow[x]);
      if (!cov) continue;
      PremulColor s = sampledRow ? sampledRow[x] : src.at(x, y);
      PremulColor d = loadPixel(t.format, px);
      PremulColor out = blendPixel(mode, s, d);
      if (cov < 255) {
        float k = cov / 255.f;
        out = {d.r + (out.r - d.r) * k, d.g + (out.g - d.g) * k, d.b + (out.b - d.b) * k, d.a + (out.a - d.a) * k};
      }
      storePixel(t.format, px, out);
    }
  }
}

// Unfiltered texels (texel i at texels + offsets[i], or + 4·i without offsets) at full
// alpha onto a row of 8888 pixels with any mode but source-over: a cached composite drawn
// back with source is a copy of its bytes where nothing covers it partly, and every other
// case blends the texels' bytes in lanes, which is the sampled row's arithmetic (a texel's
// colour is its bytes / 255 either way) without a sample per pixel.
void BandRenderer::texelsInModeRow(gfx::BlendMode mode, uint8_t* px, const uint8_t* texels, const int32_t* offsets,
                                   const uint8_t* cov, int count, bool bgra) {
  const size_t bytes = size_t(count) * 4;
  if (mode == gfx::BlendMode::kSrc && !cov && !offsets && !bgra) {
    std::memcpy(px, texels, bytes);
    return;
  }
  // The row's texels gathered in the pixels' channel order.
  texelRow_.resize(bytes);
  uint8_t* row = texelRow_.data();
  if (offsets)
    for (int i = 0; i < count; ++i) std::memcpy(row + size_t(i) * 4, texels + offsets[i], 4);
  else std::memcpy(row, texels, bytes);
  if (bgra)
    for (size_t i = 0; i < bytes; i += 4) std::swap(row[i], row[i + 2]);
  if (mode == gfx::BlendMode::kSrc && !cov) {
    std::memcpy(px, row, bytes);
    return;
  }
  blendRowKernels().blendPixelsRow(int(mode), row, 1.f, px, cov, count, bgra);
}

// The runs of a mask row that cover anything, as [start, end) offsets: a ring or a band
// shades its few covered pixels rather than its whole bounds. Short gaps are taken
// through (each run costs a call).
template <typename Run>
void BandRenderer::forCoveredRuns(const uint8_t* maskRow, int width, Run&& run) {
  constexpr int kGap = 16;
  int x = 0;
  while (x < width) {
    int start = x;
    // Empty stretches (the inside of a ring) are passed eight bytes at a time.
    for (uint64_t word; start + 8 <= width && (std::memcpy(&word, maskRow + start, 8), word == 0);) start += 8;
    while (start < width && !maskRow[start]) ++start;
    if (start == width) break;
    int end = start, zeros = 0;
    while (end < width && zeros < kGap) {
      zeros = maskRow[end] ? 0 : zeros + 1;
      ++end;
    }
    end -= zeros;
    run(start, end);
    x = end;
  }
}

// A shader's row where the mask covers anything; the rest is transparent (coverage 0).
void BandRenderer::sampleCoveredRuns(const ShaderContext& shader, const IRect& area, int y, const uint8_t* maskRow,
                                     PremulColor* out) {
  std::fill(out, out + area.width(), PremulColor{});
  forCoveredRuns(maskRow, area.width(),
                 [&](int start, int end) { shader.sampleRow(area.left + start, y, end - start, out + start); });
}

namespace {

// The most pixels of a row's two ends blended together (a copy of them, fixed in size).
constexpr int kFewEnds = 8;

}  // namespace

BandRenderer::ContinuousInterior BandRenderer::continuousInterior(const ContinuousFillRows& fill, float alpha) const {
  ContinuousInterior interior{fill.interiorColor(alpha), {}};
  colorBytes8888(interior.color, target().format == PixelFormat::kBGRA8888, interior.bytes);
  return interior;
}

// One row of a continuous-corner box in one colour, source-over onto 8888 pixels: the
// colours the program gives, with its ends measured and its whole middle taken as the
// colour; the pixels it leaves transparent keep their bytes, as the row blend keeps them.
void BandRenderer::continuousFillRow(const ContinuousFillRows& fill, ContinuousFillRows::RowHint& hint,
                                     const ContinuousInterior& interior, const IRect& area, int y, float alpha,
                                     const uint8_t* clipRow, uint8_t* px) {
  ContinuousFillRows::RowRuns runs;
  fill.row(area.left, area.right, y, alpha, sampled_.data(), hint, &runs);
  const int from = runs.measuredFrom - area.left, wholeFrom = runs.wholeFrom - area.left;
  const int wholeTo = runs.wholeTo - area.left, to = runs.measuredTo - area.left;
  const bool bgra = target().format == PixelFormat::kBGRA8888;
  coverageRow(area, nullptr, clipRow);
  const auto over = [&](int start, int end) {
    if (end > start)
      colorsOverRow8888(px + size_t(start) * 4, sampled_.data() + start, covered_.data() + start, end - start, bgra);
  };
  if (interior.color.a != 1.f || clipRow) {
    // The middle blends as the program's colours would.
    std::fill(sampled_.begin() + wholeFrom, sampled_.begin() + wholeTo, interior.color);
    over(from, to);
    return;
  }
  // An opaque colour replaces the middle: c + d·(1 − 1) is c whatever the pixel.
  if (wholeTo > wholeFrom) fillRow8888(px + size_t(wholeFrom) * 4, interior.bytes, wholeTo - wholeFrom);
  const int left = wholeFrom - from, right = to - wholeTo;
  if (left + right > kFewEnds) {
    over(from, wholeFrom);
    over(wholeTo, to);
    return;
  }
  // Short ends (a pixel or a few each) in one blend, side by side in a copy: a pixel's bytes
  // depend on its own colour, coverage and bytes alone, and each call costs more than they do.
  PremulColor colours[kFewEnds];
  uint8_t bytes[kFewEnds * 4];
  few::copyFirst<sizeof(PremulColor), kFewEnds>(colours, sampled_.data() + from, left);
  few::copyFirst<sizeof(PremulColor), kFewEnds>(colours + left, sampled_.data() + wholeTo, right);
  few::copyFirst<4, kFewEnds>(bytes, px + size_t(from) * 4, left);
  few::copyFirst<4, kFewEnds>(bytes + left * 4, px + size_t(wholeTo) * 4, right);
  colorsOverRow8888(bytes, colours, covered_.data(), left + right, bgra);
  few::copyFirst<4, kFewEnds>(px + size_t(from) * 4, bytes, left);
  few::copyFirst<4, kFewEnds>(px + size_t(wholeTo) * 4, bytes + left * 4, right);
}

}  // namespace tarvo::raster::detail
