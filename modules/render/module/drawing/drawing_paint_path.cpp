// The script classes Paint, Path and PathBuilder over the drawing layer's paint and path, and
// the enumerations they use.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/blend_mode.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Path;
using gfx::PathVerb;
using gfx::Point;

// Verb codes of command lists and verb arrays.
enum : std::int32_t { kMoveVerb = 0, kLineVerb = 1, kQuadVerb = 2, kConicVerb = 3, kCubicVerb = 4, kCloseVerb = 5 };

// Paint.
gfx::Paint* makePaint() {
  // The unique pointer owns the paint while it is being set up, and release hands the bare pointer
  // to the caller, who then owns it. The other functions here that return a new object pass
  // ownership on in the same way.
  auto paint = std::make_unique<gfx::Paint>();
  // A new paint is opaque black, as CanvasKit's.
  paint->setColor(gfx::Color4f{0, 0, 0, 1});
  return paint.release();
}
gfx::Paint* copyPaint(gfx::Paint& paint) { return std::make_unique<gfx::Paint>(paint).release(); }
// Writes four consecutive floats at the script's address in the order red, green, blue, alpha, so
// the output needs room for 16 bytes.
void getColor(gfx::Paint& paint, std::uint32_t out) {
  float* v = memoryAt<float>(out, "Paint._getColor: no output");
  const gfx::Color4f c = paint.color4f();
  v[0] = c.r;
  v[1] = c.g;
  v[2] = c.b;
  v[3] = c.a;
}
// The colour is read from memory as floats or whatever form colorAt accepts, and the colour space
// argument has no name because it plays no part in the result.
void setColor(gfx::Paint& paint, std::uint32_t color, ScriptColorSpace*) {
  paint.setColor(colorAt(color, "Paint._setColor: no colour"));
}
void setColorInt(gfx::Paint& paint, std::uint32_t argb) { paint.setColor(gfx::Color(argb)); }
// Takes the colour space only so that scripts may pass one; the packed colour is stored exactly as
// setColorInt stores it.
void setColorIntIn(gfx::Paint& paint, std::uint32_t argb, ScriptColorSpace*) { paint.setColor(gfx::Color(argb)); }
gfx::StrokeCap getStrokeCap(gfx::Paint& paint) { return paint.strokeCap(); }
gfx::StrokeJoin getStrokeJoin(gfx::Paint& paint) { return paint.strokeJoin(); }
float getStrokeMiter(gfx::Paint& paint) { return paint.strokeMiter(); }
float getStrokeWidth(gfx::Paint& paint) { return paint.strokeWidth(); }
void setAntiAlias(gfx::Paint& paint, bool aa) { paint.setAntiAlias(aa); }
void setAlphaf(gfx::Paint& paint, float alpha) {
  // A not-a-number alpha leaves the paint as it was. Other values, including those outside 0 to 1,
  // go on to the paint unchanged.
  if (!std::isnan(alpha)) paint.setAlphaf(alpha);
}
void setBlendMode(gfx::Paint& paint, gfx::BlendMode mode) {
  // Enumeration values arrive from script as plain numbers, so they are checked before use. The
  // unsigned cast turns a negative code into a very large one, which lets a single comparison
  // reject both ends. The check relies on kLuminosity having the highest code, so a mode added
  // after it must move this limit.
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(gfx::BlendMode::kLuminosity)) {
    typeError("Paint.setBlendMode: not a blend mode");
  }
  paint.setBlendMode(mode);
}
void setDither(gfx::Paint& paint, bool dither) { paint.setDither(dither); }
void setStrokeCap(gfx::Paint& paint, gfx::StrokeCap cap) {
  // Codes 0 to 2 pass; the unsigned cast makes negative codes fail the same test.
  if (static_cast<std::uint32_t>(cap) > 2) typeError("Paint.setStrokeCap: not a stroke cap");
  paint.setStrokeCap(cap);
}
void setStrokeJoin(gfx::Paint& paint, gfx::StrokeJoin join) {
  if (static_cast<std::uint32_t>(join) > 2) typeError("Paint.setStrokeJoin: not a stroke join");
  paint.setStrokeJoin(join);
}
// Negative and not-a-number values leave the setting as it was, as CanvasKit does.
void setStrokeMiter(gfx::Paint& paint, float miter) { paint.setStrokeMiter(miter); }
void setStrokeWidth(gfx::Paint& paint, float width) { paint.setStrokeWidth(width); }
void setStyle(gfx::Paint& paint, gfx::PaintStyle style) {
  if (static_cast<std::uint32_t>(style) > 2) typeError("Paint.setStyle: not a paint style");
  paint.setStyle(style);
}

