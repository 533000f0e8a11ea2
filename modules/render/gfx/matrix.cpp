/*
 * Implements the 3×3 matrix for 2D drawing and the 4×4 one for 3D transforms. The 3×3 keeps a type
 * mask beside its values, and mapping, rectangle bounds and scale queries branch on it, so code
 * that writes the values must refresh the mask. Products and inverses are worked out in double and
 * rounded to float at the end, which limits drift over long chains. The 4×4 reaches its
 * column-major storage through row and column accessors, and converts to and from the 3×3 by
 * adding or dropping the z row and column.
 */
#include "matrix.h"

#include <cmath>

namespace tarvo::gfx {

Matrix Matrix::makeAll(float sx, float kx, float tx, float ky, float sy, float ty, float p0, float p1, float p2) {
  Matrix m;
  m.m_ = {sx, kx, tx, ky, sy, ty, p0, p1, p2};
  m.type_ = typeOf(m.m_);
  return m;
}

// A positive angle turns the x axis towards the y axis: 90° sends (1, 0) to (0, 1).
Matrix Matrix::rotateDeg(float degrees) {
  double rad = double(degrees) * M_PI / 180.0;
  float s = float(std::sin(rad)), c = float(std::cos(rad));
  // Exact zeros at quarter turns keep rectStaysRect() reliable.
  if (std::fabs(s) < 1e-7f) s = 0;
  // The cosine of 90° comes out near 6e-17 rather than 0, which would count as a nonzero scale.
  if (std::fabs(c) < 1e-7f) c = 0;
  return makeAll(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Factors apply from last to first: move the pivot to the origin, rotate, move back. With 90°
// about (10, 0), the point (11, 0) lands on (10, 1).
Matrix Matrix::rotateDeg(float degrees, float px, float py) {
  Matrix m = translate(px, py);
  m.preConcat(rotateDeg(degrees));
  m.preConcat(translate(-px, -py));
  return m;
}

Matrix Matrix::rectToRect(const Rect& src, const Rect& dst) {
  // An empty source has no usable scale, so every point is sent to the origin instead of dividing
  // by zero.
  if (src.isEmpty()) return makeAll(0, 0, 0, 0, 0, 0, 0, 0, 1);
  float sx = dst.width() / src.width(), sy = dst.height() / src.height();
  return makeAll(sx, 0, dst.left - src.left * sx, 0, sy, dst.top - src.top * sy, 0, 0, 1);
}

namespace {
// The matrix that maps the unit square's corners (0,0) (1,0) (1,1) (0,1) onto q.
std::optional<Matrix> squareToQuad(const Point q[4]) {
  double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y, x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
  double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  double g = 0, h = 0;
  // Both sums are zero when the quad is a parallelogram. Then g and h stay 0 and the result is
  // affine.
  if (sx != 0 || sy != 0) {
    double det = dx1 * dy2 - dx2 * dy1;
    if (det == 0) return std::nullopt;
    g = (sx * dy2 - dx2 * sy) / det;
    h = (dx1 * sy - sx * dy1) / det;
  }
  // The g and h terms cancel the later divide by w. At corner (1, 0), x is a + c = x1·(1 + g) and
  // w is 1 + g, which gives x1.
  double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
  double d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
  return Matrix::makeAll(float(a), float(b), float(c), float(d), float(e), float(f), float(g), float(h), 1);
}
}  // namespace

// Goes by way of the unit square: the inverse of the source map takes src to the square, then the
// other map takes the square to dst. Corners must be listed in the same order in both arrays.
std::optional<Matrix> Matrix::polyToPoly(const Point src[4], const Point dst[4]) {
  auto s = squareToQuad(src);
  auto d = squareToQuad(dst);
  if (!s || !d) return std::nullopt;
  auto sInv = s->invert();
  if (!sInv) return std::nullopt;
  return concat(*d, *sInv);
}

// Comparisons are exact. Skew also sets the scale bit, so a quarter turn is never taken for scale
// and translate. Any last row other than 0 0 1 counts as perspective, even a plain multiple such
// as 0 0 2, because mapping then needs the divide.
uint32_t Matrix::typeOf(const std::array<float, 9>& m) {
  if (m[kPersp0] != 0 || m[kPersp1] != 0 || m[kPersp2] != 1) return kPerspective | kAffine | kScale | kTranslate;
  uint32_t t = 0;
  if (m[kTransX] != 0 || m[kTransY] != 0) t |= kTranslate;
  if (m[kSkewX] != 0 || m[kSkewY] != 0) t |= kAffine | kScale;
  if (m[kScaleX] != 1 || m[kScaleY] != 1) t |= kScale;
  return t;
}

// Accepts pure scales, mirrors and quarter turns. A zero scale on an axis is refused because it
// flattens the rectangle to a line.
bool Matrix::rectStaysRect() const {
  if (hasPerspective()) return false;
  const auto& m = m_;
  bool axes = m[kSkewX] == 0 && m[kSkewY] == 0 && m[kScaleX] != 0 && m[kScaleY] != 0;
  bool swapped = m[kScaleX] == 0 && m[kScaleY] == 0 && m[kSkewX] != 0 && m[kSkewY] != 0;
  return axes || swapped;
}

// The result is built in a separate matrix, so preConcat and postConcat can assign it over one of
// the operands.
Matrix Matrix::concat(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(a.m_[row * 3 + k]) * double(b.m_[k * 3 + col]);
      r.m_[row * 3 + col] = float(s);
    }
  r.type_ = typeOf(r.m_);
  return r;
}

Matrix& Matrix::preConcat(const Matrix& other) { return *this = concat(*this, other); }
Matrix& Matrix::postConcat(const Matrix& other) { return *this = concat(other, *this); }

std::optional<Matrix> Matrix::invert() const {
  const auto& m = m_;
  double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  // Cofactors of the first row; they give the determinant and become the first column of the
  // inverse. For a finite affine matrix C is 0 and the last entry is det / det, so the inverse is
  // affine too.
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  if (det == 0 || !std::isfinite(det) || std::fabs(det) < 1e-30) return std::nullopt;
  double inv = 1.0 / det;
  Matrix r = makeAll(float(A * inv), float(-(b * i - c * h) * inv), float((b * f - c * e) * inv), float(B * inv),
                     float((a * i - c * g) * inv), float(-(a * f - c * d) * inv), float(C * inv),
                     float(-(a * h - b * g) * inv), float((a * e - b * d) * inv));
  // A small determinant can pass the test above and still push an entry beyond the range of float.
  for (float v : r.m_)
    if (!std::isfinite(v)) return std::nullopt;
  return r;
}

std::array<float, 3> Matrix::mapHomogeneous(float x, float y) const {
  const auto& m = m_;
  return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5], m[6] * x + m[7] * y + m[8]};
}

