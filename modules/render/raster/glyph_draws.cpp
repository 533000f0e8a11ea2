#include "glyph_draws.h"

#include "text/glyph_outline.h"
#include "text/glyph_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace tarvo::raster {

namespace {

using gfx::cmd::Op;

render::text::GlyphLook lookOf(const gfx::Font& font) {
  return {font.hinting, font.normalHinting, font.embolden, font.oblique};
}

std::vector<std::pair<uint32_t, float>> coordinatesOf(const gfx::Font& font) {
  std::vector<std::pair<uint32_t, float>> out;
  for (const gfx::FontAxisValue& v : font.variations) out.emplace_back(v.axis, v.value);
  return out;
}

// How a run's glyphs reach the device under an affine matrix as masks, or nothing when they
// are drawn as outlines: under perspective, or when the font's size under the matrix reaches
// past kMaxMaskGlyphSize across or down.
// The matrix is first held to 1/1024ths, as Skia's scaler keys its glyphs: nearly equal matrices
// share masks, and a turn by a half (whose sine is 1e-16, not 0) keeps glyphs on the axes.
std::optional<render::text::GlyphTransform> maskTransform(const gfx::Matrix& m, float size) {
  if (m.hasPerspective()) return std::nullopt;
  auto relaxed = [&](gfx::Matrix::Index i) { return std::round(m[i] * 1024.0f) / 1024.0f * size; };
  const float a = relaxed(gfx::Matrix::kScaleX), b = relaxed(gfx::Matrix::kSkewX);
  const float c = relaxed(gfx::Matrix::kSkewY), d = relaxed(gfx::Matrix::kScaleY);
  constexpr float kMax = kMaxMaskGlyphSize * kMaxMaskGlyphSize;
  if (!(a * a + c * c <= kMax) || !(b * b + d * d <= kMax)) return std::nullopt;
  return render::text::splitGlyphMatrix(a, b, c, d);
}

// A pen coordinate put on whole pixels (the nearest, halves up) and its quarter phase.
inline render::text::GlyphPlacement placeOn(double v, bool keepFraction) {
  if (keepFraction) return render::text::placeOnPhase(v);
  // floor(v + 0.5) without floor's library call (without SSE4.1 it is one): the conversion
  // cuts toward zero, a step too high below zero. Pens are finite and within 1e7 here.
  const double up = v + 0.5;
  long whole = long(up);
  if (up < double(whole)) --whole;
  return {whole, 0};
}

// Colour glyphs as image draws in local coordinates, the paint's alpha (not its colour or
// shader) applied to their own colours.
void colorGlyphImages(const DecodedOp& op, render::text::GlyphCache& cache, std::vector<DecodedOp>* out) {
  const DecodedGlyphRun& g = *op.glyphs;
  const auto coordinates = coordinatesOf(g.run.font);
  for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
    const render::text::GlyphMask* mask =
        cache.mask(g.typeface, g.run.font.size, g.run.glyphs[i], 0, coordinates, lookOf(g.run.font));
    if (!mask || !mask->color || mask->width <= 0 || mask->height <= 0) continue;
    DecodedOp image;
    image.op = Op::kDrawImageRect;
    image.image = RasterImage::makeFromPixels(mask->width, mask->height, PixelFormat::kRGBA8888, mask->pixels.data(),
                                              size_t(mask->width) * 4, true);
    if (!image.image) continue;
    const float s = mask->scale;
    const float x = g.origin.x + g.run.positions[i].x + float(mask->left) * s;
    const float y = g.origin.y + g.run.positions[i].y + float(mask->top) * s;
    image.src = {0, 0, float(mask->width), float(mask->height)};
    image.rect = {x, y, x + float(mask->width) * s, y + float(mask->height) * s};
    image.sampling.filter = gfx::FilterMode::kLinear;
    image.constraint = gfx::SrcRectConstraint::kFast;
    image.hasPaint = true;
    image.paint = op.paint;
    image.paint.shader = nullptr;
    image.paint.style = gfx::PaintStyle::kFill;
    image.paint.hasMaskFilter = false;
    image.path.addRect(image.rect);
    image.isRect = true;
    out->push_back(std::move(image));
  }
}

