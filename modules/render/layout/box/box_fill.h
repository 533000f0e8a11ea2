// Box backgrounds: a colour, a shader or both, by shape or, for fully smoothed uniform
// corners, by the continuous-shape coverage program over one rectangle.
#pragma once

#include "layout/box/box_geometry.h"
#include "layout/box/box_services.h"

#include "gfx/drawable.h"
#include "gfx/picture.h"

namespace tarvo::render::box {

struct BoxFill {
  gfx::Color4f color;
  double x = 0, y = 0, width = 0, height = 0;
  BoxRadii radii;
  double smoothing = -1;
  bool antiAlias = true;
  std::int32_t blendMode = -1;  // negative: source-over
  gfx::Ref<gfx::Shader> shader;
  gfx::Ref<gfx::Blender> blender;
  bool layerBlend = false;
};

// Answers 1 when the coverage program drew, else the shape drawing's answer.
int fillBox(gfx::Canvas& canvas, const BoxFill& fill, double pixelScale, BoxServices& services);

// Whether the fill takes the coverage program: smoothing exactly 1 and four equal clamped
// radii above 0. Sets radius to that clamped radius.
bool usesCoverageEffect(const BoxFill& fill, double* radius);

// A fill left in a recording: it measures the device pixel when the picture is played.
class BoxFillDrawable final : public gfx::Drawable {
 public:
  BoxFillDrawable(BoxFill fill, BoxServices& services) : fill_(std::move(fill)), services_(services) {}
  const BoxFill& fill() const { return fill_; }

 protected:
  gfx::Rect onGetBounds() override;
  void onDraw(gfx::Canvas* canvas) override;

 private:
  BoxFill fill_;
  BoxServices& services_;
};

// Fills a scene box during the walk on the walk's canvas, deferring fully smoothed uniform
// fills inside recordings.
void paintLeafFill(WalkFillState& walk, const BoxFill& fill, BoxServices& services);

}  // namespace tarvo::render::box