// Conics become quadratic curves: halved until each piece is within a quarter of a unit of its
// quadratic (at most 32 pieces), each piece then drawn as the quadratic with its control point.
struct Conic {
  Point p0, p1, p2;
  // Weight of the control point p1. At 1 the conic is exactly the quadratic with the same three
  // points, and the further it is from 1 the more pieces are needed.
  float w;
};
// Estimates the distance between the conic and its plain quadratic, then counts the halvings that
// bring it down to a quarter unit. For (0,0), (100,0), (100,100) with weight 0.7071, k is about
// -0.043 and the error about 6.07; it falls to 1.52, 0.38 and 0.09, so the answer is 3 halvings,
// or 8 pieces.
int conicHalvings(const Conic& c) {
  // An infinite weight would make k not a number, so it is answered with no halving and the conic
  // becomes a single quadratic.
  if (!(c.w > 0) || !std::isfinite(c.w)) return 0;
  const float a = c.w - 1;
  const float k = a / (4 * (2 + a));
  // The bracket is the second difference of the points, which is zero when p1 lies midway between
  // p0 and p2. Such a conic is a straight line and needs no halving whatever its weight.
  const float x = k * (c.p0.x - 2 * c.p1.x + c.p2.x), y = k * (c.p0.y - 2 * c.p1.y + c.p2.y);
  float error = std::sqrt(x * x + y * y);
  int halvings = 0;
  // Each halving is taken to divide the error by four. The limit of 5 gives the 32 pieces at most
  // and also ends the loop when the error is infinite; a not-a-number error fails the comparison
  // at once and gives 0.
  for (; halvings < 5 && error > 0.25f; ++halvings) error *= 0.25f;
  return halvings;
}
// Splits the conic in two and calls itself on both halves, so a count of n adds 2 to the power n
// quadratics. Only p1 and p2 of a piece reach the path, since a quadratic begins where the path
// already ends; p0 is needed just for the splitting arithmetic.
void appendConic(Path& path, const Conic& c, int halvings) {
  if (halvings == 0) {
    path.quadTo(c.p1.x, c.p1.y, c.p2.x, c.p2.y);
    return;
  }
  // Splits at the middle of the parameter range. The control point counts w times and an end point
  // once, so dividing by 1 + w gives the new control points a and b, and the curve's middle lies
  // halfway between them. For (0,0), (100,0), (100,100) with weight 0.7071, a is (41.4, 0), b is
  // (100, 58.6) and mid is (70.7, 29.3).
  const float scale = 1 / (1 + c.w);
  const Point a{(c.p0.x + c.w * c.p1.x) * scale, (c.p0.y + c.w * c.p1.y) * scale};
  const Point b{(c.w * c.p1.x + c.p2.x) * scale, (c.w * c.p1.y + c.p2.y) * scale};
  const Point mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
  // Both halves get the same weight, which is nearer to 1 than before: 0.7071 becomes 0.9239. This
  // is why repeated halving makes the pieces approach plain quadratics.
  const float w = std::sqrt(0.5f + c.w * 0.5f);
  // The first half must be added before the second to keep the pieces in drawing order. Both use
  // the same mid, so the pieces join without a gap.
  appendConic(path, Conic{c.p0, a, mid, w}, halvings - 1);
  appendConic(path, Conic{mid, b, c.p2, w}, halvings - 1);
}
// Command lists, verb arrays and the builder's absolute and relative calls all add their conics
// through here, so the paths they build receive lines and quadratics in place of conics.
void conicTo(Path& path, float x1, float y1, float x2, float y2, float w) {
  Point start{0, 0};
  // A path with no last point gets an explicit move to the origin, so the curve starts at the same
  // (0, 0) that the splitting uses.
  if (!path.getLastPt(&start)) path.moveTo(0, 0);
  // Written as a negation so that a not-a-number weight is caught along with zero and negative
  // ones. Each of these gives a straight line to the end point, and the control point is ignored.
  if (!(w > 0)) {
    path.lineTo(x2, y2);
    return;
  }
  // With weight 1 the quadratic is exact, so no error estimate or splitting is needed.
  if (w == 1) {
    path.quadTo(x1, y1, x2, y2);
    return;
  }
  const Conic conic{start, {x1, y1}, {x2, y2}, w};
  appendConic(path, conic, conicHalvings(conic));
}