// The run's outlines as one path in local coordinates.
gfx::Path outlinePath(const DecodedGlyphRun& g) {
  gfx::Path path;
  const auto coordinates = coordinatesOf(g.run.font);
  for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
    render::text::appendGlyphOutline(*g.typeface, g.run.font.size, g.run.glyphs[i], coordinates,
                                     g.origin.x + g.run.positions[i].x, g.origin.y + g.run.positions[i].y, &path,
                                     g.run.font.embolden, g.run.font.oblique);
  }
  return path;
}

// Glyph masks corrected by a gamma table, each made once in a prepare: a frame's runs repeat
// the same few glyphs. Each entry keeps its source mask, so no other mask takes its address.
class CorrectedMasks {
 public:
  // The mask's bytes through the table; owned() gives the mask's shared ownership the first
  // time (later lookups by its address need none: the entry keeps it).
  template <class Owned>
  const std::shared_ptr<const uint8_t>& of(const render::text::GlyphMask* mask, const std::array<uint8_t, 256>& table,
                                           Owned&& owned) {
    Corrected& c = made_[Key{mask, &table}];
    if (!c.bytes) {
      c.source = owned();
      auto bytes = std::make_shared<std::vector<uint8_t>>(mask->pixels.size());
      for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = table[mask->pixels[i]];
      c.bytes = std::shared_ptr<const uint8_t>(bytes, bytes->data());
    }
    return c.bytes;
  }

 private:
  struct Key {
    const void* mask;
    const void* table;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.mask) * 31 + std::hash<const void*>()(k.table);
    }
  };
  struct Corrected {
    std::shared_ptr<const render::text::GlyphMask> source;
    std::shared_ptr<const uint8_t> bytes;
  };
  std::unordered_map<Key, Corrected, KeyHash> made_;
};

// A glyph mask where it lands; its bytes are the cache's (or the corrected masks'), kept by
// the prepare's owners.
struct PlacedGlyph {
  gfx::IRect rect;
  const uint8_t* bytes;
  size_t stride;
};

// The owners of the bytes a prepare's runs draw from, each taken once for all of its runs: the
// runs repeat the same few masks, and copying a shared owner per glyph, or per run, costs an
// atomic increment (and a decrement when the runs are done) each time. Every run's coverage
// keeps the one list of them, which outlives the prepare for as long as any run does (the
// list grows after a run has taken it, but nothing reads it: it only keeps the masks). Owners
// seen lately are remembered by address; a forgotten one is taken again, which only keeps it
// twice. A kept address cannot be reused for another mask while the list lives.
class PrepareOwners {
 public:
  template <class T>
  void keep(const std::shared_ptr<T>& owner) {
    const void* key = owner.get();
    const void*& slot = seen_[(uintptr_t(key) >> 4 ^ uintptr_t(key) >> 14) % kSeen];
    if (slot == key) return;
    slot = key;
    held_->push_back(owner);
  }
  // What a run's coverage keeps: the masks of every run of the prepare.
  std::shared_ptr<const void> shared() const { return held_; }

 private:
  static constexpr size_t kSeen = 1024;
  std::array<const void*, kSeen> seen_{};
  std::shared_ptr<std::vector<std::shared_ptr<const void>>> held_ =
      std::make_shared<std::vector<std::shared_ptr<const void>>>();
};

