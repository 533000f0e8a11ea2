/*
 * Turns canvas calls into lines of text that can be compared. The describe() overloads format the
 * arguments, each hook joins them into one entry, and log() adds the matrix and clip read from the
 * canvas at that moment. Where a hook calls log() relative to the base class therefore decides
 * which state its line shows: clip hooks log after the base call, pictures and drawables before
 * it. The other draw hooks only log and paint nothing.
 */
#include "op_log_canvas.h"

#include "vertices.h"

#include "drawable.h"
#include "picture.h"

#include <cstdio>

namespace tarvo::gfx {

namespace {
// Prints up to six significant digits: 0.1f gives 0.1 and 1234567 gives 1.23457e+06, so values
// that differ only beyond that read alike. Negative zero compares equal to 0 and is printed as 0,
// which keeps a stray sign out of the text.
std::string num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v) == 0 ? 0.0 : double(v));
  return buf;
}
const char* opName(ClipOp op) { return op == ClipOp::kIntersect ? "intersect" : "difference"; }
}  // namespace

std::string describe(const Rect& r) {
  return "[" + num(r.left) + " " + num(r.top) + " " + num(r.right) + " " + num(r.bottom) + "]";
}

// Radii come as x,y pairs clockwise from the top left corner, such as "[0 0 10 10] radii 2,2 2,2
// 2,2 2,2".
std::string describe(const RRect& rr) {
  std::string s = describe(rr.rect()) + " radii";
  for (auto& p : rr.allRadii()) s += " " + num(p.x) + "," + num(p.y);
  return s;
}

std::string describe(const Matrix& m) {
  std::string s = "[";
  for (int i = 0; i < 9; ++i) s += (i ? " " : "") + num(m[i]);
  return s + "]";
}

// Colour is printed as eight hex digits with alpha first, so opaque black is #FF000000. Most
// effects show by presence only: two paints with different shaders read the same.
std::string describe(const Paint& p) {
  char color[16];
  std::snprintf(color, sizeof color, "#%08X", p.color());
  // These tables are indexed by enum value, so their order must follow PaintStyle, StrokeCap and
  // StrokeJoin.
  static const char* const styles[] = {"fill", "stroke", "stroke-and-fill"};
  static const char* const caps[] = {"butt", "round", "square"};
  static const char* const joins[] = {"miter", "round", "bevel"};
  std::string s = std::string("paint{") + color + " " + blendModeName(p.blendMode()) + " " + styles[int(p.style())];
  // Stroke settings are left out for a plain fill, so a width set on a fill paint does not show.
  if (p.style() != PaintStyle::kFill)
    s += " w=" + num(p.strokeWidth()) + " " + caps[int(p.strokeCap())] + " " + joins[int(p.strokeJoin())] +
         " miter=" + num(p.strokeMiter());
  if (p.isAntiAlias()) s += " aa";
  if (p.isLayerBlend()) s += " layerblend";
  if (p.shader()) s += " shader";
  if (p.colorFilter()) s += " colorfilter";
  if (p.imageFilter()) s += " imagefilter";
  if (p.maskFilter()) s += " maskfilter";
  if (p.blender()) s += " blender";
  if (p.pathEffect()) {
    std::vector<float> intervals;
    float phase = 0;
    // A dash is the one path effect written out in full: intervals 4 and 2 with phase 1 give "
    // dash=4,2@1".
    if (p.pathEffect()->asDash(&intervals, &phase)) {
      s += " dash=";
      for (size_t i = 0; i < intervals.size(); ++i) s += (i ? "," : "") + num(intervals[i]);
      s += "@" + num(phase);
    } else {
      s += " patheffect";
    }
  }
  return s + "}";
}

// A winding triangle side closed on itself reads "path{winding M0,0 L10,0 Z}". Arcs and round
// corners appear as the cubics that Path stores for them, without their conic weights.
std::string describe(const Path& p) {
  static const char* const fills[] = {"winding", "evenodd", "inverse-winding", "inverse-evenodd"};
  static const char verbs[] = {'M', 'L', 'Q', 'C', 'Z'};
  std::string s = std::string("path{") + fills[int(p.fillType())];
  // Runs through the flat point list across all verbs; each verb takes pointsForVerb() points and
  // a close takes none.
  size_t pi = 0;
  for (PathVerb v : p.verbs()) {
    s += ' ';
    s += verbs[int(v)];
    for (int k = 0; k < pointsForVerb(v); ++k, ++pi)
      s += (k ? " " : "") + num(p.points()[pi].x) + "," + num(p.points()[pi].y);
  }
  return s + "}";
}

