#pragma once

#include "glyph_run.h"
#include "image.h"
#include "matrix.h"
#include "paint.h"
#include "path.h"
#include "rrect.h"

#include <vector>

namespace tarvo::gfx {

struct Lattice;
class Vertices;

class Drawable;
class Picture;
class Surface;

enum class ClipOp : uint8_t { kDifference, kIntersect };
enum class PointMode : uint8_t { kPoints, kLines, kPolygon };

// Layer flags.
enum SaveLayerFlags : uint32_t {
  kSaveLayerPreserveLCDText = 1u << 1,
  kSaveLayerInitWithPrevious = 1u << 2,
  kSaveLayerF16ColorType = 1u << 4,
};

struct SaveLayerRec {
  const Rect* bounds = nullptr;
  const Paint* paint = nullptr;
  const ImageFilter* backdrop = nullptr;
  uint32_t flags = 0;
};

// The canvas: a save stack of matrix and clip, layers, and draw calls that reach the
// virtual on…() hooks. This base class keeps the state and draws nothing itself;
// subclasses record, log, forward or rasterise. State hooks (will…/did…/onClip…) are
// called before the base class updates its own state; subclasses that override onClip…
// call the base version to keep the clip bookkeeping.
class Canvas {
 public:
  Canvas(int width, int height);
  // A device whose pixels span bounds (recordings start at their cull rect).
  explicit Canvas(const IRect& bounds);
  virtual ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  IRect deviceBounds() const { return device_; }
  // The canvas draws into a surface's pixels (recordings, loggers and forwarding canvases do not).
  virtual bool hasSurface() const { return false; }
  // The surface whose pixels this canvas draws, or none (recordings, logs, filters).
  Surface* getSurface() const { return surface_; }

  // State.
  int save();
  int saveLayer(const Rect* bounds, const Paint* paint);
  int saveLayer(const SaveLayerRec& rec);
  int saveLayerAlphaf(const Rect* bounds, float alpha);
  void restore();
  int getSaveCount() const { return int(stack_.size()); }
  void restoreToCount(int count);
  // Layers opened and not yet restored.
  int layerDepth() const;

  void translate(float dx, float dy);
  void scale(float sx, float sy);
  void rotate(float degrees);
  void rotate(float degrees, float px, float py);
  void skew(float kx, float ky);
  void concat(const Matrix& m);
  void concat(const M44& m);
  void setMatrix(const Matrix& m) { setMatrix(M44::fromMatrix(m)); }
  void setMatrix(const M44& m);
  void resetMatrix() { setMatrix(M44()); }
  Matrix getTotalMatrix() const { return top().matrix.asM33(); }
  M44 getLocalToDevice() const { return top().matrix; }

  void clipRect(const Rect& r, ClipOp op = ClipOp::kIntersect, bool antiAlias = false);
  void clipRect(const Rect& r, bool antiAlias) { clipRect(r, ClipOp::kIntersect, antiAlias); }
  void clipRRect(const RRect& rr, ClipOp op = ClipOp::kIntersect, bool antiAlias = false);
  void clipRRect(const RRect& rr, bool antiAlias) { clipRRect(rr, ClipOp::kIntersect, antiAlias); }
  void clipPath(const Path& p, ClipOp op = ClipOp::kIntersect, bool antiAlias = false);
  void clipPath(const Path& p, bool antiAlias) { clipPath(p, ClipOp::kIntersect, antiAlias); }

  // Bounds of the clip in device pixels (not outset).
  IRect getDeviceClipBounds() const { return top().clipBounds; }
  // The device clip mapped back to local coordinates, outset by a pixel for anti-aliasing.
  Rect getLocalClipBounds() const;
  bool isClipEmpty() const { return top().clipBounds.isEmpty(); }
  // One device rectangle, every pixel fully in or out.
  bool isClipRect() const { return !isClipEmpty() && top().clipIsRect; }
  // Some pixels at the clip's edge are partly covered.
  bool isClipAA() const { return !isClipEmpty() && top().clipIsAA; }
  // True when a draw inside r (local coordinates) cannot touch the clip.
  bool quickReject(const Rect& r) const;
  bool quickReject(const Path& p) const;

