// The leaf-shadow step: node paint asks for a node's shadows at three points (before the fill,
// after the fill of a glass-backed node, after the border) and this step paints those of the
// matching kinds from the node's shadow list. Layer shadows that keep moving are drawn at a
// lower resolution for a while (the motion factor), and the walk is told that motion is going on.
#pragma once

#include <cstdint>

#include "anim/loupe_spring.h"
#include "layout/box/box_calls.h"
#include "layout/shadow_lists.h"

namespace tarvo::render::layout {

class LeafShadows {
 public:
  // painting: the module's box painting, whose layer shadow cache layer shadows share;
  // motion: the module-wide motion blur limit and hold time, and the walk motion flag.
  LeafShadows(ShadowLists& lists, box::BoxPainting& painting, anim::MotionSettings& motion)
      : lists_(lists), painting_(painting), motion_(motion) {}

  // corner radii: the node's four (top-left first); time: the walk time in milliseconds when
  // the walk is time-driven, else -1.
  void paint(gfx::Canvas& canvas, std::int32_t slot, std::int32_t phase, const double* cornerRadii, bool glassBacked,
             double x, double y, double width, double height, double alpha, double deviceScale, double time);

  const box::LayerShadowCache& layerCache() const { return painting_.layerShadows; }

 private:
  void paintLayer(gfx::Canvas& canvas, std::int32_t slot, BoxShadowRecord& record, float alpha, double smoothing,
                  const double* cornerRadii, double x, double y, double width, double height, double time);

  ShadowLists& lists_;
  box::BoxPainting& painting_;
  anim::MotionSettings& motion_;
};

}  // namespace tarvo::render::layout
