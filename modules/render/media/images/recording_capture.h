// The recordings and captures scripts draw with besides the plain picture recorder: a picture
// recorded at a scale and then drawn into a surface the script supplies, tile by tile; and a
// surface capture, which snapshots a region a script drew into its own surface and fills
// rectangles of any canvas with a runtime effect whose child is that snapshot.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/picture.h"
#include "gfx/picture_recorder.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"

namespace tarvo::render::media {

// What every script recording records over: ±1,000,000 in both directions.
gfx::Rect recordingBounds();

// Draws picture into canvas as tiles of sw × sh pixels (at most 4 × 4, at least one per axis),
// row by row, each translated by (−l − column · sw, −t − row · sh). Nothing is drawn when the
// cull rectangle is empty or not a number. Returns the number of tiles drawn.
int drawPictureTiles(const gfx::Picture& picture, gfx::Canvas& canvas, int sw, int sh);

// A picture recorded at a scale.
class ScaledRecording {
 public:
  struct Realized {
    std::array<float, 4> bounds{};
    double bytes = 0;
    int tiles = 0;
  };

  explicit ScaledRecording(double scale);
  // The recording canvas, scaled by the factor; null once finished.
  gfx::Canvas* canvas() { return recorder_.getRecordingCanvas(); }
  // Ends the recording into the picture the object keeps (replacing an earlier one).
  void finish();
  // The picture's bounds and size, after drawing it into the surface's canvas in tiles of the
  // surface's size. Without a finished picture nothing is drawn and the numbers are 0.
  Realized realize(gfx::Surface& surface) const;
  const gfx::Picture* picture() const { return picture_.get(); }

 private:
  gfx::PictureRecorder recorder_;
  gfx::Ref<gfx::Picture> picture_;
};

// A region of a script's surface, captured as an image and laid back through an effect.
class SurfaceCapture {
 public:
  static constexpr int kUniformCount = 19;

  // The surface is not retained: the script keeps it alive while the object uses it.
  explicit SurfaceCapture(gfx::Surface* surface);
  ~SurfaceCapture();
  SurfaceCapture(const SurfaceCapture&) = delete;
  SurfaceCapture& operator=(const SurfaceCapture&) = delete;

  // Clears the surface to transparent and makes its canvas draw the region that starts at
  // (x, y) in device pixels of that scale.
  void prepare(double x, double y, double scale);
  void restore();
  // Snapshots the whole surface; false (keeping the earlier capture's shader) when that fails.
  bool capture();
  // Fills (x, y, width, height) of canvas with the effect's shader over the capture (the
  // paint's own opaque black when the effect refuses the uniforms or the child); false, and
  // nothing drawn, before any capture.
  bool draw(gfx::Canvas& canvas, const gfx::RuntimeEffect* effect, double x, double y, double width, double height,
            const std::array<float, kUniformCount>& uniforms);

  // The capture as a shader: one local unit spans `scale` image pixels, decal outside.
  gfx::Ref<gfx::Shader> captureShader() const { return captureShader_; }
  bool prepared() const { return prepared_ != 0; }

 private:
  gfx::Surface* surface_;
  gfx::Paint paint_;
  gfx::Ref<gfx::Image> captureImage_;
  gfx::Ref<gfx::Shader> captureShader_;
  gfx::Ref<gfx::Shader> effectShader_;
  double scale_ = 1.0;
  std::uint8_t prepared_ = 0;
};

}  // namespace tarvo::render::media