// The point relative verbs start from: the last point, or after a close the contour's start.
Point relativeBase(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& points = path.points();
  if (verbs.empty()) return {0, 0};
  // Unless the last verb is a close, the most recently stored point is the base.
  if (verbs.back() != PathVerb::kClose) return points.back();
  // Walks the verbs backwards, taking off the points each one owns, so that pointIndex is the
  // first point of verb i. With move, line, line, close and three points it goes 3, 2, 1, 0, and
  // points[0] is returned. The walk stops at the nearest move, so earlier contours are not
  // considered.
  std::size_t pointIndex = points.size();
  for (std::size_t i = verbs.size(); i-- > 0;) {
    pointIndex -= std::size_t(gfx::pointsForVerb(verbs[i]));
    if (verbs[i] == PathVerb::kMove) return points[pointIndex];
  }
  return {0, 0};
}

// Path.
Path* pathFromCommands(std::uint32_t address, std::int32_t count) {
  // Reads a flat list of floats in which each verb code is followed by its coordinates. The list
  // 0, 10, 20, 1, 30, 40, 5 has count 7 and moves to (10, 20), draws a line to (30, 40) and
  // closes.
  if (count < 0) typeError("Path._MakeFromCmds: negative count");
  // An empty list gives an empty path, not null, and the address is not looked at.
  if (count == 0) return std::make_unique<Path>().release();
  const float* c = memoryAt<const float>(address, "Path._MakeFromCmds: no commands");
  auto path = std::make_unique<Path>();
  std::int32_t i = 0;
  // The count is in floats, not in verbs or points. Each branch asks for what its verb needs
  // before reading, so a list cut short is never read past its end.
  const auto need = [&](std::int32_t n) { return i + n <= count; };
  while (i < count) {
    const float code = c[i++];
    // Codes are stored as floats, and only whole values from 0 to 5 are accepted; 1.5 or
    // not-a-number becomes -1 and ends in the null answer below. The range is tested before the
    // conversion because converting a float that does not fit an integer is undefined.
    const std::int32_t verb = code >= 0 && code <= 5 && code == std::floor(code) ? std::int32_t(code) : -1;
    if (verb == kMoveVerb && need(2)) {
      path->moveTo(c[i], c[i + 1]);
      i += 2;
    } else if (verb == kLineVerb && need(2)) {
      path->lineTo(c[i], c[i + 1]);
      i += 2;
    } else if (verb == kQuadVerb && need(4)) {
      path->quadTo(c[i], c[i + 1], c[i + 2], c[i + 3]);
      i += 4;
    } else if (verb == kConicVerb && need(5)) {
      // A conic takes five floats here, two points and then its weight. In verb arrays the weights
      // come from an array of their own.
      conicTo(*path, c[i], c[i + 1], c[i + 2], c[i + 3], c[i + 4]);
      i += 5;
    } else if (verb == kCubicVerb && need(6)) {
      path->cubicTo(c[i], c[i + 1], c[i + 2], c[i + 3], c[i + 4], c[i + 5]);
      i += 6;
    } else if (verb == kCloseVerb) {
      path->close();
    } else {
      // An unknown verb or a verb without its points: no path, as CanvasKit answers.
      return nullptr;
    }
  }
  // Release happens only after the whole list has been read. On the null return above, the unique
  // pointer frees the partly built path.
  return path.release();
}