// Each line ends in a newline, the last one included; an empty log gives an empty string.
std::string OpLogCanvas::text() const {
  std::string out;
  for (auto& l : lines_) out += l + "\n";
  return out;
}

void OpLogCanvas::log(const std::string& text) {
  IRect c = getDeviceClipBounds();
  std::string clip = "[" + std::to_string(c.left) + " " + std::to_string(c.top) + " " + std::to_string(c.right) + " " +
                     std::to_string(c.bottom) + "]";
  // Empty is tested first, so an empty clip is not labelled rect or complex. Anti-aliasing is
  // noted only for a clip that is neither empty nor a rectangle.
  if (isClipEmpty()) clip += " empty";
  else if (isClipRect()) clip += " rect";
  else clip += isClipAA() ? " complex aa" : " complex";
  // A full entry ends like "| m=[1 0 0 0 1 0 0 0 1] clip=[0 0 100 100] rect".
  lines_.push_back(text + " | m=" + describe(getTotalMatrix()) + " clip=" + clip);
}

void OpLogCanvas::willSave() { log("save"); }

// Only the parts present in the record are printed, and a backdrop only by name. Asks for a full
// layer, where NWayCanvas asks for none because its targets make the layers.
Canvas::SaveLayerStrategy OpLogCanvas::getSaveLayerStrategy(const SaveLayerRec& rec) {
  std::string s = "saveLayer";
  if (rec.bounds) s += " bounds=" + describe(*rec.bounds);
  if (rec.paint) s += " " + describe(*rec.paint);
  if (rec.backdrop) s += " backdrop";
  if (rec.flags & kSaveLayerInitWithPrevious) s += " init-with-previous";
  if (rec.flags & kSaveLayerF16ColorType) s += " f16";
  log(s);
  return SaveLayerStrategy::kFullLayer;
}

void OpLogCanvas::willRestore() { log("restore"); }

// Prints the argument in 3x3 form, the same nine values as the total matrix that log() adds.
void OpLogCanvas::didConcat44(const M44& m) { log("concat " + describe(m.asM33())); }
void OpLogCanvas::didSetM44(const M44& m) { log("setMatrix " + describe(m.asM33())); }
void OpLogCanvas::didTranslate(float dx, float dy) { log("translate " + num(dx) + " " + num(dy)); }
void OpLogCanvas::didScale(float sx, float sy) { log("scale " + num(sx) + " " + num(sy)); }

// The base call comes first, so the logged clip already includes this rectangle.
void OpLogCanvas::onClipRect(const Rect& r, ClipOp op, bool aa) {
  Canvas::onClipRect(r, op, aa);
  log(std::string("clipRect ") + describe(r) + " " + opName(op) + (aa ? " aa" : ""));
}

void OpLogCanvas::onClipRRect(const RRect& rr, ClipOp op, bool aa) {
  Canvas::onClipRRect(rr, op, aa);
  log(std::string("clipRRect ") + describe(rr) + " " + opName(op) + (aa ? " aa" : ""));
}

void OpLogCanvas::onClipPath(const Path& p, ClipOp op, bool aa) {
  Canvas::onClipPath(p, op, aa);
  log(std::string("clipPath ") + describe(p) + " " + opName(op) + (aa ? " aa" : ""));
}

void OpLogCanvas::onDrawPaint(const Paint& paint) { log("drawPaint " + describe(paint)); }
void OpLogCanvas::onDrawRect(const Rect& r, const Paint& paint) {
  log("drawRect " + describe(r) + " " + describe(paint));
}
void OpLogCanvas::onDrawRRect(const RRect& rr, const Paint& paint) {
  log("drawRRect " + describe(rr) + " " + describe(paint));
}
// The slash separates the outer shape from the inner one.
void OpLogCanvas::onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  log("drawDRRect " + describe(outer) + " / " + describe(inner) + " " + describe(paint));
}
void OpLogCanvas::onDrawOval(const Rect& r, const Paint& paint) {
  log("drawOval " + describe(r) + " " + describe(paint));
}
void OpLogCanvas::onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) {
  log("drawArc " + describe(r) + " " + num(start) + " " + num(sweep) + (useCenter ? " center " : " ") +
      describe(paint));
}
void OpLogCanvas::onDrawPath(const Path& p, const Paint& paint) {
  log("drawPath " + describe(p) + " " + describe(paint));
}