// A list kept from run to run whose items are written in place, room for a run's glyphs made
// first: a push_back is a call per item (with its check for room), which a run pays a glyph.
template <class T>
class ScratchList {
 public:
  void start(size_t most) {
    if (items_.size() < most) items_.resize(most);
    count_ = 0;
  }
  void add(const T& item) { items_[count_++] = item; }
  void clear() { count_ = 0; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& back() { return items_[count_ - 1]; }
  T& operator[](size_t i) { return items_[i]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + count_; }

 private:
  std::vector<T> items_;
  size_t count_ = 0;
};

// Working lists for a prepare's runs, kept from run to run so that each run does not allocate
// them afresh.
struct RunScratch {
  ScratchList<PlacedGlyph> placed;
  std::vector<size_t> order;
  std::vector<size_t> members;
  struct Group {
    size_t at, end;  // in order, or in placed for a left-to-right run
    gfx::IRect box;
  };
  ScratchList<Group> groups;
  PrepareOwners owners;
};

// The run's coverage in device pixels, its glyphs' masks made under the transform; null when
// it draws nothing inside limit. Sub-pixel pens keep their fraction across for glyphs on the
// axes and both ways for turned or skewed ones.
std::shared_ptr<const GlyphRunCoverage> deviceCoverage(const DecodedGlyphRun& g, const gfx::Matrix& m,
                                                       const render::text::GlyphTransform& transform,
                                                       render::text::GlyphCache& cache, const gfx::IRect& limit,
                                                       const std::array<uint8_t, 256>* gammaTable,
                                                       CorrectedMasks& corrected, RunScratch& scratch) {
  ScratchList<PlacedGlyph>& placed = scratch.placed;
  placed.start(g.run.glyphs.size());
  PrepareOwners& owners = scratch.owners;
  const auto coordinates = coordinatesOf(g.run.font);
  const render::text::GlyphLook look = lookOf(g.run.font);
  const bool onAxes = transform.axisAligned();
  render::text::GlyphCache::Strike* strike = cache.strike(g.typeface, transform, coordinates, look);
  if (!strike) return nullptr;
  gfx::IRect area;
  bool any = false;
  bool leftToRight = true;  // whether the placed glyphs' left edges never step back
  ScratchList<RunScratch::Group>& groups = scratch.groups;
  groups.start(g.run.glyphs.size());  // a piece a glyph at most
  for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
    // The matrix has no perspective here: mapXY's affine terms, without its per-call checks.
    const float px = g.origin.x + g.run.positions[i].x, py = g.origin.y + g.run.positions[i].y;
    const gfx::Point pen{m[0] * px + m[1] * py + m[2], m[3] * px + m[4] * py + m[5]};
    // Within 1e7 either way (the comparisons are false for NaN, and infinities are beyond).
    if (!(std::fabs(pen.x) <= 1e7f && std::fabs(pen.y) <= 1e7f)) continue;
    // Quarter pixels: the whole pixel and the phase of the mask drawn there.
    const auto across = placeOn(double(pen.x), g.run.font.subpixel);
    const auto down = placeOn(double(pen.y), g.run.font.subpixel && !onAxes);
    // Shared with the cache: making later masks may evict this one, which then lives on in
    // the run (or, corrected, in the prepare's corrected masks). The run takes its owner
    // before the next lookup can evict it.
    // Without a gamma the entry's copy of the mask's place is read, not the mask itself.
    const render::text::GlyphMask* corrects = nullptr;  // the mask a gamma corrects
    render::text::GlyphMaskPlace mask;
    if (gammaTable) {
      corrects = cache.mask(*strike, g.run.glyphs[i], across.phase, down.phase);
      if (corrects)
        mask = {nullptr,          corrects->left,  corrects->top,          corrects->width,
                corrects->height, corrects->color, corrects->pixels.data()};
    } else {
      mask = cache.maskPlace(*strike, g.run.glyphs[i], across.phase, down.phase);
    }
    if (!(mask.owner || corrects) || mask.color || mask.width <= 0 || mask.height <= 0) continue;
    const int x = int(across.whole) + mask.left, y = int(down.whole) + mask.top;
    const gfx::IRect r{x, y, x + mask.width, y + mask.height};
    if (!any) area = r;
    else
      area = {std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
              std::max(area.bottom, r.bottom)};
    any = true;
    // A glyph outside the limit adds nothing but the run's box.
    if (gfx::IRect reach = r; !reach.intersect(limit)) continue;
    const size_t stride = size_t(mask.width);
    const uint8_t* bytes = mask.pixels;
    if (gammaTable) {
      const std::shared_ptr<const uint8_t>& made = corrected.of(
          corrects, *gammaTable, [&] { return cache.sharedMask(*strike, g.run.glyphs[i], across.phase, down.phase); });
      owners.keep(made);
      bytes = made.get();
    } else {
      owners.keep(*mask.owner);
    }
    // Glyphs whose columns overlap the piece so far join it. Left-to-right runs come
    // sorted across, so their pieces are found as they are placed.
    if (leftToRight && !placed.empty() && r.left < placed.back().rect.left) leftToRight = false;
    if (leftToRight) {
      if (!groups.empty() && r.left < groups.back().box.right) {
        RunScratch::Group& last = groups.back();
        last.box = {last.box.left, std::min(last.box.top, r.top), std::max(last.box.right, r.right),
                    std::max(last.box.bottom, r.bottom)};
        last.end = placed.size() + 1;
      } else {
        groups.add({placed.size(), placed.size() + 1, r});
      }
    }
    placed.add({r, bytes, stride});
  }
  if (!any || !area.intersect(limit)) return nullptr;
  // Otherwise the glyphs go across in order of their left edge (the run's order where they
  // tie, and within a piece), and the pieces are found over that order.
  std::vector<size_t>& order = scratch.order;
  if (!leftToRight) {
    order.resize(placed.size());
    for (size_t i = 0; i < placed.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return placed[a].rect.left < placed[b].rect.left; });
    groups.clear();
  }
  // The glyph at a place of the order pieces are found in.
  const auto glyphAt = [&](size_t k) { return leftToRight ? k : order[k]; };
  for (size_t at = 0; !leftToRight && at < order.size();) {
    gfx::IRect box = placed[order[at]].rect;
    size_t end = at + 1;
    while (end < order.size() && placed[order[end]].rect.left < box.right) {
      const gfx::IRect& r = placed[order[end]].rect;
      box = {box.left, std::min(box.top, r.top), std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
      ++end;
    }
    groups.add({at, end, box});
    at = end;
  }
  // The bytes of every piece of more than one glyph come from one block for the run.
  size_t joinedBytes = 0;
  for (const RunScratch::Group& group : groups)
    if (group.end != group.at + 1) joinedBytes += size_t(group.box.width()) * size_t(group.box.height());
  std::shared_ptr<std::vector<uint8_t>> joined;
  if (joinedBytes) {
    joined = std::make_shared<std::vector<uint8_t>>(joinedBytes, 0);
    owners.keep(joined);
  }
  size_t joinedAt = 0;
  std::vector<GlyphRunCoverage::Piece> pieces(groups.size());
  std::vector<size_t>& members = scratch.members;
  for (size_t k = 0; k < groups.size(); ++k) {
    const RunScratch::Group& group = groups[k];
    if (group.end == group.at + 1) {
      const PlacedGlyph& p = placed[glyphAt(group.at)];
      pieces[k] = {p.rect, p.bytes, p.stride};
      continue;
    }
    // Glyph over glyph in the run's order, as drawing them one after another would composite.
    const gfx::IRect& box = group.box;
    uint8_t* bytes = joined->data() + joinedAt;
    joinedAt += size_t(box.width()) * size_t(box.height());
    members.clear();
    for (size_t at = group.at; at < group.end; ++at) members.push_back(glyphAt(at));
    if (!leftToRight) std::sort(members.begin(), members.end());
    for (size_t i : members) {
      const PlacedGlyph& p = placed[i];
      render::text::coverageOver(
          bytes + size_t(p.rect.top - box.top) * size_t(box.width()) + size_t(p.rect.left - box.left),
          size_t(box.width()), p.bytes, p.stride, p.rect.width(), p.rect.height());
    }
    pieces[k] = {box, bytes, size_t(box.width())};
  }
  return std::make_shared<const GlyphRunCoverage>(area, std::move(pieces), owners.shared());
}

}  // namespace