// Appends verbs with their points and conic weights; false when the counts do not agree.
bool appendVerbs(Path& path, std::uint32_t verbsAddress, std::int32_t verbCount, std::uint32_t pointsAddress,
                 std::int32_t pointCount, std::uint32_t weightsAddress, std::int32_t weightCount) {
  // The point count is in points of two floats each, not in floats. When this function returns
  // false, verbs before the bad one may already be in the path, so callers pass a fresh path and
  // drop it on failure.
  if (verbCount < 0 || pointCount < 0 || weightCount < 0) return false;
  if (verbCount == 0) return true;
  const auto* verbs = memoryAt<const std::uint8_t>(verbsAddress, "no verbs");
  // Arrays with a count of zero are not looked up, so their addresses may be anything. The null
  // pointers are not read, because the checks in the loop fail first.
  const float* pts = pointCount > 0 ? memoryAt<const float>(pointsAddress, "no points") : nullptr;
  const float* weights = weightCount > 0 ? memoryAt<const float>(weightsAddress, "no weights") : nullptr;
  // p counts points used and w counts weights used. Each advances by what a verb consumes, so
  // point p sits at floats 2p and 2p + 1.
  std::int32_t p = 0, w = 0;
  for (std::int32_t i = 0; i < verbCount; ++i) {
    const auto need = [&](std::int32_t n) { return p + n <= pointCount; };
    switch (verbs[i]) {
      case kMoveVerb:
        if (!need(1)) return false;
        path.moveTo(pts[2 * p], pts[2 * p + 1]);
        p += 1;
        break;
      case kLineVerb:
        if (!need(1)) return false;
        path.lineTo(pts[2 * p], pts[2 * p + 1]);
        p += 1;
        break;
      case kQuadVerb:
        if (!need(2)) return false;
        path.quadTo(pts[2 * p], pts[2 * p + 1], pts[2 * p + 2], pts[2 * p + 3]);
        p += 2;
        break;
      case kConicVerb:
        // Points and weight are both checked before either is used, so a conic lacking its weight
        // adds nothing.
        if (!need(2) || w >= weightCount) return false;
        conicTo(path, pts[2 * p], pts[2 * p + 1], pts[2 * p + 2], pts[2 * p + 3], weights[w++]);
        p += 2;
        break;
      case kCubicVerb:
        if (!need(3)) return false;
        path.cubicTo(pts[2 * p], pts[2 * p + 1], pts[2 * p + 2], pts[2 * p + 3], pts[2 * p + 4], pts[2 * p + 5]);
        p += 3;
        break;
      case kCloseVerb: path.close(); break;
      default: return false;
    }
  }
  // Points or weights left over after the last verb do not count as a failure.
  return true;
}

Path* pathFromVerbs(std::uint32_t verbs, std::int32_t verbCount, std::uint32_t points, std::int32_t pointCount,
                    std::uint32_t weights, std::int32_t weightCount) {
  auto path = std::make_unique<Path>();
  // A list that fails partway gives null, and the verbs already added are freed with the path.
  if (!appendVerbs(*path, verbs, verbCount, points, pointCount, weights, weightCount)) return nullptr;
  return path.release();
}

