// Path effects that rewrite a draw's geometry before it is drawn: rounded corners, a jittered
// outline, a path stamped along the outline (translated, rotated or bent to it), and a path or
// a line stamped over a lattice inside the shape. Each works on the draw's own coordinates; the
// canvas draws the result with the paint (without the effect) in the style the effect asks for.
#pragma once

#include "effects.h"
#include "matrix.h"
#include "path.h"

#include <functional>

namespace tarvo::gfx {

// Limits that keep a rewrite bounded whatever its numbers: stamps or steps along one contour,
// lattice rows scanned, and points produced in all. Past them the rewrite stops where it is.
inline constexpr int kMaxStepsPerContour = 100000;
inline constexpr int kMaxLatticeRows = 100000;
inline constexpr size_t kMaxEffectPoints = size_t(1) << 22;

class CornerPathEffect final : public PathEffect {
 public:
  // Null unless the radius is finite and positive.
  static Ref<PathEffect> make(float radius);
  bool asDash(std::vector<float>*, float*) const override { return false; }
  bool filterPath(const Path& src, Path* dst, PathStyle* style) const override;

 private:
  explicit CornerPathEffect(float radius) : radius_(radius) {}
  float radius_;
};

// The outline cut into pieces of about segmentLength, each end moved sideways by up to
// deviation, pseudo-randomly from seed and the outline's length (so a shape jitters the same
// way every time it is drawn).
class DiscretePathEffect final : public PathEffect {
 public:
  // Null for non-finite numbers or a segment length of (nearly) zero or less.
  static Ref<PathEffect> make(float segmentLength, float deviation, uint32_t seed);
  bool asDash(std::vector<float>*, float*) const override { return false; }
  bool filterPath(const Path& src, Path* dst, PathStyle* style) const override;

 private:
  DiscretePathEffect(float length, float deviation, uint32_t seed)
      : length_(length), deviation_(deviation), seed_(seed) {}
  float length_, deviation_;
  uint32_t seed_;
};

// A path stamped every advance along each contour, from phase; the result is filled.
class Path1DPathEffect final : public PathEffect {
 public:
  enum class Style : uint8_t { kTranslate, kRotate, kMorph };
  // Null for an empty path or a non-finite or non-positive advance or a non-finite phase.
  static Ref<PathEffect> make(const Path& path, float advance, float phase, Style style);
  bool asDash(std::vector<float>*, float*) const override { return false; }
  bool filterPath(const Path& src, Path* dst, PathStyle* style) const override;

 private:
  Path1DPathEffect(const Path& path, float advance, float offset, Style style)
      : path_(path), advance_(advance), offset_(offset), style_(style) {}
  Path path_;
  float advance_, offset_;
  Style style_;
};

// The lattice of matrix: cell (u, v) is the unit square at (u, v) mapped by the matrix. The
// cells whose centres lie inside the shape get the path at the centre (filled as the paint
// says), or each row's run of such cells gets a line through their centres (stroked at width).
class Lattice2DPathEffect final : public PathEffect {
 public:
  // Null for a non-finite matrix or path.
  static Ref<PathEffect> makePath(const Matrix& matrix, const Path& path);
  // Null for a non-finite matrix or a negative or non-finite width.
  static Ref<PathEffect> makeLine(float width, const Matrix& matrix);
  bool asDash(std::vector<float>*, float*) const override { return false; }
  bool filterPath(const Path& src, Path* dst, PathStyle* style) const override;

 private:
  Lattice2DPathEffect(const Matrix& matrix, const Path* path, float width)
      : matrix_(matrix), lines_(path == nullptr), width_(width) {
    if (path) path_ = *path;
  }
  Matrix matrix_;
  bool lines_;
  Path path_;
  float width_;
};

// The cell centres (x + ½, y + ½) inside path, row by row within the rounded bounds: calls
// span(y, x, count) for each run. Curves are followed by short lines. Stops after rowLimit rows.
void scanPathCells(const Path& path, int rowLimit, const std::function<void(int y, int x, int count)>& span);

}  // namespace tarvo::gfx
