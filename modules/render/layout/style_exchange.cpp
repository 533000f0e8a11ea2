// Copies the exchange blocks into a node's style. Yoga's setters only dirty the node when a
// value changes, so an unchanged style leaves the tree clean.
#include <algorithm>
#include <cmath>

#include "layout/layout_slots.h"

namespace tarvo::render::layout {
namespace {

constexpr std::uint8_t kUndefined = 0, kPercent = 2, kAuto = 3;

// Yoga's rule for lengths: a value that is not finite is undefined.
float length(float value) { return std::isfinite(value) ? value : YGUndefined; }

struct Style {
  YGNodeRef node;
  const LayoutExchange& in;

  template <typename Points, typename Percent, typename Auto>
  void dimension(int i, Points points, Percent percent, Auto automatic) const {
    switch (in.units[i]) {
      case kUndefined: points(node, YGUndefined); break;
      case kPercent: percent(node, length(in.values[i])); break;
      case kAuto: automatic(node); break;
      default: points(node, length(in.values[i])); break;
    }
  }
  template <typename Points, typename Percent>
  void bounded(int i, Points points, Percent percent) const {
    switch (in.units[i]) {
      case kUndefined: points(node, YGUndefined); break;
      case kPercent: percent(node, length(in.values[i])); break;
      default: points(node, length(in.values[i])); break;
    }
  }
  template <typename Points, typename Percent, typename Auto>
  void edge(int i, YGEdge which, Points points, Percent percent, Auto automatic) const {
    switch (in.units[i]) {
      case kUndefined: points(node, which, YGUndefined); break;
      case kPercent: percent(node, which, length(in.values[i])); break;
      case kAuto: automatic(node, which); break;
      default: points(node, which, length(in.values[i])); break;
    }
  }
};


}  // namespace

void LayoutSlots::apply(std::int32_t slot) {
  YGNodeRef node = checked("apply", slot);
  const LayoutExchange& in = exchange_;
  const Style style{node, in};
  const std::uint8_t* e = in.enums;
  const float* v = in.values;

  YGNodeSetNodeType(node, e[kEnumText] != 0 || YGNodeHasMeasureFunc(node) ? YGNodeTypeText : YGNodeTypeDefault);
  YGNodeStyleSetDirection(node, static_cast<YGDirection>(e[0]));
  YGNodeStyleSetFlexDirection(node, static_cast<YGFlexDirection>(e[1]));
  YGNodeStyleSetJustifyContent(node, static_cast<YGJustify>(e[2]));
  YGNodeStyleSetAlignContent(node, static_cast<YGAlign>(e[3]));
  YGNodeStyleSetAlignItems(node, static_cast<YGAlign>(e[4]));
  YGNodeStyleSetAlignSelf(node, static_cast<YGAlign>(e[5]));
  YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(e[6]));
  YGNodeStyleSetFlexWrap(node, static_cast<YGWrap>(e[7]));
  YGNodeStyleSetOverflow(node, static_cast<YGOverflow>(e[8]));
  YGNodeStyleSetDisplay(node, static_cast<YGDisplay>(e[9]));

  YGNodeStyleSetFlex(node, v[37]);
  YGNodeStyleSetFlexGrow(node, v[38]);
  YGNodeStyleSetFlexShrink(node, v[39]);
  YGNodeStyleSetAspectRatio(node, v[40]);

  style.dimension(6, YGNodeStyleSetFlexBasis, YGNodeStyleSetFlexBasisPercent, YGNodeStyleSetFlexBasisAuto);
  style.dimension(0, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto);
  style.dimension(1, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto);
  style.bounded(2, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent);
  style.bounded(3, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent);
  style.bounded(4, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent);
  style.bounded(5, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent);

  for (int edge = 0; edge <= 8; ++edge) {
    const YGEdge which = static_cast<YGEdge>(edge);
    // Padding and position have no auto form: unit 3 sets points.
    style.edge(7 + edge, which, YGNodeStyleSetPadding, YGNodeStyleSetPaddingPercent,
               [&](YGNodeRef n, YGEdge w) { YGNodeStyleSetPadding(n, w, length(v[7 + edge])); });
    style.edge(16 + edge, which, YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent, YGNodeStyleSetMarginAuto);
    style.edge(25 + edge, which, YGNodeStyleSetPosition, YGNodeStyleSetPositionPercent,
               [&](YGNodeRef n, YGEdge w) { YGNodeStyleSetPosition(n, w, length(v[25 + edge])); });
    YGNodeStyleSetBorder(node, which, v[41 + edge]);
  }
  for (int gutter = 0; gutter <= 2; ++gutter) {
    const YGGutter which = static_cast<YGGutter>(gutter);
    switch (in.units[34 + gutter]) {
      case kUndefined: YGNodeStyleSetGap(node, which, YGUndefined); break;
      case kPercent: YGNodeStyleSetGapPercent(node, which, length(v[34 + gutter])); break;
      default: YGNodeStyleSetGap(node, which, length(v[34 + gutter])); break;
    }
  }

  const bool held = e[kEnumHeld] == 1;
  std::uint8_t& f = flags(slot);
  if (held && !(f & slot_flag::kHeld)) {
    f |= slot_flag::kHeld;
    held_.push_back(slot);
  } else if (!held && (f & slot_flag::kHeld)) {
    f &= static_cast<std::uint8_t>(~slot_flag::kHeld);
    removeHeld(slot);
  }
}

}  // namespace tarvo::render::layout