std::int32_t pathCountPoints(Path& path) { return path.countPoints(); }
void pathGetPoint(Path& path, std::int32_t index, std::uint32_t out) {
  float* v = memoryAt<float>(out, "Path._getPoint: no output");
  // An index outside the path reads (0, 0), as CanvasKit's.
  const bool inside = index >= 0 && index < path.countPoints();
  v[0] = inside ? path.points()[std::size_t(index)].x : 0;
  v[1] = inside ? path.points()[std::size_t(index)].y : 0;
}
bool pathIsEmpty(Path& path) { return path.isEmpty(); }
void pathSetFillType(Path& path, gfx::PathFillType type) {
  // Codes 0 to 3 pass, a wider range than the two values registered for scripts. The builder's
  // setter comes through here too.
  if (static_cast<std::uint32_t>(type) > 3) typeError("Path.setFillType: not a fill type");
  path.setFillType(type);
}
gfx::PathFillType pathGetFillType(Path& path) { return path.fillType(); }
void pathGetBounds(Path& path, std::uint32_t out) {
  // An empty path writes a default rectangle, without asking the path for its bounds.
  writeRect(out, path.isEmpty() ? gfx::Rect{} : path.getBounds(), "Path._getBounds: no output");
}
bool pathEquals(Path& path, Path& other) { return path == other; }
Path* pathCopy(Path& path) { return std::make_unique<Path>(path).release(); }

ScriptPathBuilder* makeBuilder() { return std::make_unique<ScriptPathBuilder>().release(); }
ScriptPathBuilder* makeBuilderFrom(Path& path) { return std::make_unique<ScriptPathBuilder>(path).release(); }

gfx::PathDirection directionOf(bool ccw) { return ccw ? gfx::PathDirection::kCCW : gfx::PathDirection::kCW; }

