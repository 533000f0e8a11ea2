/*
 * Checks a page's capture request and works out the slightly larger area to picture, so that the
 * requested rectangle can be cut from it at one uniform scale. A request it cannot use comes back
 * as an error text instead of a plan.
 */
#include "tarvo/product/webviews/capture_plan.h"

#include <cmath>

namespace tarvo::webviews {

std::variant<CapturePlan, std::string> planCapture(const nlohmann::json& value, double deviceScale) {
  auto rect = value.is_object() ? readBox(value.value("rect", nlohmann::json())) : std::nullopt;
  auto outputWidth = finiteNumber(value, "outputWidth");
  auto outputHeight = finiteNumber(value, "outputHeight");
  if (!rect || !outputWidth || !outputHeight || !(rect->width > 0) || !(rect->height > 0) || !(*outputWidth > 0) ||
      !(*outputHeight > 0) || std::floor(*outputWidth) != *outputWidth || std::floor(*outputHeight) != *outputHeight)
    return std::string("browser composite capture request dimensions must be positive");
  const double k = *outputWidth / rect->width;
  if (std::abs(k - *outputHeight / rect->height) > 0.001)
    return std::string("browser composite capture output scale must be uniform");
  // The area gets a point of margin on each side, then grows outwards to whole device pixels. With
  // scale 2, x 10.3 and width 100, it runs from 9 to 111.5.
  const double s = deviceScale > 0 ? deviceScale : 1;
  const double x0 = std::floor(s * (rect->x - 1)) / s;
  const double y0 = std::floor(s * (rect->y - 1)) / s;
  const double x1 = std::ceil(s * (rect->x + rect->width + 1)) / s;
  const double y1 = std::ceil(s * (rect->y + rect->height + 1)) / s;
  CapturePlan plan;
  plan.area = {x0, y0, x1 - x0, y1 - y0};
  plan.k = k;
  // The requested corner inside the scaled picture: with k 2, lround(2 * 1.3) is 3. The output
  // size below is that of the whole area, here 205 wide, not the 200 requested.
  plan.originX = static_cast<int>(std::lround(k * (rect->x - x0)));
  plan.originY = static_cast<int>(std::lround(k * (rect->y - y0)));
  plan.outputWidth = static_cast<int>(std::lround(k * (x1 - x0)));
  plan.outputHeight = static_cast<int>(std::lround(k * (y1 - y0)));
  return plan;
}

}  // namespace tarvo::webviews