Point Matrix::mapXY(float x, float y) const {
  auto h = mapHomogeneous(x, y);
  if (!hasPerspective()) return {h[0], h[1]};
  // A point with w of exactly 0 maps to the origin instead of infinity. Negative w is still
  // divided, which flips the point through the centre; mapRect clips to avoid that.
  float w = h[2] != 0 ? 1.f / h[2] : 0.f;
  return {h[0] * w, h[1] * w};
}

// Each point is read before its slot is written, so dst may be the same array as src.
void Matrix::mapPoints(Point* dst, const Point* src, int count) const {
  for (int i = 0; i < count; ++i) dst[i] = mapXY(src[i].x, src[i].y);
}

Rect Matrix::mapRect(const Rect& r) const {
  const Point corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  Rect out;
  bool any = false;
  auto add = [&](Point p) {
    if (!any) {
      out = {p.x, p.y, p.x, p.y};
      any = true;
    } else {
      out.left = std::min(out.left, p.x);
      out.top = std::min(out.top, p.y);
      out.right = std::max(out.right, p.x);
      out.bottom = std::max(out.bottom, p.y);
    }
  };
  if (!hasPerspective()) {
    for (auto c : corners) add(mapXY(c.x, c.y));
    return out;
  }
  // Clip the quad's edges at a small positive w so points behind the eye do not flip.
  constexpr float kMinW = 1.f / 16384.f;
  for (int i = 0; i < 4; ++i) {
    auto a = mapHomogeneous(corners[i].x, corners[i].y);
    auto b = mapHomogeneous(corners[(i + 1) % 4].x, corners[(i + 1) % 4].y);
    // An edge adds only its starting corner, since the next edge adds the other end, plus the
    // point where it crosses the limit.
    if (a[2] >= kMinW) add({a[0] / a[2], a[1] / a[2]});
    if ((a[2] >= kMinW) != (b[2] >= kMinW)) {
      // The ends lie on opposite sides of the limit, so their w values differ and the divisor is
      // not zero.
      float t = (kMinW - a[2]) / (b[2] - a[2]);
      float x = a[0] + t * (b[0] - a[0]), y = a[1] + t * (b[1] - a[1]);
      add({x / kMinW, y / kMinW});
    }
  }
  // All four corners are behind the limit, so nothing of the rectangle shows.
  if (!any) return Rect::makeEmpty();
  return out;
}

