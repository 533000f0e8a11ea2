// Stand-ins for node paint tests: the parts node paint asks that are not built here, and walk
// services that hand every node to node paint.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "gfx/image_filters.h"
#include "scene/paint/node_paint.h"

namespace tarvo::render::testing {

using scene::CullRect;
using scene::FilterLayer;
using scene::NodePainter;
using scene::NodePaintServices;
using scene::NodePaintRect;
using scene::WalkServices;
using scene::WalkState;

// The parts node paint asks that are not built here: extents per slot, and leaf content drawn
// as a rectangle in the alpha it was given.
class StandInParts final : public NodePaintServices {
 public:
  std::map<std::int32_t, gfx::Rect> extents;
  std::map<std::int32_t, std::int32_t> words;
  std::set<std::int32_t> filtered, foldable;
  bool bounded = true;
  std::vector<std::pair<std::int32_t, double>> leaves;  // slot, alpha

  std::optional<gfx::Rect> extentRect(const WalkState&, std::int32_t slot, const NodePaintRect&) override {
    const auto found = extents.find(slot);
    if (found == extents.end()) return std::nullopt;
    return found->second;
  }
  bool nodeBounded(const WalkState&, std::int32_t) override { return bounded; }
  std::int32_t extentParameterWord(std::int32_t slot) override { return words.count(slot) ? words[slot] : 0; }
  bool hasFilterOperations(std::int32_t slot) override { return filtered.count(slot) != 0; }
  std::optional<FilterLayer> filterLayer(WalkState&, std::int32_t slot) override {
    if (!filtered.count(slot)) return std::nullopt;
    return FilterLayer{gfx::ImageFilters::blur(3, 3, gfx::TileMode::kDecal), false, 9};
  }
  void leafContent(WalkState& state, std::int32_t slot, std::int32_t, const NodePaintRect& r, double alpha,
                   const scene::LeafPlacement&) override {
    leaves.emplace_back(slot, alpha);
    gfx::Paint paint;
    paint.setColor(gfx::Color4f{0, 0, 1, static_cast<float>(alpha)});
    state.canvas->drawRect(gfx::Rect::makeXYWH(float(r.x), float(r.y), float(r.width), float(r.height)), paint);
  }
  bool foldablePicture(const WalkState&, std::int32_t slot) override { return foldable.count(slot) != 0; }
};

class ForwardingServices final : public WalkServices {
 public:
  gfx::Canvas* target = nullptr;
  NodePainter* painter = nullptr;
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  StandInParts* parts = nullptr;
  bool nodeBounded(const WalkState& state, std::int32_t slot) override { return parts->nodeBounded(state, slot); }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double ox, double oy,
                 double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  std::uintptr_t stackPointer() override { return 4000000; }
};

}  // namespace tarvo::render::testing