void addArc(ScriptPathBuilder& b, std::uint32_t oval, float start, float sweep) {
  b.path_.addArc(rectAt(oval, "PathBuilder._addArc: no oval"), start, sweep);
}
void addOval(ScriptPathBuilder& b, std::uint32_t oval, bool ccw, std::uint32_t start) {
  // The start index wraps around four positions, so 5 starts where 1 does.
  b.path_.addOval(rectAt(oval, "PathBuilder._addOval: no oval"), directionOf(ccw), start % 4);
}
void addCircle(ScriptPathBuilder& b, float x, float y, float radius, bool ccw) {
  // A negative or not-a-number radius adds nothing and raises no error; a radius of zero is passed
  // on.
  if (radius >= 0) b.path_.addCircle(x, y, radius, directionOf(ccw));
}
void addPath(ScriptPathBuilder& b, Path& path, float scaleX, float skewX, float transX, float skewY, float scaleY,
             float transY, float pers0, float pers1, float pers2, bool extend) {
  // The nine values are the matrix row by row, with the perspective row last.
  const gfx::Matrix m = gfx::Matrix::makeAll(scaleX, skewX, transX, skewY, scaleY, transY, pers0, pers1, pers2);
  // Adding a builder's own path adds a copy of it.
  const Path source = path;
  b.path_.addPath(source, m, extend ? Path::AddMode::kExtend : Path::AddMode::kAppend);
}
void addPolygon(ScriptPathBuilder& b, std::uint32_t points, std::int32_t count, bool close) {
  // A count of zero or less adds nothing and leaves the address unread. The count is in points, so
  // the array holds twice as many floats.
  if (count <= 0) return;
  const float* v = memoryAt<const float>(points, "PathBuilder._addPolygon: no points");
  std::vector<Point> pts(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) pts[std::size_t(i)] = Point{v[2 * i], v[2 * i + 1]};
  b.path_.addPoly(pts.data(), count, close);
}
void addRect(ScriptPathBuilder& b, std::uint32_t rect, bool ccw) {
  b.path_.addRect(rectAt(rect, "PathBuilder._addRect: no rectangle"), directionOf(ccw), 0);
}
void addRRect(ScriptPathBuilder& b, std::uint32_t rrect, bool ccw) {
  // The start index goes with the direction, so a change to one has to consider the other.
  b.path_.addRRect(rrectAt(rrect, "PathBuilder._addRRect: no rounded rectangle"), directionOf(ccw), ccw ? 7 : 6);
}
void addVerbsPointsWeights(ScriptPathBuilder& b, std::uint32_t verbs, std::int32_t verbCount, std::uint32_t points,
                           std::int32_t pointCount, std::uint32_t weights, std::int32_t weightCount) {
  // The verbs are gathered in a separate path first, so a malformed list leaves the builder as it
  // was. Nothing tells the script that the list was dropped.
  Path added;
  if (appendVerbs(added, verbs, verbCount, points, pointCount, weights, weightCount)) b.path_.addPath(added);
}
void arcToOval(ScriptPathBuilder& b, std::uint32_t oval, float start, float sweep, bool forceMoveTo) {
  b.path_.arcTo(rectAt(oval, "PathBuilder._arcToOval: no oval"), start, sweep, forceMoveTo);
}
void builderClose(ScriptPathBuilder& b) { b.path_.close(); }
void builderConicTo(ScriptPathBuilder& b, float x1, float y1, float x2, float y2, float w) {
  conicTo(b.path_, x1, y1, x2, y2, w);
}
std::int32_t builderCountPoints(ScriptPathBuilder& b) { return b.path_.countPoints(); }
void builderCubicTo(ScriptPathBuilder& b, float x1, float y1, float x2, float y2, float x3, float y3) {
  b.path_.cubicTo(x1, y1, x2, y2, x3, y3);
}
Path* builderDetach(ScriptPathBuilder& b) {
  // The contents are moved out to avoid a copy. A moved-from object has no promised state, so the
  // builder is then given a new path and can be used again, with its fill type back at the
  // default.
  auto path = std::make_unique<Path>(std::move(b.path_));
  b.path_ = Path();
  return path.release();
}
void builderGetBounds(ScriptPathBuilder& b, std::uint32_t out) { pathGetBounds(b.path_, out); }
bool builderIsEmpty(ScriptPathBuilder& b) { return b.path_.isEmpty(); }
void builderLineTo(ScriptPathBuilder& b, float x, float y) { b.path_.lineTo(x, y); }
void builderMoveTo(ScriptPathBuilder& b, float x, float y) { b.path_.moveTo(x, y); }
void builderQuadTo(ScriptPathBuilder& b, float x1, float y1, float x2, float y2) { b.path_.quadTo(x1, y1, x2, y2); }
void builderRConicTo(ScriptPathBuilder& b, float dx1, float dy1, float dx2, float dy2, float w) {
  // The base is read once, before anything is added, and every offset is measured from it, not
  // from the previous point. With the base at x = 10, offsets 5 and 20 give x values of 15 and 30.
  const Point o = relativeBase(b.path_);
  conicTo(b.path_, o.x + dx1, o.y + dy1, o.x + dx2, o.y + dy2, w);
}
void builderRCubicTo(ScriptPathBuilder& b, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  const Point o = relativeBase(b.path_);
  b.path_.cubicTo(o.x + dx1, o.y + dy1, o.x + dx2, o.y + dy2, o.x + dx3, o.y + dy3);
}
void builderRLineTo(ScriptPathBuilder& b, float dx, float dy) {
  const Point o = relativeBase(b.path_);
  b.path_.lineTo(o.x + dx, o.y + dy);
}
void builderRMoveTo(ScriptPathBuilder& b, float dx, float dy) {
  // Following a close, the offset counts from the start of the closed contour, not from the last
  // point drawn.
  const Point o = relativeBase(b.path_);
  b.path_.moveTo(o.x + dx, o.y + dy);
}
void builderRQuadTo(ScriptPathBuilder& b, float dx1, float dy1, float dx2, float dy2) {
  const Point o = relativeBase(b.path_);
  b.path_.quadTo(o.x + dx1, o.y + dy1, o.x + dx2, o.y + dy2);
}
// Replaces the whole path, so the fill type is reset together with the verbs and points.
void builderReset(ScriptPathBuilder& b) { b.path_ = Path(); }
void builderSetFillType(ScriptPathBuilder& b, gfx::PathFillType type) { pathSetFillType(b.path_, type); }
// Copies the path and leaves the builder unchanged, so drawing can go on; detach empties the
// builder instead.
Path* builderSnapshot(ScriptPathBuilder& b) { return std::make_unique<Path>(b.path_).release(); }
void builderTransform(ScriptPathBuilder& b, float scaleX, float skewX, float transX, float skewY, float scaleY,
                      float transY, float pers0, float pers1, float pers2) {
  // Changes what is in the path now. Points added later are not transformed.
  b.path_.transform(gfx::Matrix::makeAll(scaleX, skewX, transX, skewY, scaleY, transY, pers0, pers1, pers2));
}

}  // namespace