float Matrix::getMaxScale() const {
  if (hasPerspective()) return -1;
  double a = m_[0], b = m_[1], c = m_[3], d = m_[4];
  // Singular values of [[a b][c d]].
  double s1 = a * a + b * b + c * c + d * d;
  // s1 is the sum and s2 the difference of the squared singular values, so half their sum is the
  // larger square. For scale(3, -2), s1 = 13 and s2 = 5, giving √9 = 3 here and √4 = 2 in
  // getMinScale; signs are lost.
  double s2 = std::sqrt(std::max(
      0.0, (a * a + b * b - c * c - d * d) * (a * a + b * b - c * c - d * d) + 4 * (a * c + b * d) * (a * c + b * d)));
  return float(std::sqrt(std::max(0.0, 0.5 * (s1 + s2))));
}

float Matrix::getMinScale() const {
  if (hasPerspective()) return -1;
  double a = m_[0], b = m_[1], c = m_[3], d = m_[4];
  double s1 = a * a + b * b + c * c + d * d;
  double s2 = std::sqrt(std::max(
      0.0, (a * a + b * b - c * c - d * d) * (a * a + b * b - c * c - d * d) + 4 * (a * c + b * d) * (a * c + b * d)));
  // Rounding can take s1 - s2 slightly below zero for a nearly singular matrix, and the clamp
  // keeps the root from becoming NaN.
  return float(std::sqrt(std::max(0.0, 0.5 * (s1 - s2))));
}

M44 M44::rowMajor(const float v[16]) {
  M44 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.setRC(r, c, v[r * 4 + c]);
  return m;
}

M44 M44::fromMatrix(const Matrix& s) {
  // Translation moves from column 2 to column 3 and z passes through unchanged, so asM33 gives
  // back the same nine values.
  const float v[16] = {s[0], s[1], 0, s[2], s[3], s[4], 0, s[5], 0, 0, 1, 0, s[6], s[7], 0, s[8]};
  return rowMajor(v);
}

M44 M44::translate(float x, float y, float z) {
  M44 m;
  m.setRC(0, 3, x);
  m.setRC(1, 3, y);
  m.setRC(2, 3, z);
  return m;
}

M44 M44::scale(float x, float y, float z) {
  M44 m;
  m.setRC(0, 0, x);
  m.setRC(1, 1, y);
  m.setRC(2, 2, z);
  return m;
}

M44 M44::rotate(float ax, float ay, float az, float radians) {
  double len = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
  // An axis of zero length has no direction, so the result is the identity.
  if (len == 0) return M44();
  double x = ax / len, y = ay / len, z = az / len;
  double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
  const float v[16] = {float(t * x * x + c),
                       float(t * x * y - s * z),
                       float(t * x * z + s * y),
                       0,
                       float(t * x * y + s * z),
                       float(t * y * y + c),
                       float(t * y * z - s * x),
                       0,
                       float(t * x * z - s * y),
                       float(t * y * z + s * x),
                       float(t * z * z + c),
                       0,
                       0,
                       0,
                       0,
                       1};
  return rowMajor(v);
}

// The last row makes w = -z, so the view looks down negative z. Depth -nearZ divides out to 1 and
// -farZ to -1. The two distances must differ, and the same angle serves both axes.
M44 M44::perspective(float nearZ, float farZ, float fovRadians) {
  float denom = 1.f / (farZ - nearZ);
  float cot = 1.f / std::tan(fovRadians * 0.5f);
  const float v[16] = {cot, 0, 0, 0, 0, cot, 0, 0, 0, 0, (farZ + nearZ) * denom, 2 * farZ * nearZ * denom, 0, 0, -1, 0};
  return rowMajor(v);
}

M44 M44::concat(const M44& a, const M44& b) {
  M44 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a.rc(row, k)) * double(b.rc(k, col));
      r.setRC(row, col, float(s));
    }
  return r;
}

// Keeps what matters for points with z = 0 and ignores the resulting depth.
Matrix M44::asM33() const {
  return Matrix::makeAll(rc(0, 0), rc(0, 1), rc(0, 3), rc(1, 0), rc(1, 1), rc(1, 3), rc(3, 0), rc(3, 1), rc(3, 3));
}

std::optional<M44> M44::invert() const {
  // Gauss-Jordan in double precision.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = rc(r, c);
      a[r][c + 4] = r == c ? 1 : 0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    // Taking the largest entry in the column as pivot avoids dividing by a zero or tiny diagonal
    // when a row swap would help.
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (std::fabs(a[pivot][c]) < 1e-30) return std::nullopt;
    if (pivot != c)
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    double inv = 1.0 / a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] *= inv;
    // Clearing the column above the pivot as well as below turns the left half into the identity,
    // so the right half is the inverse without back substitution.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  M44 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.setRC(r, c, float(a[r][c + 4]));
  return out;
}

// Returns w undivided, so the caller does any perspective divide.
std::array<float, 4> M44::map(float x, float y, float z, float w) const {
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) out[r] = rc(r, 0) * x + rc(r, 1) * y + rc(r, 2) * z + rc(r, 3) * w;
  return out;
}

}  // namespace tarvo::gfx
