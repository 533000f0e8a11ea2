// Copies the exchange blocks into a node's style. Yoga's setters only dirty the node when a
// value changes, so an unchanged style leaves the tree clean.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "layout/layout_slots.h"

namespace tarvo::render::layout {
namespace {

// Unit 1, points, has no constant: it takes the default branch of each switch, as does any value
// not named here.
constexpr std::uint8_t kUndefined = 0, kPercent = 2, kAuto = 3;

// Yoga's rule for lengths: a value that is not finite is undefined.
float length(float value) { return std::isfinite(value) ? value : YGUndefined; }

// Pairs a node with the exchange block and picks the Yoga setter for one entry by its unit. The
// same index addresses units and values. It holds the block by reference, so it reads whatever the
// block contains at the time of the call.
struct Style {
  YGNodeRef node;
  const LayoutExchange& in;

  template <typename Points, typename Percent, typename Auto>
  void dimension(int i, Points points, Percent percent, Auto automatic) const {
    // The value is read only for points and percent, so a number left over under an undefined or
    // auto unit has no effect.
    switch (in.units[i]) {
      case kUndefined: points(node, YGUndefined); break;
      case kPercent: percent(node, length(in.values[i])); break;
      case kAuto: automatic(node); break;
      default: points(node, length(in.values[i])); break;
    }
  }
  template <typename Points, typename Percent>
  void bounded(int i, Points points, Percent percent) const {
    // There is no auto setter for these sizes, so unit 3 falls to the default and sets points.
    switch (in.units[i]) {
      case kUndefined: points(node, YGUndefined); break;
      case kPercent: percent(node, length(in.values[i])); break;
      default: points(node, length(in.values[i])); break;
    }
  }
  // As dimension, with the edge passed along. The caller supplies the auto action, which lets
  // properties without an auto form substitute their own.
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

// Yoga names every value of its enumerations; anything else is "unknown".
bool known(const char* name) { return std::strcmp(name, "unknown") != 0; }

// The position of a row in the table is the index of its byte in the exchange enums; reordering
// one without the other would check a byte against the wrong enumeration.
struct EnumCheck {
  const char* style;
  bool (*valid)(std::uint8_t);
};

// Yoga keeps enumerations in bit fields sized to their values: a byte outside them would be cut
// to some other value, so it is refused before anything is applied.
constexpr EnumCheck kEnumChecks[10] = {
    {"direction", [](std::uint8_t v) { return known(YGDirectionToString(static_cast<YGDirection>(v))); }},
    {"flex direction", [](std::uint8_t v) { return known(YGFlexDirectionToString(static_cast<YGFlexDirection>(v))); }},
    {"justify content", [](std::uint8_t v) { return known(YGJustifyToString(static_cast<YGJustify>(v))); }},
    {"align content", [](std::uint8_t v) { return known(YGAlignToString(static_cast<YGAlign>(v))); }},
    {"align items", [](std::uint8_t v) { return known(YGAlignToString(static_cast<YGAlign>(v))); }},
    {"align self", [](std::uint8_t v) { return known(YGAlignToString(static_cast<YGAlign>(v))); }},
    {"position type", [](std::uint8_t v) { return known(YGPositionTypeToString(static_cast<YGPositionType>(v))); }},
    {"flex wrap", [](std::uint8_t v) { return known(YGWrapToString(static_cast<YGWrap>(v))); }},
    {"overflow", [](std::uint8_t v) { return known(YGOverflowToString(static_cast<YGOverflow>(v))); }},
    {"display", [](std::uint8_t v) { return known(YGDisplayToString(static_cast<YGDisplay>(v))); }},
};

}  // namespace

// Applies the whole exchange block to one slot's node: enumerations first, then flex numbers,
// sizes, edges and gaps, and last the held state. Every entry is written, so the caller must fill
// the complete block, not just what changed.
void LayoutSlots::apply(std::int32_t slot) {
  YGNodeRef node = checked("apply", slot);
  const LayoutExchange& in = exchange_;
  // All ten bytes are checked before the first setter runs, so a bad one cannot leave the node
  // with half a style. For example, Yoga's directions are 0 to 2, so a direction byte of 3 is
  // refused.
  for (int i = 0; i < 10; ++i)
    if (!kEnumChecks[i].valid(in.enums[i]))
      fail("apply of slot %d got %s %u, which is not one of its values", slot, kEnumChecks[i].style,
           static_cast<unsigned>(in.enums[i]));
  const Style style{node, in};
  const std::uint8_t* e = in.enums;
  const float* v = in.values;

  // Yoga marks a node as text when it gets a measure function; writing the default type here would
  // undo that. The type matters because Yoga rounds text boxes so that their content is not cut
  // off.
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

  // These four bypass the unit switch and the length filter. Undefined is NaN in Yoga, so NaN
  // leaves a value unset; with grow unset, a positive flex serves as the grow factor.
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

  // Edges run from left (0) to all (8), nine entries per property. The top edge, 1, reads padding
  // at 8, margin at 17, position at 26 and border at 42.
  for (int edge = 0; edge <= 8; ++edge) {
    const YGEdge which = static_cast<YGEdge>(edge);
    // Padding and position have no auto form: unit 3 sets points.
    style.edge(7 + edge, which, YGNodeStyleSetPadding, YGNodeStyleSetPaddingPercent,
               [&](YGNodeRef n, YGEdge w) { YGNodeStyleSetPadding(n, w, length(v[7 + edge])); });
    style.edge(16 + edge, which, YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent, YGNodeStyleSetMarginAuto);
    style.edge(25 + edge, which, YGNodeStyleSetPosition, YGNodeStyleSetPositionPercent,
               [&](YGNodeRef n, YGEdge w) { YGNodeStyleSetPosition(n, w, length(v[25 + edge])); });
    // Border widths are plain points and have no unit entry.
    YGNodeStyleSetBorder(node, which, v[41 + edge]);
  }
  // Column, row and all gaps sit at 34, 35 and 36. Unit 3 is treated as points here too.
  for (int gutter = 0; gutter <= 2; ++gutter) {
    const YGGutter which = static_cast<YGGutter>(gutter);
    switch (in.units[34 + gutter]) {
      case kUndefined: YGNodeStyleSetGap(node, which, YGUndefined); break;
      case kPercent: YGNodeStyleSetGapPercent(node, which, length(v[34 + gutter])); break;
      default: YGNodeStyleSetGap(node, which, length(v[34 + gutter])); break;
    }
  }

  // Only the value 1 means held; any other byte releases the slot.
  const bool held = e[kEnumHeld] == 1;
  std::uint8_t& f = flags(slot);
  // The flag mirrors membership in the held list. Acting only when it changes keeps a slot that is
  // applied repeatedly from being listed twice.
  if (held && !(f & slot_flag::kHeld)) {
    f |= slot_flag::kHeld;
    held_.push_back(slot);
  } else if (!held && (f & slot_flag::kHeld)) {
    f &= static_cast<std::uint8_t>(~slot_flag::kHeld);
    removeHeld(slot);
  }
}

}  // namespace tarvo::render::layout