// The helpers above have internal linkage, so this function and the next make the same conic and
// relative-point rules available outside this source file.
void pathConicTo(Path& path, float x1, float y1, float x2, float y2, float w) { conicTo(path, x1, y1, x2, y2, w); }
Point pathRelativeBase(const Path& path) { return relativeBase(path); }

// Ties the script names to the functions above. The strings are the interface scripts see, so
// changing one breaks its callers even though the C++ still compiles.
void registerPaintAndPathClasses() {
  bind::Enum<gfx::BlendMode>("BlendMode")
      .value("Clear", gfx::BlendMode::kClear)
      .value("Src", gfx::BlendMode::kSrc)
      .value("Dst", gfx::BlendMode::kDst)
      .value("SrcOver", gfx::BlendMode::kSrcOver)
      .value("DstOver", gfx::BlendMode::kDstOver)
      .value("SrcIn", gfx::BlendMode::kSrcIn)
      .value("DstIn", gfx::BlendMode::kDstIn)
      .value("SrcOut", gfx::BlendMode::kSrcOut)
      .value("DstOut", gfx::BlendMode::kDstOut)
      .value("SrcATop", gfx::BlendMode::kSrcATop)
      .value("DstATop", gfx::BlendMode::kDstATop)
      .value("Xor", gfx::BlendMode::kXor)
      .value("Plus", gfx::BlendMode::kPlus)
      .value("Modulate", gfx::BlendMode::kModulate)
      .value("Screen", gfx::BlendMode::kScreen)
      .value("Overlay", gfx::BlendMode::kOverlay)
      .value("Darken", gfx::BlendMode::kDarken)
      .value("Lighten", gfx::BlendMode::kLighten)
      .value("ColorDodge", gfx::BlendMode::kColorDodge)
      .value("ColorBurn", gfx::BlendMode::kColorBurn)
      .value("HardLight", gfx::BlendMode::kHardLight)
      .value("SoftLight", gfx::BlendMode::kSoftLight)
      .value("Difference", gfx::BlendMode::kDifference)
      .value("Exclusion", gfx::BlendMode::kExclusion)
      .value("Multiply", gfx::BlendMode::kMultiply)
      .value("Hue", gfx::BlendMode::kHue)
      .value("Saturation", gfx::BlendMode::kSaturation)
      .value("Color", gfx::BlendMode::kColor)
      .value("Luminosity", gfx::BlendMode::kLuminosity);
  bind::Enum<gfx::PathFillType>("FillType")
      .value("Winding", gfx::PathFillType::kWinding)
      .value("EvenOdd", gfx::PathFillType::kEvenOdd);
  bind::Enum<gfx::PaintStyle>("PaintStyle")
      .value("Fill", gfx::PaintStyle::kFill)
      .value("Stroke", gfx::PaintStyle::kStroke);
  bind::Enum<gfx::StrokeCap>("StrokeCap")
      .value("Butt", gfx::StrokeCap::kButt)
      .value("Round", gfx::StrokeCap::kRound)
      .value("Square", gfx::StrokeCap::kSquare);
  bind::Enum<gfx::StrokeJoin>("StrokeJoin")
      .value("Miter", gfx::StrokeJoin::kMiter)
      .value("Round", gfx::StrokeJoin::kRound)
      .value("Bevel", gfx::StrokeJoin::kBevel);

  // The name setColorInt is bound twice, to functions that differ in whether they take a colour
  // space, so the two need to keep different parameter counts.
  bind::Class<gfx::Paint>("Paint")
      .factory<&makePaint>()
      .method<&copyPaint>("copy")
      .method<&getColor>("_getColor")
      .method<&getStrokeCap>("getStrokeCap")
      .method<&getStrokeJoin>("getStrokeJoin")
      .method<&getStrokeMiter>("getStrokeMiter")
      .method<&getStrokeWidth>("getStrokeWidth")
      .method<&setAntiAlias>("setAntiAlias")
      .method<&setAlphaf>("setAlphaf")
      .method<&setBlendMode>("setBlendMode")
      .method<&setColor>("_setColor")
      .method<&setColorInt>("setColorInt")
      .method<&setColorIntIn>("setColorInt")
      .method<&setDither>("setDither")
      .method<&setStrokeCap>("setStrokeCap")
      .method<&setStrokeJoin>("setStrokeJoin")
      .method<&setStrokeMiter>("setStrokeMiter")
      .method<&setStrokeWidth>("setStrokeWidth")
      .method<&setStyle>("setStyle");

  // No factory is given, so paths come from the two static functions, from copy, or from a
  // builder's snapshot and detach. Of the methods bound here, only setFillType changes a path;
  // drawing is left to the builder.
  bind::Class<Path>("Path")
      .staticFunction<&pathFromCommands>("_MakeFromCmds")
      .staticFunction<&pathFromVerbs>("_MakeFromVerbsPointsWeights")
      .method<&pathCountPoints>("countPoints")
      .method<&pathGetPoint>("_getPoint")
      .method<&pathIsEmpty>("isEmpty")
      .method<&pathSetFillType>("setFillType")
      .method<&pathGetFillType>("getFillType")
      .method<&pathGetBounds>("_getBounds")
      .method<&pathEquals>("equals")
      .method<&pathCopy>("copy");

  // A builder starts either empty or from an existing path. Its methods work on the one path it
  // holds, which snapshot and detach hand to scripts as a Path.
  bind::Class<ScriptPathBuilder>("PathBuilder")
      .factory<&makeBuilder>()
      .factory<&makeBuilderFrom>()
      .method<&addArc>("_addArc")
      .method<&addOval>("_addOval")
      .method<&addCircle>("_addCircle")
      .method<&addPath>("_addPath")
      .method<&addPolygon>("_addPolygon")
      .method<&addRect>("_addRect")
      .method<&addRRect>("_addRRect")
      .method<&addVerbsPointsWeights>("_addVerbsPointsWeights")
      .method<&arcToOval>("_arcToOval")
      .method<&builderClose>("_close")
      .method<&builderConicTo>("_conicTo")
      .method<&builderCountPoints>("countPoints")
      .method<&builderCubicTo>("_cubicTo")
      .method<&builderDetach>("detach")
      .method<&builderGetBounds>("_getBounds")
      .method<&builderIsEmpty>("isEmpty")
      .method<&builderLineTo>("_lineTo")
      .method<&builderMoveTo>("_moveTo")
      .method<&builderQuadTo>("_quadTo")
      .method<&builderRConicTo>("_rConicTo")
      .method<&builderRCubicTo>("_rCubicTo")
      .method<&builderRLineTo>("_rLineTo")
      .method<&builderRMoveTo>("_rMoveTo")
      .method<&builderRQuadTo>("_rQuadTo")
      .method<&builderReset>("reset")
      .method<&builderSetFillType>("_setFillType")
      .method<&builderSnapshot>("snapshot")
      .method<&builderTransform>("_transform");
}

}  // namespace tarvo::render::drawing
