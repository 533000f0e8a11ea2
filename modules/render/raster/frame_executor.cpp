// The executor's public entry points, and a frame's run over its bands: the steps between
// the bands' stops and the threads each step takes.
#include "frame_executor.h"

#include "band_renderer.h"
#include "frame_schedule.h"
#include "glyph_draws.h"
#include "image_filter.h"
#include "shared_work.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::raster {

using gfx::IRect;
using namespace detail;

FrameExecutor::FrameExecutor(int threads, CoverageBackend backend) : backend_(backend), pool_(threads) {
  for (int i = 0; i < pool_.threadCount(); ++i) rasterizers_.push_back(makeCoverageRasterizer(backend));
}

FrameExecutor::~FrameExecutor() = default;

bool FrameExecutor::execute(const uint8_t* data, size_t size, const ImageLookup& images, Surface& surface,
                            std::string* error) {
  return execute(data, size, images, TypefaceLookup{}, surface, error);
}

bool FrameExecutor::execute(const uint8_t* data, size_t size, const ImageLookup& images,
                            const TypefaceLookup& typefaces, Surface& surface, std::string* error) {
  DecodedBuffer buffer;
  if (!decodeCommandBuffer(data, size, images, typefaces, &buffer, error)) return false;
  prepareGlyphRuns(buffer, glyphs_, glyphLimit(surface), glyphGamma(surface));
  run(buffer, surface);
  return true;
}

void FrameExecutor::execute(const DecodedBuffer& buffer, Surface& surface) {
  if (hasUnpreparedGlyphRuns(buffer)) {
    DecodedBuffer prepared = buffer;
    prepareGlyphRuns(prepared, glyphs_, glyphLimit(surface), glyphGamma(surface));
    run(prepared, surface);
    return;
  }
  run(buffer, surface);
}

const render::text::GlyphMaskGamma* FrameExecutor::glyphGamma(const Surface& surface) {
  const SurfacePropertySet& set = surface.properties();
  if (set.textGamma == 1.0f && set.textMaskBoost == 0.0f) return nullptr;
  if (!gamma_ || gammaOf_ != set.textGamma || boostOf_ != set.textMaskBoost) {
    gamma_.emplace(set.textGamma, set.textMaskBoost);
    gammaOf_ = set.textGamma;
    boostOf_ = set.textMaskBoost;
  }
  return &*gamma_;
}

// Glyph coverage is kept to the surface and a margin that filtered layers may reach into.
gfx::IRect FrameExecutor::glyphLimit(const Surface& surface) {
  constexpr int kMargin = 1024;
  return {-kMargin, -kMargin, surface.width() + kMargin, surface.height() + kMargin};
}