  // Draws.
  void drawPaint(const Paint& paint);
  void drawColor(Color4f c, BlendMode mode = BlendMode::kSrcOver);
  void drawColor(Color argb, BlendMode mode = BlendMode::kSrcOver) { drawColor(Color4f::fromARGB(argb), mode); }
  void clear(Color argb) { drawColor(argb, BlendMode::kSrc); }
  void clear(Color4f c) { drawColor(c, BlendMode::kSrc); }
  void drawRect(const Rect& r, const Paint& paint);
  void drawIRect(const IRect& r, const Paint& paint) { drawRect(r.toRect(), paint); }
  void drawRRect(const RRect& rr, const Paint& paint);
  void drawDRRect(const RRect& outer, const RRect& inner, const Paint& paint);
  void drawPath(const Path& path, const Paint& paint);
  void drawLine(float x0, float y0, float x1, float y1, const Paint& paint);
  void drawCircle(float cx, float cy, float radius, const Paint& paint);
  void drawOval(const Rect& oval, const Paint& paint);
  void drawArc(const Rect& oval, float startDeg, float sweepDeg, bool useCenter, const Paint& paint);
  void drawPoints(PointMode mode, const Point* pts, int count, const Paint& paint);
  void drawImage(const Image* image, float x, float y, const SamplingOptions& s = {}, const Paint* paint = nullptr);
  void drawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s, const Paint* paint,
                     SrcRectConstraint constraint);
  void drawImageRect(const Image* image, const Rect& dst, const SamplingOptions& s, const Paint* paint = nullptr);
  // Cell by cell through drawImageRect and drawRect (lattice.h), so every canvas records and
  // draws them; a lattice that does not fit its image draws nothing.
  void drawImageLattice(const Image* image, const Lattice& lattice, const Rect& dst, FilterMode filter,
                        const Paint* paint = nullptr);
  // Corners fixed, edges stretched along one axis, the centre along both.
  void drawImageNine(const Image* image, const IRect& center, const Rect& dst, FilterMode filter,
                     const Paint* paint = nullptr);
  // A mesh; where it has colours, mode combines the paint's shader (or, without one, the
  // paint's colour as opaque) as source with the vertex colours as destination, and the
  // paint's alpha applies after. Meshes are not anti-aliased.
  void drawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint);
  // Glyphs of one font with their pens at origin + each position; the paint's colour or
  // shader fills their coverage (colour glyphs keep their own colours at the paint's alpha).
  // A run whose glyph and position counts differ draws nothing.
  void drawGlyphRun(const GlyphRun& run, float x, float y, const Paint& paint);
  void drawPicture(const Picture* picture, const Matrix* matrix = nullptr, const Paint* paint = nullptr);
  void drawDrawable(Drawable* drawable, const Matrix* matrix = nullptr);
  void drawDrawable(Drawable* drawable, float x, float y);
  // Picture playback names each recorded op before it plays it (the picture's unique id and
  // the op's index in it) and (0, 0) once the picture ends: a picture never changes, so a
  // canvas that keeps work from one frame to the next knows a retained picture's draws for
  // the same draws as at its last playback. Nothing by default.
  virtual void willPlayPictureOp(uint32_t pictureId, uint32_t opIndex) {}

 protected:
  enum class SaveLayerStrategy { kFullLayer, kNoLayer };

  virtual void willSave() {}
  virtual SaveLayerStrategy getSaveLayerStrategy(const SaveLayerRec&) { return SaveLayerStrategy::kFullLayer; }
  virtual void willRestore() {}
  virtual void didRestore() {}
  virtual void didConcat44(const M44&) {}
  virtual void didSetM44(const M44&) {}
  virtual void didTranslate(float dx, float dy) { didConcat44(M44::translate(dx, dy)); }
  virtual void didScale(float sx, float sy) { didConcat44(M44::scale(sx, sy)); }
  virtual void onClipRect(const Rect& r, ClipOp op, bool aa);
  virtual void onClipRRect(const RRect& rr, ClipOp op, bool aa);
  virtual void onClipPath(const Path& p, ClipOp op, bool aa);

  virtual void onDrawPaint(const Paint&) {}
  virtual void onDrawRect(const Rect&, const Paint&) {}
  virtual void onDrawRRect(const RRect&, const Paint&) {}
  virtual void onDrawDRRect(const RRect&, const RRect&, const Paint&) {}
  virtual void onDrawOval(const Rect&, const Paint&) {}
  virtual void onDrawArc(const Rect&, float, float, bool, const Paint&) {}
  virtual void onDrawPath(const Path&, const Paint&) {}
  virtual void onDrawPoints(PointMode, const Point*, int, const Paint&) {}
  virtual void onDrawVertices(const Vertices*, BlendMode, const Paint&) {}
  virtual void onDrawGlyphRun(const GlyphRun&, Point, const Paint&) {}
  virtual void onDrawImageRect(const Image*, const Rect&, const Rect&, const SamplingOptions&, const Paint*,
                               SrcRectConstraint) {}
  // Default: plays the picture's operations into this canvas (in a layer when paint is set).
  virtual void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint);
  // Default: runs the drawable's draw on this canvas.
  virtual void onDrawDrawable(Drawable* drawable, const Matrix* matrix);

  // Whether the current save is a layer (for subclasses that composite on restore).
  bool topIsLayer() const { return top().isLayer; }

 private:
  struct State {
    M44 matrix;
    IRect clipBounds;
    bool clipIsRect = true;
    bool clipIsAA = false;
    bool isLayer = false;
  };
  const State& top() const { return stack_.back(); }
  State& top() { return stack_.back(); }
  void applyClip(const Rect& localBounds, bool shapeIsRect, ClipOp op, bool aa, bool inverseFill);
  // A paint whose path effect rewrites geometry: shape rewritten by it and drawn as a path
  // with the paint, less the effect, in the style the effect asks for. False (nothing drawn)
  // for a paint without such an effect.
  static bool rewritesGeometry(const Paint& paint);
  void drawRewritten(const Path& shape, const Paint& paint);
  void internalSave(bool layer);

  IRect device_;
  friend class Surface;
  Surface* surface_ = nullptr;
  std::vector<State> stack_;
};

}  // namespace tarvo::gfx
