/*
 * Builds immutable triangle meshes from caller-supplied lists, and passes mesh draws on to the
 * canvas's own hook. Input is fully checked before anything is allocated, so code that receives a
 * mesh can index its lists without checking again.
 */
#include "vertices.h"

#include "canvas.h"

#include <cmath>

namespace tarvo::gfx {

Ref<Vertices> Vertices::make(Mode mode, std::vector<Point> positions, std::vector<Point> texCoords,
                             std::vector<Color> colors, std::vector<uint16_t> indices) {
  if (positions.size() < 3 || positions.size() > kMaxVertices || indices.size() > kMaxIndices) return nullptr;
  if ((!texCoords.empty() && texCoords.size() != positions.size()) ||
      (!colors.empty() && colors.size() != positions.size()))
    return nullptr;
  for (uint16_t i : indices)
    if (i >= positions.size()) return nullptr;
  for (const auto* list : {&positions, &texCoords})
    for (const Point& p : *list)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return nullptr;
  auto* v = new Vertices();
  v->mode_ = mode;
  v->id_ = nextUniqueId();
  // Starting from the first point avoids an empty rectangle at the origin stretching the bounds.
  // This runs before the moves below, which leave positions without its points.
  Rect b{positions[0].x, positions[0].y, positions[0].x, positions[0].y};
  for (const Point& p : positions)
    b = {std::fmin(b.left, p.x), std::fmin(b.top, p.y), std::fmax(b.right, p.x), std::fmax(b.bottom, p.y)};
  v->bounds_ = b;
  v->positions_ = std::move(positions);
  v->texCoords_ = std::move(texCoords);
  v->colors_ = std::move(colors);
  v->indices_ = std::move(indices);
  return Ref<Vertices>::adopt(v);
}

void Canvas::drawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) {
  // A null mesh, such as a failed make, draws nothing.
  if (!vertices) return;
  onDrawVertices(vertices, mode, paint);
}

}  // namespace tarvo::gfx
