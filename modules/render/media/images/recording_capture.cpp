/*
 * Draws finished pictures into surfaces in tiles, and lays snapshots of a surface back through a
 * runtime effect. A ScaledRecording is drawn on through its canvas, then finished, then realized.
 * A SurfaceCapture goes through prepare, the script's drawing, capture and draw; restore undoes
 * the canvas state that prepare saved.
 */
#include "media/images/recording_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tarvo::render::media {

gfx::Rect recordingBounds() { return gfx::Rect::makeLTRB(-1e6f, -1e6f, 1e6f, 1e6f); }

int drawPictureTiles(const gfx::Picture& picture, gfx::Canvas& canvas, int sw, int sh) {
  const gfx::Rect cull = picture.cullRect();
  const double w = double(cull.right) - cull.left, h = double(cull.bottom) - cull.top;
  // The negated comparisons also reject NaN, which a plain w <= 0 would let through.
  if (!(w > 0) || !(h > 0) || sw <= 0 || sh <= 0) return 0;
  // Clamped as a double before the cast, so a huge ratio cannot overflow int. A width of 2500 over
  // tiles of 1000 gives 3 columns; 2,000,000 over 100 gives 4.
  const int columns = int(std::min(std::max(std::ceil(w / sw), 1.0), 4.0));
  const int rows = int(std::min(std::max(std::ceil(h / sh), 1.0), 4.0));
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      canvas.save();
      canvas.translate(float(-double(cull.left) - double(j) * sw), float(-double(cull.top) - double(i) * sh));
      canvas.drawPicture(&picture);
      canvas.restore();
    }
  }
  return rows * columns;
}

ScaledRecording::ScaledRecording(double scale) {
  gfx::Canvas* canvas = recorder_.beginRecording(recordingBounds(), true);
  canvas->scale(float(scale), float(scale));
}

void ScaledRecording::finish() {
  // When the recorder yields no picture, the earlier one stays.
  if (gfx::Ref<gfx::Picture> finished = recorder_.finishRecordingAsPicture()) picture_ = std::move(finished);
}

ScaledRecording::Realized ScaledRecording::realize(gfx::Surface& surface) const {
  Realized out;
  if (!picture_) return out;
  const gfx::Rect cull = picture_->cullRect();
  out.bounds = {cull.left, cull.top, cull.right, cull.bottom};
  out.bytes = double(picture_->approximateBytesUsed());
  out.tiles = drawPictureTiles(*picture_, *surface.getCanvas(), surface.width(), surface.height());
  return out;
}

SurfaceCapture::SurfaceCapture(gfx::Surface* surface) : surface_(surface) { paint_.setAntiAlias(false); }

SurfaceCapture::~SurfaceCapture() {
  // Balances the save made by prepare if restore was not called.
  if (prepared_ != 0 && surface_ != nullptr) surface_->getCanvas()->restore();
}

void SurfaceCapture::prepare(double x, double y, double scale) {
  scale_ = scale;
  if (surface_ == nullptr) return;
  gfx::Canvas* canvas = surface_->getCanvas();
  canvas->clear(gfx::Color4f{0, 0, 0, 0});
  canvas->save();
  prepared_ = 1;
  canvas->scale(float(scale), float(scale));
  canvas->translate(float(-x), float(-y));
}

void SurfaceCapture::restore() {
  if (prepared_ == 1 && surface_ != nullptr) {
    surface_->getCanvas()->restore();
    // Cleared so that neither a second call nor the destructor pops the canvas state again.
    prepared_ = 0;
  }
}

bool SurfaceCapture::capture() {
  // A failed snapshot leaves captureImage_ null but captureShader_ as it was, so draw can still
  // use the earlier capture.
  captureImage_ = surface_ != nullptr ? surface_->makeImageSnapshot() : nullptr;
  if (!captureImage_) return false;
  // The shader's matrix undoes the scale of prepare: at scale 2 it is 0.5, so two image pixels
  // fill one local unit.
  const gfx::Matrix local = gfx::Matrix::scale(float(1.0 / scale_), float(1.0 / scale_));
  if (gfx::Ref<gfx::Shader> shader = gfx::ImageShader::make(captureImage_, gfx::TileMode::kDecal, gfx::TileMode::kDecal,
                                                            gfx::SamplingOptions::linear(), &local)) {
    captureShader_ = std::move(shader);
  }
  return true;
}

bool SurfaceCapture::draw(gfx::Canvas& canvas, const gfx::RuntimeEffect* effect, double x, double y, double width,
                          double height, const std::array<float, kUniformCount>& uniforms) {
  if (!captureShader_) return false;
  std::vector<std::uint8_t> block(sizeof(float) * kUniformCount);
  std::memcpy(block.data(), uniforms.data(), block.size());
  std::string error;
  // Replaced on every draw, so a refused effect leaves no shader from an earlier call in the
  // paint.
  effectShader_ = effect != nullptr ? effect->makeShader(std::move(block), {captureShader_}, nullptr, &error) : nullptr;
  paint_.setShader(effectShader_);
  canvas.save();
  // The rectangle is drawn from the local origin and moved into place by the translation.
  canvas.translate(float(x), float(y));
  canvas.drawRect(gfx::Rect::makeWH(float(width), float(height)), paint_);
  canvas.restore();
  return true;
}

}  // namespace tarvo::render::media