void FrameExecutor::run(const DecodedBuffer& buffer, Surface& surface) {
  const int bands = (surface.height() + kBandRows - 1) / kBandRows;
  if (bands <= 0) return;
  SharedWork shared;
  shared.scratch = &scratch_;
  shared.coverageMemo = keepsResults_ ? &coverageMemo_ : nullptr;
  FrameWork work;
  // On byte surfaces an opaque colour replaces a pixel whatever it held (a float pixel may
  // hold a value that colour times zero does not clear).
  const bool bytes = surface.format() == PixelFormat::kRGBA8888 || surface.format() == PixelFormat::kBGRA8888;
  shared.drawBounds = drawBoundsOf(buffer, IRect::makeWH(surface.width(), surface.height()), bytes, &work);
  // Threads for the bands: one per pixelsPerThread_ the draws cover, no more than there are
  // bands under them; a frame that draws little runs on the calling thread alone.
  const int busyBands =
      work.rowsEnd > work.rowsBegin ? (work.rowsEnd - 1) / kBandRows - work.rowsBegin / kBandRows + 1 : 0;
  const int bandThreads =
      int(std::clamp<int64_t>(std::min<int64_t>(work.pixels / pixelsPerThread_, busyBands), 1, pool_.threadCount()));
  std::vector<std::unique_ptr<BandRenderer>> renderers;
  renderers.reserve(size_t(bands));
  constexpr int kFar = 1 << 28;
  for (int i = 0; i < bands; ++i) {
    IRect band{0, i * kBandRows, surface.width(), std::min(surface.height(), (i + 1) * kBandRows)};
    BandRows rows{i == 0 ? -kFar : band.top, i == bands - 1 ? kFar : band.bottom};
    renderers.push_back(std::make_unique<BandRenderer>(buffer, surface, band, rows, shared, nullptr));
  }
  auto allBands = [&](const std::function<void(BandRenderer&)>& f) {
    pool_.run(
        bands,
        [&](int index, int worker) {
          BandRenderer& r = *renderers[size_t(index)];
          r.useRasterizer(*rasterizers_[size_t(worker)]);
          f(r);
        },
        bandThreads);
  };
  // Threads for a filter, blurred mask or backdrop: one per kFilterShare-th of pixelsPerThread_
  // its cost is worth. Its runs are one after another with nothing beside them to share
  // the wake-up, so a smaller share than the bands' pays for a thread.
  const int64_t filterShare = std::max<int64_t>(pixelsPerThread_ / kFilterShare, 1);
  auto threadsFor = [&](size_t op) {
    return int(std::clamp<int64_t>(work.filterPixels[op] / filterShare, 1, pool_.threadCount()));
  };
  auto filterShared = [&](size_t key) {
    WorkerPool::Cap cap(pool_, threadsFor(key));
    if (std::shared_ptr<Layer> layer = shared.findLayer(key))
      filterLayer(*layer, pool_, keepsResults_ ? &filterMemo_ : nullptr);
  };
  // A large program-shaded draw is shaded for all bands at once, its rows over the whole
  // pool, where it lies under fewer bands than the pool has threads (one under more bands is
  // spread by them) or where its colours can be kept for the next frame: a draw whose inputs
  // did not change (a glass over a still backdrop in a full repaint) then takes them back.
  const IRect surfaceArea = IRect::makeWH(surface.width(), surface.height());
  // A draw under fewer bands than the pool has threads leaves most of it waiting.
  auto spreadsOverPool = [&](const IRect& bounds) {
    const int underBands = (bounds.bottom - 1) / kBandRows - bounds.top / kBandRows + 1;
    return pool_.threadCount() >= 2 && underBands < pool_.threadCount();
  };
  auto shadedApart = [&](size_t i) {
    const DecodedOp& op = buffer.ops[i];
    if (!op.hasPaint || !op.paint.shader || op.paint.hasMaskFilter || op.paint.imageFilter ||
        !drawsThroughShape(op.op) || !runsProgram(*op.paint.shader))
      return false;
    // A continuous-corner box in one colour measures only its rows' ends, in its bands.
    if (ContinuousFillRows::isColorFill(*op.paint.shader)) return false;
    // Shading apart covers the whole bounds; an even-odd shape (a ring, a band round an
    // edge) leaves most of them empty and shades only its covered runs in its bands.
    if (!op.isRect && op.path.fillType() == gfx::PathFillType::kEvenOdd) return false;
    IRect bounds = shared.drawBounds[i] ? *shared.drawBounds[i] : IRect{};
    if (!bounds.intersect(surfaceArea)) return false;
    if (areaOf(bounds) * kProgramWeight < 2 * pixelsPerThread_) return false;
    return spreadsOverPool(bounds) ||
           (keepsResults_ && size_t(areaOf(bounds)) * sizeof(PremulColor) <= kShadedKeepBytes / 2);
  };
  auto shadeForBands = [&](size_t index) {
    IRect area;
    for (const auto& r : renderers) {
      const IRect part = r->shadedArea(index);
      if (part.isEmpty()) continue;
      if (area.isEmpty()) area = part;
      else area.join(part);
    }
    if (area.isEmpty()) return;
    const std::optional<ShaderContext> context = renderers[0]->shaderContext(index);
    if (!context) return;
    ShadedRows& rows = shared.shaded[index];
    rows.area = area;
    PremulColor* colors = nullptr;
    std::optional<ShadedInputs> inputs = keepsResults_ ? renderers[0]->shadedInputs(index, area) : std::nullopt;
    if (inputs) {
      if (const PremulColor* kept = shadedMemo_.find(*inputs, &pool_)) {
        rows.colors = kept;
        return;
      }
      if (shadedMemo_.worthKeeping(*inputs, &pool_)) {
        colors = shadedMemo_.keep(std::move(*inputs));  // every colour of the area is written below
      } else if (IRect bounds = shared.drawBounds[index] ? *shared.drawBounds[index] : IRect{};
                 !bounds.intersect(surfaceArea) || !spreadsOverPool(bounds)) {
        // Shaded apart only to be kept, and its images change every frame: the bands shade
        // it in place, onto their pixels, as with nothing kept.
        shared.shaded.erase(index);
        return;
      }
    }
    if (!colors) {
      const size_t count = size_t(area.width()) * size_t(area.height());
      if (shadedColors_.size() < count) shadedColors_.resize(count);
      colors = shadedColors_.data();
    }
    rows.colors = colors;
    const int threads = int(std::clamp<int64_t>(areaOf(area) * kProgramWeight / filterShare, 1, pool_.threadCount()));
    pool_.run(
        area.height(),
        [&](int row, int) {
          context->sampleRow(area.left, area.top + row, area.width(), colors + size_t(row) * size_t(area.width()));
        },
        threads);
  };
  for (const Step& step : schedule(buffer, shadedApart)) {
    switch (step.kind) {
      case Step::kOps: allBands([&](BandRenderer& r) { r.runOps(step.from, step.to); }); break;
      case Step::kFilteredDraw:
        allBands([&](BandRenderer& r) { r.beginFilteredDraw(step.from); });
        filterShared(step.from);
        allBands([](BandRenderer& r) { r.restoreOne(); });
        shared.forgetLayer(step.from);
        break;
      case Step::kFilteredRestore:
        filterShared(step.from);
        allBands([](BandRenderer& r) { r.restoreOne(); });
        shared.forgetLayer(step.from);
        break;
      case Step::kBlurredMaskDraw:
        renderers[0]->useRasterizer(*rasterizers_[0]);
        {
          WorkerPool::Cap cap(pool_, threadsFor(step.from));
          renderers[0]->makeSharedMask(step.from, &pool_);
        }
        allBands([&](BandRenderer& r) { r.drawSharedMask(step.from); });
        shared.masks.erase(step.from);
        break;
      case Step::kBackdropLayer: {
        Backdrop backdrop = [&] {
          WorkerPool::Cap cap(pool_, threadsFor(step.from));
          return readBackdrop(buffer.ops[step.from], renderers, pool_, &scratch_);
        }();
        allBands([&](BandRenderer& r) { r.openBackdropLayer(step.from, backdrop); });
        giveBackdrop(std::move(backdrop), &scratch_);
        break;
      }
      case Step::kEndRestore: allBands([](BandRenderer& r) { r.restoreOne(); }); break;
      case Step::kShadedDraw:
        shadeForBands(step.from);
        allBands([&](BandRenderer& r) { r.runOps(step.from, step.from + 1); });
        shared.shaded.erase(step.from);
        // A store larger than a dock's colours (a program over most of the screen) is
        // not kept for the next frame.
        if (shadedColors_.size() * sizeof(PremulColor) > kShadedKeepBytes)
          std::vector<PremulColor>().swap(shadedColors_);
        break;
    }
  }
  coverageMemo_.endBuffer();
}

}  // namespace tarvo::raster
