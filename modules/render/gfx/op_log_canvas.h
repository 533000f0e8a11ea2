#pragma once

#include "canvas.h"

#include <string>
#include <vector>

namespace tarvo::gfx {

// A canvas for tests: every call becomes a line of text with its arguments, followed by
// the total matrix and the device clip it ran under. Pictures and drawables are played
// through (their calls are logged too), each announced by a line of its own.
class OpLogCanvas : public Canvas {
 public:
  OpLogCanvas(int width, int height) : Canvas(width, height) {}
  const std::vector<std::string>& lines() const { return lines_; }
  std::string text() const;
  void clearLog() { lines_.clear(); }

 protected:
  void willSave() override;
  SaveLayerStrategy getSaveLayerStrategy(const SaveLayerRec& rec) override;
  void willRestore() override;
  void didConcat44(const M44& m) override;
  void didSetM44(const M44& m) override;
  void didTranslate(float dx, float dy) override;
  void didScale(float sx, float sy) override;
  void onClipRect(const Rect& r, ClipOp op, bool aa) override;
  void onClipRRect(const RRect& rr, ClipOp op, bool aa) override;
  void onClipPath(const Path& p, ClipOp op, bool aa) override;
  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& r, const Paint& paint) override;
  void onDrawRRect(const RRect& rr, const Paint& paint) override;
  void onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) override;
  void onDrawOval(const Rect& r, const Paint& paint) override;
  void onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) override;
  void onDrawPath(const Path& p, const Paint& paint) override;
  void onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) override;
  void onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) override;
  void onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) override;
  void onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                       const Paint* paint, SrcRectConstraint constraint) override;
  void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) override;
  void onDrawDrawable(Drawable* drawable, const Matrix* matrix) override;

 private:
  // Appends "text | m=[…] clip=[…]".
  void log(const std::string& text);
  std::vector<std::string> lines_;
};

std::string describe(const Rect& r);
std::string describe(const RRect& rr);
std::string describe(const Paint& p);
std::string describe(const Path& p);
std::string describe(const Matrix& m);

}  // namespace tarvo::gfx
