/*
 * Renders a symbol's layers into one coverage image and remembers the result in the innermost open
 * scope. A request is first turned into a complete key, with the paths copied in, and a matching
 * record answers it before any surface is drawn to. Otherwise each layer goes through the mask
 * surface and the copy surface, then is combined with the coverage so far, read from one of two
 * surfaces and written to the other.
 */
#include "glass/symbol_coverage.h"

#include <cstring>
#include <utility>

#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "glass/blur_scratch.h"

namespace tarvo::render::glass {

namespace {

SurfaceDescription describe(const gfx::Surface& s) { return {s.backend(), s.width(), s.height(), s.colorType()}; }

// Order counts, and the numbers are compared exactly, so the same layers in another sequence miss
// the cache.
bool sameLayers(const std::vector<SymbolLayer>& a, const std::vector<SymbolLayer>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].opacity != b[i].opacity || a[i].erase != b[i].erase || !(a[i].path == b[i].path)) return false;
  return true;
}

// The image is left out of the comparison, because a key being looked up has none yet.
bool sameKey(const SymbolCoverageScopes::Record& a, const SymbolCoverageScopes::Record& b) {
  for (int i = 0; i < 4; ++i)
    if (!(a.surfaces[i] == b.surfaces[i])) return false;
  return a.width == b.width && a.height == b.height && a.scale == b.scale && a.offset == b.offset && a.tx == b.tx &&
         a.ty == b.ty && sameLayers(a.layers, b.layers);
}

// Packs two floats into the 8-byte uniform block, a at offset 0 and b at offset 4.
std::vector<std::uint8_t> floats(float a, float b) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &a, 4);
  std::memcpy(out.data() + 4, &b, 4);
  return out;
}

// Passes a null image on as a null shader, so the caller has one check for both failures.
gfx::Ref<gfx::Shader> clampedShader(gfx::Ref<gfx::Image> image) {
  if (!image) return nullptr;
  return gfx::ImageShader::make(std::move(image), gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                gfx::SamplingOptions::nearest());
}

}  // namespace

// The pointer leads into the scope's vector, so a later store or close can invalidate it.
const SymbolCoverageScopes::Record* SymbolCoverageScopes::find(const Record& key) const {
  if (scopes_.empty()) return nullptr;
  for (const Record& record : scopes_.back())
    if (sameKey(record, key)) return &record;
  return nullptr;
}

void SymbolCoverageScopes::store(Record record) {
  if (scopes_.empty()) return;
  std::vector<Record>& scope = scopes_.back();
  // Records stay in insertion order and a hit does not move them, so the 17th store drops the
  // first one stored, however recently it was found.
  if (scope.size() >= kMaxRecords) scope.erase(scope.begin());
  scope.push_back(std::move(record));
}

gfx::Ref<gfx::Image> symbolCoverage(SymbolCoverageScopes& scopes, EffectLibrary& effects,
                                    const SymbolCoverageRequest& r, const std::vector<double>& block,
                                    const PathLookup& paths) {
  // Ruling out a count below 1 here keeps the size_t conversion in the next check from wrapping a
  // negative number.
  if (r.count < 1 || !r.mask || !r.copy || !r.first || !r.second) return nullptr;
  if (block.size() < 3 * static_cast<std::size_t>(r.count)) return nullptr;
  EffectRef accumulate = effects.coverageAccumulate();
  if (!accumulate) return nullptr;
  SymbolCoverageScopes::Record key;
  key.surfaces[0] = describe(*r.mask);
  key.surfaces[1] = describe(*r.copy);
  key.surfaces[2] = describe(*r.first);
  key.surfaces[3] = describe(*r.second);
  key.width = r.width;
  key.height = r.height;
  key.scale = r.scale;
  key.offset = r.offset;
  key.tx = r.tx;
  key.ty = r.ty;
  key.layers.reserve(static_cast<std::size_t>(r.count));
  for (std::int32_t i = 0; i < r.count; ++i) {
    const std::uint32_t handle = handleFromDouble(block[3 * i]);
    const gfx::Path* path = handle ? paths(handle) : nullptr;
    if (!path) return nullptr;
    key.layers.push_back({*path, block[3 * i + 1], block[3 * i + 2]});
  }
  if (const SymbolCoverageScopes::Record* hit = scopes.find(key)) return hit->image;

  gfx::Paint fill;
  fill.setColor(0xffffffffu);
  fill.setAntiAlias(true);
  gfx::Paint copy;
  copy.setBlendMode(gfx::BlendMode::kSrc);
  // The first layer has nothing beneath it, so it accumulates over zero coverage.
  r.first->getCanvas()->clear(gfx::Color{0});
  gfx::Surface* target = r.second;
  gfx::Surface* prior = r.first;
  const float w = float(r.width), h = float(r.height), scale = float(r.scale);
  for (std::size_t i = 0; i < key.layers.size(); ++i) {
    const SymbolLayer& layer = key.layers[i];
    // The path four times supersampled, y up from the bottom of the symbol's box.
    gfx::Canvas& mask = *r.mask->getCanvas();
    mask.clear(gfx::Color{0});
    // The calls apply to a point from last to first, giving x = 4(tx + scale · px) and y = 4(h −
    // ty + scale · (py − offset)). With h 20, scale 2, offset 3, tx 1 and ty 5, the point (10, 4)
    // lands at (84, 68).
    mask.save();
    mask.scale(4, 4);
    mask.translate(0, h);
    mask.scale(1, -1);
    mask.translate(float(r.tx), float(r.ty));
    mask.scale(scale, -scale);
    mask.translate(0, -float(r.offset));
    mask.drawPath(layer.path, fill);
    // Without the restore the next layer's transform would build on this one.
    mask.restore();
    gfx::Ref<gfx::Image> drawn = r.mask->makeImageSnapshot();
    if (!drawn) return nullptr;
    // The kSrc paint replaces the previous layer's pixels, including where this mask is empty.
    r.copy->getCanvas()->drawImage(drawn.get(), 0, 0, {}, &copy);

    gfx::Ref<gfx::Shader> coverage = clampedShader(r.copy->makeImageSnapshot());
    gfx::Ref<gfx::Shader> before = clampedShader(prior->makeImageSnapshot());
    if (!coverage || !before) return nullptr;
    // Both orders are fixed by the program: opacity then erase in the block, this layer's coverage
    // then the prior result as children.
    gfx::Ref<gfx::Shader> shader =
        accumulate->makeShader(floats(float(layer.opacity), float(layer.erase)), {coverage, before}, nullptr, nullptr);
    if (!shader) return nullptr;
    gfx::Paint paint = copy;
    paint.setShader(shader);
    target->getCanvas()->drawRect(gfx::Rect::makeWH(w, h), paint);
    // No swap follows the last layer, so target still names the surface just drawn. Three layers
    // go to second, first, second.
    if (i + 1 < key.layers.size()) std::swap(target, prior);
  }
  key.image = target->makeImageSnapshot();
  if (!key.image) return nullptr;
  // Taken before key is moved into the scope, which would leave key.image unusable for the return.
  gfx::Ref<gfx::Image> result = key.image;
  if (scopes.anyOpen()) scopes.store(std::move(key));
  return result;
}

}  // namespace tarvo::render::glass