bool hasUnpreparedGlyphRuns(const DecodedBuffer& buffer) {
  for (const DecodedOp& op : buffer.ops)
    if (op.op == Op::kDrawGlyphRun && op.glyphs && !op.glyphMask) return true;
  return false;
}

// The coverage table for the paint's colour (unpremultiplied) under the gamma, or none. A
// shaded paint has no one colour: it takes the middle grey (127, 128, 127), as Skia's does.
static const std::array<uint8_t, 256>* gammaTableFor(const DecodedPaint& paint,
                                                     const render::text::GlyphMaskGamma* gamma) {
  if (gamma == nullptr) return nullptr;
  if (paint.shader) return &gamma->table(render::text::GlyphMaskGamma::luminance(127, 128, 127));
  const PremulColor& c = paint.color;
  auto level = [&](float v) { return uint8_t(std::lround(std::clamp(c.a > 0 ? v / c.a : 0.0f, 0.0f, 1.0f) * 255)); };
  return &gamma->table(render::text::GlyphMaskGamma::luminance(level(c.r), level(c.g), level(c.b)));
}

void prepareGlyphRuns(DecodedBuffer& buffer, render::text::GlyphCache& cache, const gfx::IRect& limit,
                      const render::text::GlyphMaskGamma* gamma) {
  if (!hasUnpreparedGlyphRuns(buffer)) return;
  // Colour glyphs become several ops, so then the ops are rebuilt; otherwise runs keep their
  // place and only runs that draw nothing are taken out (ops are large: most stay unmoved).
  bool rebuild = false;
  for (const DecodedOp& op : buffer.ops)
    if (op.op == Op::kDrawGlyphRun && op.glyphs && !op.glyphMask &&
        render::text::GlyphCache::hasColorStrikes(*op.glyphs->typeface))
      rebuild = true;
  std::vector<DecodedOp> rebuilt;
  if (rebuild) rebuilt.reserve(buffer.ops.size());
  size_t kept = 0;
  auto keep = [&](DecodedOp& op, size_t at) {
    if (rebuild) rebuilt.push_back(std::move(op));
    else if (kept++ != at) buffer.ops[kept - 1] = std::move(op);
  };
  std::vector<gfx::Matrix> matrices{gfx::Matrix()};
  CorrectedMasks corrected;
  RunScratch scratch;
  for (size_t i = 0; i < buffer.ops.size(); ++i) {
    DecodedOp& op = buffer.ops[i];
    switch (op.op) {
      case Op::kSave:
      case Op::kSaveLayer: matrices.push_back(matrices.back()); break;
      case Op::kRestore:
        if (matrices.size() > 1) matrices.pop_back();
        break;
      case Op::kSetMatrix: matrices.back() = op.matrix; break;
      default: break;
    }
    if (op.op != Op::kDrawGlyphRun || !op.glyphs || op.glyphMask) {
      keep(op, i);
      continue;
    }
    const DecodedGlyphRun& g = *op.glyphs;
    if (!(g.run.font.size > 0)) continue;  // nothing to draw at size 0 or less
    if (render::text::GlyphCache::hasColorStrikes(*g.typeface)) {
      colorGlyphImages(op, cache, &rebuilt);
      continue;
    }
    const gfx::Matrix& m = matrices.back();
    const auto transform = op.paint.style == gfx::PaintStyle::kFill && !op.paint.hasMaskFilter
                               ? maskTransform(m, g.run.font.size)
                               : std::nullopt;
    if (transform) {
      std::shared_ptr<const GlyphRunCoverage> mask =
          deviceCoverage(g, m, *transform, cache, limit, gammaTableFor(op.paint, gamma), corrected, scratch);
      if (!mask) continue;
      op.glyphMask = std::move(mask);
      keep(op, i);
      continue;
    }
    op.op = Op::kDrawPath;
    op.path = outlinePath(g);
    op.glyphs = nullptr;
    keep(op, i);
  }
  if (rebuild) buffer.ops = std::move(rebuilt);
  else buffer.ops.resize(kept);
}

}  // namespace tarvo::raster
