// A triangle mesh: positions with optional texture coordinates (in the paint shader's
// space) and colours, drawn as triangles, a strip or a fan, optionally through indices.
#pragma once

#include "geometry.h"
#include "ref_counted.h"

#include <cstdint>
#include <vector>

namespace tarvo::gfx {

class Vertices : public RefCounted {
 public:
  enum class Mode : uint8_t { kTriangles, kTriangleStrip, kTriangleFan };
  static constexpr size_t kMaxVertices = 65536;
  static constexpr size_t kMaxIndices = 3 * 65536;

  // Null unless positions hold at least 3 finite points (at most kMaxVertices),
  // texCoords and colors are empty or as many as the positions, and every index names a
  // position (at most kMaxIndices).
  static Ref<Vertices> make(Mode mode, std::vector<Point> positions, std::vector<Point> texCoords = {},
                            std::vector<Color> colors = {}, std::vector<uint16_t> indices = {});

  Mode mode() const { return mode_; }
  const std::vector<Point>& positions() const { return positions_; }
  const std::vector<Point>& texCoords() const { return texCoords_; }
  const std::vector<Color>& colors() const { return colors_; }
  const std::vector<uint16_t>& indices() const { return indices_; }
  Rect bounds() const { return bounds_; }
  // Distinct for every mesh made.
  uint32_t uniqueId() const { return id_; }

 private:
  Vertices() = default;
  Mode mode_ = Mode::kTriangles;
  std::vector<Point> positions_, texCoords_;
  std::vector<Color> colors_;
  std::vector<uint16_t> indices_;
  Rect bounds_;
  uint32_t id_ = 0;
};

}  // namespace tarvo::gfx