void OpLogCanvas::onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  static const char* const modes[] = {"points", "lines", "polygon"};
  std::string s = std::string("drawPoints ") + modes[int(mode)];
  for (int i = 0; i < count; ++i) s += " " + num(pts[i].x) + "," + num(pts[i].y);
  log(s + " " + describe(paint));
}

// Only the counts are logged, not the positions: a quad of two indexed triangles reads "4 vertices
// 6 indices". The blend mode is a plain number here, unlike the name used inside a paint.
void OpLogCanvas::onDrawVertices(const Vertices* v, BlendMode mode, const Paint& paint) {
  static const char* const modes[] = {"triangles", "strip", "fan"};
  std::string s = std::string("drawVertices ") + modes[int(v->mode())] + " " + std::to_string(v->positions().size()) +
                  " vertices " + std::to_string(v->indices().size()) + " indices" +
                  (v->texCoords().empty() ? "" : " texcoords") + (v->colors().empty() ? "" : " colors") + " mode " +
                  std::to_string(int(mode));
  log(s + " " + describe(paint));
}

// Usual font settings stay silent and departures are named, such as "unhinted" or "whole-pixel".
// Normal hinting is mentioned only when hinting is on.
void OpLogCanvas::onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) {
  std::string s = "drawGlyphRun typeface=" + std::to_string(run.font.typeface) + " size=" + num(run.font.size) +
                  (run.font.hinting ? (run.font.normalHinting ? " normal-hinting" : "") : " unhinted") +
                  (run.font.subpixel ? "" : " whole-pixel") + (run.font.embolden ? " embolden" : "") +
                  (run.font.oblique ? " oblique" : "");
  for (const FontAxisValue& v : run.font.variations) s += " axis=" + std::to_string(v.axis) + ":" + num(v.value);
  s += " at " + num(origin.x) + "," + num(origin.y);
  // Positions are printed as the run holds them, without the origin added: glyph 7 at 3,0 gives "
  // 7@3,0". The run needs at least as many positions as glyphs.
  for (size_t i = 0; i < run.glyphs.size(); ++i)
    s += " " + std::to_string(run.glyphs[i]) + "@" + num(run.positions[i].x) + "," + num(run.positions[i].y);
  log(s + " " + describe(paint));
}

void OpLogCanvas::onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                                  const Paint* paint, SrcRectConstraint constraint) {
  // Cubic sampling hides the filter and mipmap settings; otherwise they combine, as in
  // "linear+mip-nearest".
  std::string sampling = s.useCubic ? "cubic(" + num(s.cubicB) + "," + num(s.cubicC) + ")"
                                    : std::string(s.filter == FilterMode::kLinear ? "linear" : "nearest") +
                                          (s.mipmap == MipmapMode::kNone      ? ""
                                           : s.mipmap == MipmapMode::kNearest ? "+mip-nearest"
                                                                              : "+mip-linear");
  log("drawImageRect " + std::to_string(image->width()) + "x" + std::to_string(image->height()) + " " + describe(src) +
      " -> " + describe(dst) + " " + sampling + (constraint == SrcRectConstraint::kStrict ? " strict" : " fast") +
      (paint ? " " + describe(*paint) : ""));
}

// Logged before the base call so that the announcement precedes the picture's own lines. The m=
// part is thus the matrix at the call, and the picture's extra matrix is shown apart as matrix=.
void OpLogCanvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  log("drawPicture cull=" + describe(picture->cullRect()) + (matrix ? " matrix=" + describe(*matrix) : "") +
      (paint ? " " + describe(*paint) : ""));
  Canvas::onDrawPicture(picture, matrix, paint);
}

// Follows the same order as pictures: the announcement first, then the calls the drawable makes.
void OpLogCanvas::onDrawDrawable(Drawable* drawable, const Matrix* matrix) {
  log("drawDrawable bounds=" + describe(drawable->getBounds()) + (matrix ? " matrix=" + describe(*matrix) : ""));
  Canvas::onDrawDrawable(drawable, matrix);
}

}  // namespace tarvo::gfx
