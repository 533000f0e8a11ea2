#include "frame_schedule.h"

#include "draw_bounds.h"
#include "image_filter.h"

namespace tarvo::raster {

namespace detail {

using gfx::IRect;
using gfx::Matrix;
using gfx::Rect;

namespace {

// Every op but those that only change the state (saves, layers, restores, matrices, clips).
bool drawsPixels(gfx::cmd::Op op) {
  using gfx::cmd::Op;
  switch (op) {
    case Op::kSave:
    case Op::kSaveLayer:
    case Op::kRestore:
    case Op::kSetMatrix:
    case Op::kClipRect:
    case Op::kClipRRect:
    case Op::kClipPath: return false;
    default: return true;
  }
}

// What filtering costs a pixel of its input, in drawn pixels' worth. A Gaussian blur's box
// passes cost the same at every sigma (a running sum per pass), about ten drawn pixels a pixel
// on the blur bench's scenes at one thread; a blurred mask has one channel where a layer has
// four, and so has a drop shadow's alpha before it is tinted under the source; other stages
// touch each pixel once or twice.
constexpr int64_t kBlurWeight = 10, kMaskBlurWeight = 3, kStageWeight = 2;

int64_t filterWeight(const ImageFilterNode& node) {
  using gfx::cmd::ImageFilterKind;
  int64_t weight = node.kind == ImageFilterKind::kBlur         ? kBlurWeight
                   : node.kind == ImageFilterKind::kDropShadow ? kMaskBlurWeight + kStageWeight
                                                               : kStageWeight;
  for (const auto& input : node.inputs)
    if (input) weight += filterWeight(*input);
  return weight;
}

IRect outsetBy(const IRect& r, int d) { return {r.left - d, r.top - d, r.right + d, r.bottom + d}; }

// Whether op, drawn under matrix m with no clip and no layer open, replaces every pixel of a
// byte surface of size area with one opaque colour: a fill of the whole surface (a paint, or
// a rect that holds every pixel whole, so anti-aliased or not covers each fully) in a plain
// colour, source-over or source. Everything drawn before it is then out of sight.
bool hidesEverything(const DecodedOp& op, const Matrix& m, const IRect& area) {
  using gfx::cmd::Op;
  if (!op.hasPaint || (op.op != Op::kDrawPaint && op.op != Op::kDrawRect)) return false;
  const DecodedPaint& p = op.paint;
  if (p.shader || p.colorFilter || p.hasMaskFilter || p.imageFilter || p.blender || !(p.color.a >= 1.f) ||
      (p.blend != gfx::BlendMode::kSrcOver && p.blend != gfx::BlendMode::kSrc))
    return false;
  if (op.op == Op::kDrawPaint) return true;
  if (!op.isRect || op.forceStroke || p.style != gfx::PaintStyle::kFill || !m.rectStaysRect()) return false;
  const Rect dev = m.mapRect(op.rect);
  return dev.left <= area.left && dev.top <= area.top && dev.right >= area.right && dev.bottom >= area.bottom;
}

}  // namespace

bool drawsThroughShape(gfx::cmd::Op op) {
  using gfx::cmd::Op;
  return drawsPixels(op) && op != Op::kDrawImageRect && op != Op::kDrawVertices && op != Op::kDrawPaint;
}

std::vector<Step> schedule(const DecodedBuffer& buffer, const std::function<bool(size_t)>& shadedApart) {
  std::vector<Step> steps;
  std::vector<size_t> open;  // the ops that opened each save level
  size_t from = 0;
  auto isFilteredLayer = [&](size_t i) {
    const DecodedOp& op = buffer.ops[i];
    return op.op == gfx::cmd::Op::kSaveLayer && op.hasPaint && op.paint.imageFilter;
  };
  auto cut = [&](size_t i, Step::Kind kind, size_t key) {
    if (from < i) steps.push_back({Step::kOps, from, i});
    steps.push_back({kind, key, key});
    from = i + 1;
  };
  for (size_t i = 0; i < buffer.ops.size(); ++i) {
    const DecodedOp& op = buffer.ops[i];
    if (op.op == gfx::cmd::Op::kSave || op.op == gfx::cmd::Op::kSaveLayer) {
      open.push_back(i);
      if (op.backdrop) cut(i, Step::kBackdropLayer, i);
    } else if (op.op == gfx::cmd::Op::kRestore) {
      const size_t opener = open.back();
      open.pop_back();
      if (isFilteredLayer(opener)) cut(i, Step::kFilteredRestore, opener);
    } else if (op.hasPaint && op.paint.imageFilter) {
      cut(i, Step::kFilteredDraw, i);
    } else if (op.hasPaint && op.paint.hasMaskFilter && drawsThroughShape(op.op)) {
      cut(i, Step::kBlurredMaskDraw, i);
    } else if (shadedApart(i)) {
      cut(i, Step::kShadedDraw, i);
    }
  }
  if (from < buffer.ops.size()) steps.push_back({Step::kOps, from, buffer.ops.size()});
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    steps.push_back({isFilteredLayer(*it) ? Step::kFilteredRestore : Step::kEndRestore, *it, *it});
  return steps;
}

bool runsProgram(const ShaderNode& node) {
  if (node.kernel) return true;
  for (const auto& child : node.children)
    if (child && runsProgram(*child)) return true;
  return false;
}

std::vector<std::optional<IRect>> drawBoundsOf(const DecodedBuffer& buffer, const IRect& area, bool opaqueFillsHide,
                                               FrameWork* work) {
  using gfx::cmd::Op;
  std::vector<std::optional<IRect>> bounds(buffer.ops.size());
  work->filterPixels.assign(buffer.ops.size(), 0);
  struct Level {
    Matrix matrix;
    IRect clip;
    bool clipped = false;  // a clip op narrowed it (its bounds may still be the surface)
    bool layer = false;    // it opened a layer
  };
  std::vector<Level> stack{{Matrix(), area}};
  IRect covered;
  int64_t pixels = 0;
  int layers = 0;          // layers open
  size_t visibleFrom = 0;  // draws before it are hidden
  for (size_t i = 0; i < buffer.ops.size(); ++i) {
    const DecodedOp& op = buffer.ops[i];
    const Level& level = stack.back();
    // What the op touches for the estimate where that is not its bounds.
    std::optional<IRect> reach;
    if (opaqueFillsHide && layers == 0 && !level.clipped && hidesEverything(op, level.matrix, area)) {
      for (; visibleFrom < i; ++visibleFrom)
        if (drawsPixels(buffer.ops[visibleFrom].op)) bounds[visibleFrom] = IRect{};
      pixels = 0;
      covered = {};
    }
    switch (op.op) {
      case Op::kSave:
        stack.push_back(level);
        stack.back().layer = false;
        continue;
      case Op::kSaveLayer: {
        // The layer's pixels are filtered (a backdrop: the pixels under it, grown by the
        // filter's reach) and composited once it is restored.
        IRect layer = level.clip;
        if (op.hasBounds && !layer.intersect(level.matrix.mapRect(op.rect).roundOut())) layer = {};
        if (op.hasPaint && op.paint.imageFilter)
          work->filterPixels[i] += areaOf(layer) * filterWeight(*op.paint.imageFilter);
        if (op.backdrop)
          work->filterPixels[i] += areaOf(outsetBy(layer, filterOutset(*op.backdrop, level.matrix))) *
                                   (filterWeight(*op.backdrop) + kStageWeight);
        stack.push_back(level);
        stack.back().layer = true;
        ++layers;
        if (layer.isEmpty()) continue;
        reach = layer;
        break;
      }
      case Op::kRestore:
        if (stack.size() > 1) {
          layers -= stack.back().layer;
          stack.pop_back();
        }
        continue;
      case Op::kSetMatrix: stack.back().matrix = op.matrix; continue;
      case Op::kClipRect:
      case Op::kClipRRect:
      case Op::kClipPath:
        narrowFullClip(op, stack.back().matrix, stack.back().clip);
        stack.back().clipped = true;
        continue;
      case Op::kDrawPaint: break;
      case Op::kDrawGlyphRun:
        if (op.glyphMask) bounds[i] = op.glyphMask->area();
        break;
      default:
        if (op.hasPaint && (op.paint.imageFilter || op.paint.hasMaskFilter)) {
          // The bands take it as unbounded; its work is its shape grown by the
          // filter's or the mask's reach, filtered within the clip so grown.
          const std::optional<IRect> shape = opDeviceBounds(op, level.matrix, true);
          const int outset = op.paint.imageFilter ? filterOutset(*op.paint.imageFilter, level.matrix)
                                                  : gaussianRadius(maskDeviceSigma(op.paint, level.matrix)) + 2;
          IRect filtered = outsetBy(level.clip, outset);
          if (shape && !filtered.intersect(outsetBy(*shape, outset))) continue;
          work->filterPixels[i] =
              areaOf(filtered) * (op.paint.imageFilter ? filterWeight(*op.paint.imageFilter) : kMaskBlurWeight);
          reach = filtered;
          break;
        }
        bounds[i] = opDeviceBounds(op, level.matrix);
    }
    IRect touched = stack.back().clip;
    const std::optional<IRect>& limit = reach ? reach : bounds[i];
    if (limit && !touched.intersect(*limit)) continue;
    const bool program = op.hasPaint && op.paint.shader && runsProgram(*op.paint.shader);
    pixels += areaOf(touched) * (program ? kProgramWeight : 1);
    covered.join(touched);
  }
  work->pixels = pixels;
  work->rowsBegin = covered.top;
  work->rowsEnd = covered.bottom;
  return bounds;
}

}  // namespace detail

FrameWork frameWorkOf(const DecodedBuffer& buffer, const gfx::IRect& area) {
  FrameWork work;
  detail::drawBoundsOf(buffer, area, true, &work);
  return work;
}

}  // namespace tarvo::raster
