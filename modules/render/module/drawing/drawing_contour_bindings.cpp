// The script classes ContourMeasureIter and ContourMeasure over the drawing layer's contour
// measures: lengths along a path's contours, the point and direction at a distance, and the
// piece of a contour between two distances.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/contour_measure.h"
#include "gfx/path.h"
#include "module/drawing/drawing_resources.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::ContourMeasure;

// The path's contours measured once, handed out one at a time; contours of no length are
// passed over.
class ContourMeasureIter {
 public:
  ContourMeasureIter(const gfx::Path& path, bool forceClosed, float resScale)
      : contours_(gfx::measureContours(path, forceClosed, resScale > 0 && std::isfinite(resScale) ? resScale : 1.f)) {}
  gfx::Ref<ContourMeasure> next() {
    while (next_ < contours_.size()) {
      gfx::Ref<ContourMeasure>& contour = contours_[next_++];
      if (contour->length() > 0) return std::move(contour);
    }
    return nullptr;
  }

 private:
  std::vector<gfx::Ref<ContourMeasure>> contours_;
  std::size_t next_ = 0;
};

// Four floats: the position, then the unit tangent; left as they were for a distance that is
// not a number.
void getPosTan(ContourMeasure& contour, float distance, std::uint32_t out) {
  float* v = memoryAt<float>(out, "ContourMeasure._getPosTan: no output");
  gfx::Point position{0, 0}, tangent{0, 0};
  if (!contour.posTan(distance, &position, &tangent)) return;
  v[0] = position.x;
  v[1] = position.y;
  v[2] = tangent.x;
  v[3] = tangent.y;
}
gfx::Path* getSegment(ContourMeasure& contour, float start, float stop, bool startWithMoveTo) {
  auto path = std::make_unique<gfx::Path>();
  contour.segment(start, stop, startWithMoveTo, path.get());
  return path.release();
}
bool isClosed(ContourMeasure& contour) { return contour.isClosed(); }
float length(ContourMeasure& contour) { return contour.length(); }

}  // namespace

void registerContourBindings() {
  bind::Class<ContourMeasureIter>("ContourMeasureIter")
      .constructor<const gfx::Path&, bool, float>()
      .method<&ContourMeasureIter::next>("next");
  bind::Class<ContourMeasure>("ContourMeasure")
      .method<&getPosTan>("_getPosTan")
      .method<&getSegment>("getSegment")
      .method<&isClosed>("isClosed")
      .method<&length>("length");
}

}  // namespace tarvo::render::drawing
