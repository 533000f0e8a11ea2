// The script classes Image and AnimatedImage over the drawing layer's images and the module's
// codecs, Surface's snapshot, and the canvas draws of images, nine-patches and atlases, with the
// enumerations they use.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gfx/blend_mode.h"
#include "gfx/image.h"
#include "gfx/paint.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "gfx/vertices.h"
#include "media/images/codec_imports.h"
#include "module/drawing/codec_images.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_resources.h"
#include "module/drawing/drawing_values.h"
#include "module/render_module.h"

namespace tarvo::render::drawing {

// Gives scripts still and animated images: encoded bytes or raw pixels become premultiplied RGBA
// images, which can then be drawn, sampled as shaders, read back or encoded again. Reading and
// encoding share one path, which draws the image onto a temporary raster surface and reads that.
// AnimatedImage owns an open codec source and keeps one decoded frame at a time. The canvas
// functions check their arguments first and draw through drawOnLiveCanvas(). Encoded bytes live in
// one shared buffer, so a result has to be copied before the next encoding. Surface and Canvas
// must be registered before registerImageBindings() runs.
gfx::Ref<gfx::Surface> makeRasterSurfaceFor(const ImageInfo& info);

namespace {

using gfx::Canvas;
using gfx::Image;
using gfx::Paint;

// Addresses cross the script and codec boundary as 32-bit integers. The narrowing loses nothing
// only where pointers are 32 bits wide, as in the module's memory.
std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// CanvasKit's limit on a decoded or made image's side, as its surfaces have.
constexpr std::int32_t kMaxImageSide = 32767;

// The numbers are what scripts pass, so they must stay fixed. WEBP has a name here, but
// encodeToBytes() answers an empty view for it.
enum class ImageFormat : std::int32_t { kJPEG = 3, kPNG = 4, kWEBP = 6 };

// Scripts pass the modes as numbers, so both are range-checked here: filter 0 to 1, mipmap 0 to 2.
// The unsigned casts turn negative values into large ones that fail the same test.
gfx::SamplingOptions samplingOf(gfx::FilterMode filter, gfx::MipmapMode mipmap) {
  if (static_cast<std::uint32_t>(filter) > 1) typeError("not a filter mode");
  if (static_cast<std::uint32_t>(mipmap) > 2) typeError("not a mipmap mode");
  return gfx::SamplingOptions{filter, mipmap, false, 0, 0};
}
gfx::SamplingOptions cubicOf(float b, float c) { return gfx::SamplingOptions::cubic(b, c); }

// An image drawn into a raster surface of its size, for reading its pixels (images made
// natively have no copy in the module).
gfx::Ref<gfx::Surface> imageOnSurface(Image& image) {
  ImageInfo info;
  info.width = image.width();
  info.height = image.height();
  info.colorType = ScriptColorType::kRGBA8888;
  info.alphaType = ScriptAlphaType::kPremul;
  gfx::Ref<gfx::Surface> surface = makeRasterSurfaceFor(info);
  if (!surface) return nullptr;
  Paint replace;
  // kSrc copies the pixels, alpha included, instead of blending them with what the surface holds,
  // so translucent pixels read back as the image has them.
  replace.setBlendMode(gfx::BlendMode::kSrc);
  surface->getCanvas()->drawImage(&image, 0, 0, gfx::SamplingOptions{}, &replace);
  return surface;
}

// Functions.
gfx::Ref<Image> decodeImage(std::uint32_t bytes, std::uint32_t length) {
  // Built before the first return, so that each way out of the function, the early ones included,
  // passes its destructor.
  const TakenMemory taken{bytes};
  if (bytes == 0 || length == 0) return nullptr;
  // The limit is handed over as a test on the dimensions, for the decoder to apply. A side of
  // exactly 32767 passes, 32768 does not.
  return decodePremultiplied(memoryAt<const std::uint8_t>(bytes, "_decodeImage: no bytes"), length,
                             [](int width, int height) { return width <= kMaxImageSide && height <= kMaxImageSide; });
}
gfx::Ref<Image> makeImage(const ImageInfo& info, std::uint32_t pixels, std::int32_t length, std::uint32_t rowBytes) {
  const TakenMemory taken{pixels};
  // A negative length is ruled out before its cast to unsigned, which would turn it into a huge
  // allowance. The product is taken in 64 bits because 32 could wrap: rows of 200000 bytes times
  // 30000 is 6000000000. For 3 rows of 16 bytes the script has to supply at least 48.
  if (info.width > kMaxImageSide || info.height > kMaxImageSide || length < 0 ||
      std::uint64_t(rowBytes) * std::uint64_t(std::max(info.height, 0)) > std::uint64_t(length))
    return nullptr;
  // Converts whatever layout info describes into the premultiplied RGBA the image stores; no value
  // means no image. The vector is moved on, so the pixels are not copied again.
  std::optional<std::vector<std::uint8_t>> rgba = premultipliedRGBA(info, pixels, rowBytes);
  if (!rgba) return nullptr;
  return Image::makeFromRGBA(info.width, info.height, std::move(*rgba));
}

// The decode cache: images here are decoded in full when made and kept by their owners, so no
// decoded pixels sit in a shared cache and none are ever counted as used. The limit is kept and
// answered as CanvasKit's is (32 MiB at first; setting it answers the limit it replaces).
std::uint32_t& decodeCacheLimit() {
  // 32u << 20 is 33554432 bytes. The static is reached by reference, so the getter and the setter
  // share one value; the first set answers 33554432.
  static std::uint32_t limit = 32u << 20;
  return limit;
}
std::uint32_t getDecodeCacheLimitBytes() { return decodeCacheLimit(); }
std::uint32_t setDecodeCacheLimitBytes(std::uint32_t bytes) { return std::exchange(decodeCacheLimit(), bytes); }
std::uint32_t getDecodeCacheUsedBytes() { return 0; }

// Image.
std::int32_t imageWidth(Image& image) { return image.width(); }
std::int32_t imageHeight(Image& image) { return image.height(); }
// Describes the form in which pixels are read back, not the format the image was decoded from, so
// it differs between images only in size. imageOnSurface() uses the same colour and alpha type.
ImageInfo imageInfo(Image& image) {
  ImageInfo info;
  info.width = image.width();
  info.height = image.height();
  info.colorType = ScriptColorType::kRGBA8888;
  info.alphaType = ScriptAlphaType::kPremul;
  info.colorSpace = gfx::makeRef<ScriptColorSpace>(ScriptColorSpace::Kind::kSRGB);
  return info;
}
gfx::Ref<ScriptColorSpace> imageColorSpace(Image&) {
  return gfx::makeRef<ScriptColorSpace>(ScriptColorSpace::Kind::kSRGB);
}
bool imageReadPixels(Image& image, const ImageInfo& info, std::uint32_t pixels, std::uint32_t rowBytes,
                     std::int32_t srcX, std::int32_t srcY) {
  // The whole image is drawn again on each call, even for a small area, so repeated reads of
  // single pixels are costly. Conversion to the layout the caller asks for happens in
  // readPixelsFrom(). The answer is false when no surface can be made.
  gfx::Ref<gfx::Surface> surface = imageOnSurface(image);
  return surface && readPixelsFrom(*surface->getCanvas(), info, pixels, rowBytes, srcX, srcY);
}
// Mipmaps are made when a draw samples with them, so the copy is the image itself.
gfx::Ref<Image> copyWithDefaultMipmaps(Image& image) { return gfx::Ref<Image>::retain(&image); }

// The last encoding an image handed out: the script's view of it stays valid until the next
// encoding (as with the module's other encoders' result buffers).
std::vector<std::uint8_t>& lastEncoding() {
  // One buffer for the whole module, not one for each image: encoding a second image invalidates
  // the view of the first.
  static std::vector<std::uint8_t> bytes;
  return bytes;
}
bind::MemoryView<std::uint8_t> encodeToBytes(Image& image, ImageFormat format, std::int32_t quality) {
  // Emptied before anything can fail, so a failed or unsupported encoding also ends the life of
  // the previous view.
  lastEncoding().clear();
  if (format != ImageFormat::kPNG && format != ImageFormat::kJPEG) return {};
  ImageInfo info = imageInfo(image);
  // The pixels go to the encoder with straight alpha, while the surface holds them premultiplied;
  // changing the alpha type here makes the read below undo the premultiplication.
  info.alphaType = ScriptAlphaType::kUnpremul;
  std::vector<std::uint8_t> rgba(std::size_t(image.width()) * std::size_t(image.height()) * 4);
  if (!imageReadPixels(image, info, addressOf(rgba.data()), std::uint32_t(image.width()) * 4, 0, 0)) return {};
  alignas(4) std::int32_t length = 0;
  // Maps the script's 0 to 100 onto 0 to 1: 92 becomes 0.92, while 150 is clamped and becomes 1.
  const double q = std::clamp(quality, 0, 100) / 100.0;
  // Encoding takes two steps, because the size is unknown beforehand: this call keeps the result
  // under a handle and reports its length, and gfx_codec_take() then fills a buffer of that
  // length.
  const std::uint32_t handle = gfx_image_encode(addressOf(rgba.data()), image.width(), image.height(),
                                                format == ImageFormat::kPNG ? 0 : 1, 1, q, addressOf(&length));
  if (handle == 0) return {};
  std::vector<std::uint8_t>& out = lastEncoding();
  out.resize(std::size_t(std::max(length, 0)));
  // With a length of zero or less the take is skipped by the short circuit, so the handle is
  // released here instead. Both kinds of failure end with an empty buffer and an empty view.
  if (out.empty() || gfx_codec_take(handle, addressOf(out.data()), std::uint32_t(length)) == 0) {
    if (out.empty()) gfx_codec_release(handle);
    out.clear();
    return {};
  }
  // Points into the shared buffer without copying; the storage stays in place until the next
  // encodeToBytes() call.
  return {std::uint32_t(out.size()), out.data()};
}
// Address 0 means that no matrix was given, which is kept apart from an identity matrix so that
// the shader maker can be passed null.
std::optional<gfx::Matrix> matrixAt(std::uint32_t address) {
  if (address == 0) return std::nullopt;
  const float* v = memoryAt<const float>(address, "no matrix");
  return gfx::Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
// The cast carries the number over unchanged, so the script's enumeration and the gfx one must
// number their four modes alike. Reordering either would silently change how images tile.
gfx::TileMode tileOf(ScriptTileMode mode) {
  if (static_cast<std::uint32_t>(mode) > 3) typeError("not a tile mode");
  return static_cast<gfx::TileMode>(mode);
}
gfx::Ref<gfx::Shader> imageShader(Image& image, ScriptTileMode tx, ScriptTileMode ty, const gfx::SamplingOptions& s,
                                  std::uint32_t matrix) {
  const std::optional<gfx::Matrix> local = matrixAt(matrix);
  // The matrix is passed as a pointer to a local, so it is valid only while make() runs.
  return gfx::ImageShader::make(gfx::Ref<Image>::retain(&image), tileOf(tx), tileOf(ty), s, local ? &*local : nullptr);
}
gfx::Ref<gfx::Shader> makeShaderCubic(Image& image, ScriptTileMode tx, ScriptTileMode ty, float b, float c,
                                      std::uint32_t matrix) {
  return imageShader(image, tx, ty, cubicOf(b, c), matrix);
}
gfx::Ref<gfx::Shader> makeShaderOptions(Image& image, ScriptTileMode tx, ScriptTileMode ty, gfx::FilterMode filter,
                                        gfx::MipmapMode mipmap, std::uint32_t matrix) {
  return imageShader(image, tx, ty, samplingOf(filter, mipmap), matrix);
}

// Surface: a snapshot of the whole surface (address 0) or of an integer rectangle.
gfx::Ref<Image> makeImageSnapshot(gfx::Surface& surface, std::uint32_t bounds) {
  if (bounds == 0) return surface.makeImageSnapshot();
  const std::int32_t* v = memoryAt<const std::int32_t>(bounds, "Surface._makeImageSnapshot: no bounds");
  const gfx::IRect area = gfx::IRect::makeLTRB(v[0], v[1], v[2], v[3]);
  // The request is cut to the surface: on a 100 by 50 surface, (-10, 10, 40, 80) becomes (0, 10,
  // 40, 50).
  const gfx::IRect inside =
      gfx::IRect::makeLTRB(std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, surface.width()),
                           std::min(area.bottom, surface.height()));
  // Catches empty and inverted requests as well as those wholly outside: left 120 on a surface 100
  // wide leaves left 120 and right 100, so the answer is null.
  if (inside.left >= inside.right || inside.top >= inside.bottom) return nullptr;
  return surface.makeImageSnapshot(inside);
}

// AnimatedImage: the frames of an image source, composited by the codecs.
class AnimatedImage : public gfx::RefCounted {
 public:
  // The source keeps a copy of the bytes.
  static gfx::Ref<AnimatedImage> decode(std::uint32_t bytes, std::uint32_t length) {
    const TakenMemory taken{bytes};
    if (bytes == 0 || length == 0) return nullptr;
    // Filled by the open call and read by the constructor: width, height, frame count and
    // repetitions in slots 0 to 3, the number of listed frames in slot 6.
    alignas(4) std::int32_t info[7] = {};
    const std::uint32_t source = gfx_imagesource_open(bytes, length, addressOf(info));
    if (source == 0) return nullptr;
    // From here on the object owns the source, so the returns below need no release of their own:
    // dropping the Ref runs the destructor. Before this line there is only the zero handle, which
    // means nothing was opened.
    auto image = gfx::makeRef<AnimatedImage>(source, info);
    if (image->width_ <= 0 || image->height_ <= 0 || image->width_ > kMaxImageSide || image->height_ > kMaxImageSide ||
        image->durations_.empty())
      return nullptr;
    // Has to follow the size check, because the frame buffer is allocated from width and height.
    // Decoding the first frame now means that an image whose first frame is unreadable is answered
    // as null rather than handed out.
    image->decodeCurrent();
    return image->frame_ ? image : nullptr;
  }
  AnimatedImage(std::uint32_t source, const std::int32_t* info)
      : source_(source), width_(info[0]), height_(info[1]), repetitions_(info[3]) {
    // A still image is one frame without a frame list.
    durations_.assign(std::size_t(std::clamp(info[2], 0, 1 << 16)), 0);
    // The list may be shorter than the frame count but is not allowed past it, or the loop below
    // would write beyond durations_. With 3 frames and 5 listed, 3 are read.
    const std::int32_t listed = std::min(std::max(info[6], 0), std::int32_t(durations_.size()));
    // Two integers for each listed frame, of which only the first, the duration, is kept: the
    // values 100, a, 50, b give durations 100 and 50. Frames that are not listed, or a list that
    // cannot be read, keep a duration of 0.
    std::vector<std::int32_t> frames(std::size_t(listed) * 2);
    if (listed > 0 && gfx_imagesource_frames(source_, addressOf(frames.data()), std::uint32_t(listed)) != 0)
      for (std::int32_t i = 0; i < listed; ++i) durations_[std::size_t(i)] = frames[std::size_t(i) * 2];
  }
  // The only place where the source is released, so the handle must not be released or stored
  // elsewhere.
  ~AnimatedImage() override { gfx_codec_release(source_); }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t frameCount() const { return std::int32_t(durations_.size()); }
  // CanvasKit's convention: -1 repeats forever.
  std::int32_t repetitionCount() const { return repetitions_; }
  std::int32_t currentFrameDuration() const { return durations_.empty() ? 0 : durations_[std::size_t(current_)]; }
  // Moves to the next frame (wrapping around) and answers its duration, or -1 when the frame
  // does not decode.
  std::int32_t decodeNextFrame() {
    if (durations_.empty()) return -1;
    // With 3 frames, index 2 is followed by 0. The index moves before the decoding and stays moved
    // if that fails, so the next call goes on to the following frame instead of trying the same
    // one again.
    current_ = (current_ + 1) % std::int32_t(durations_.size());
    decodeCurrent();
    return frame_ ? currentFrameDuration() : -1;
  }
  // Null after a failed decode. A later frame replaces frame_ with a new image rather than writing
  // into the old one, so images already handed out keep their content.
  gfx::Ref<Image> makeImageAtCurrentFrame() { return frame_; }
  // Reports nothing to the caller; if the first frame fails to decode here, it shows as a null
  // image from makeImageAtCurrentFrame().
  void reset() {
    current_ = 0;
    decodeCurrent();
  }

 private:
  void decodeCurrent() {
    // Cleared first, so a failure leaves no frame instead of the previous one. decode() and
    // decodeNextFrame() rely on this to detect the failure.
    frame_ = nullptr;
    std::vector<std::uint8_t> rgba(std::size_t(width_) * std::size_t(height_) * 4);
    if (gfx_imagesource_frame(source_, current_, addressOf(rgba.data()), std::uint32_t(rgba.size())) == 0) return;
    // The source delivers straight alpha and images hold premultiplied pixels, so this has to
    // happen before the buffer is moved into the image.
    premultiplyRGBA(rgba);
    frame_ = Image::makeFromRGBA(width_, height_, std::move(rgba));
  }
  std::uint32_t source_;
  std::int32_t width_, height_, repetitions_;
  // One entry for each frame, in milliseconds or whatever unit the source reports; its size also
  // serves as the frame count.
  std::vector<std::int32_t> durations_;
  // Index into durations_, kept in range by the modulo in decodeNextFrame() and the zero in
  // reset().
  std::int32_t current_ = 0;
  gfx::Ref<Image> frame_;
};

// The script's methods are bound to these forwarders rather than to the members; only decode() is
// registered directly.
std::int32_t animatedWidth(AnimatedImage& a) { return a.width(); }
std::int32_t animatedHeight(AnimatedImage& a) { return a.height(); }
std::int32_t animatedFrameCount(AnimatedImage& a) { return a.frameCount(); }
std::int32_t animatedRepetitions(AnimatedImage& a) { return a.repetitionCount(); }
std::int32_t animatedDuration(AnimatedImage& a) { return a.currentFrameDuration(); }
std::int32_t animatedNext(AnimatedImage& a) { return a.decodeNextFrame(); }
gfx::Ref<Image> animatedImage(AnimatedImage& a) { return a.makeImageAtCurrentFrame(); }
void animatedReset(AnimatedImage& a) { a.reset(); }

// Canvas draws.

void drawImage(Canvas& c, Image& image, float x, float y, Paint* paint) {
  // The lambda draws on the canvas it is handed, not on c, so that the draw goes to whichever
  // canvas drawOnLiveCanvas() supplies.
  drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawImage(&image, x, y, gfx::SamplingOptions{}, paint); });
}
void drawImageCubic(Canvas& c, Image& image, float x, float y, float b, float cc, Paint* paint) {
  drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawImage(&image, x, y, cubicOf(b, cc), paint); });
}
void drawImageOptions(Canvas& c, Image& image, float x, float y, gfx::FilterMode filter, gfx::MipmapMode mipmap,
                      Paint* paint) {
  // Checked outside the lambda, so a bad mode is reported before any drawing starts.
  const gfx::SamplingOptions s = samplingOf(filter, mipmap);
  drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawImage(&image, x, y, s, paint); });
}
// Shared end of the three rectangle draws. Both rectangles are read before the canvas is touched,
// and paint is passed on as it came, as a pointer.
void drawImageRectWith(Canvas& c, Image& image, std::uint32_t src, std::uint32_t dst, const gfx::SamplingOptions& s,
                       Paint* paint, gfx::SrcRectConstraint constraint) {
  const gfx::Rect from = rectAt(src, "Canvas._drawImageRect: no source rectangle");
  const gfx::Rect to = rectAt(dst, "Canvas._drawImageRect: no destination rectangle");
  drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawImageRect(&image, from, to, s, paint, constraint); });
}
void drawImageRect(Canvas& c, Image& image, std::uint32_t src, std::uint32_t dst, Paint* paint, bool fastSample) {
  // Only this variant lets the script choose the constraint; the cubic and options variants below
  // are fixed to strict.
  drawImageRectWith(c, image, src, dst, gfx::SamplingOptions{}, paint,
                    fastSample ? gfx::SrcRectConstraint::kFast : gfx::SrcRectConstraint::kStrict);
}
void drawImageRectCubic(Canvas& c, Image& image, std::uint32_t src, std::uint32_t dst, float b, float cc,
                        Paint* paint) {
  drawImageRectWith(c, image, src, dst, cubicOf(b, cc), paint, gfx::SrcRectConstraint::kStrict);
}
void drawImageRectOptions(Canvas& c, Image& image, std::uint32_t src, std::uint32_t dst, gfx::FilterMode filter,
                          gfx::MipmapMode mipmap, Paint* paint) {
  drawImageRectWith(c, image, src, dst, samplingOf(filter, mipmap), paint, gfx::SrcRectConstraint::kStrict);
}
// The centre is four integers (left, top, right, bottom) in the image.
void drawImageNine(Canvas& c, Image& image, std::uint32_t center, std::uint32_t dst, gfx::FilterMode filter,
                   Paint* paint) {
  if (static_cast<std::uint32_t>(filter) > 1) typeError("Canvas._drawImageNine: not a filter mode");
  // The centre is read as integers but the destination as floats; a caller that lays out both the
  // same way would have one of them misread.
  const std::int32_t* v = memoryAt<const std::int32_t>(center, "Canvas._drawImageNine: no centre");
  const gfx::IRect middle = gfx::IRect::makeLTRB(v[0], v[1], v[2], v[3]);
  const gfx::Rect to = rectAt(dst, "Canvas._drawImageNine: no destination rectangle");
  drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawImageNine(&image, middle, to, filter, paint); });
}

// An atlas: count sprites, each a source rectangle of the atlas placed by a rotation-scale
// transform (scos, ssin, tx, ty), optionally combined with a colour by the blend mode (the colour
// is the destination, the sprite the source). Drawn as one mesh of two triangles a sprite,
// textured by the atlas.
void drawAtlasWith(Canvas& c, Image& atlas, std::uint32_t xforms, std::uint32_t rects, std::uint32_t colors,
                   std::int32_t count, gfx::BlendMode mode, const gfx::SamplingOptions& sampling, Paint* paint) {
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(gfx::BlendMode::kLuminosity))
    typeError("Canvas._drawAtlas: not a blend mode");
  // Called for its check alone, ahead of the count test, so that drawing on a canvas that is gone
  // is reported even when there are no sprites.
  liveCanvas(c, kCanvasGone);
  if (count <= 0) return;
  const float* x = memoryAt<const float>(xforms, "Canvas._drawAtlas: no transforms");
  const float* r = memoryAt<const float>(rects, "Canvas._drawAtlas: no rectangles");
  // Colours are optional: address 0 leaves vertexColors empty for the entire mesh, otherwise there
  // is one packed colour for each sprite.
  const std::uint32_t* colours = colors ? memoryAt<const std::uint32_t>(colors, "") : nullptr;
  // Works on a copy, because the atlas shader set next would otherwise stay in the script's paint.
  // A shader the script had set itself is replaced for this draw.
  Paint sprites = paint ? *paint : Paint();
  sprites.setShader(
      gfx::ImageShader::make(gfx::Ref<Image>::retain(&atlas), gfx::TileMode::kClamp, gfx::TileMode::kClamp, sampling));
  // A mesh holds at most 65536 vertices: four a sprite.
  constexpr std::int32_t kSpritesPerMesh = std::int32_t(gfx::Vertices::kMaxVertices / 4);
  // Splits the sprites into meshes of 65536 / 4 = 16384, in order, so later sprites still draw
  // over earlier ones: 40000 sprites make meshes of 16384, 16384 and 7232.
  for (std::int32_t first = 0; first < count; first += kSpritesPerMesh) {
    const std::int32_t end = std::min(count, first + kSpritesPerMesh);
    std::vector<gfx::Point> positions, texCoords;
    std::vector<gfx::Color> vertexColors;
    std::vector<std::uint16_t> indices;
    for (std::int32_t i = first; i < end; ++i) {
      const float scos = x[4 * i], ssin = x[4 * i + 1], tx = x[4 * i + 2], ty = x[4 * i + 3];
      const gfx::Rect src = gfx::Rect::makeLTRB(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
      const float w = src.right - src.left, h = src.bottom - src.top;
      // The index of the sprite's first vertex. The batch size keeps it within 16 bits: the last
      // sprite of a full mesh starts at 65532 and its last corner is 65535.
      const std::uint16_t base = static_cast<std::uint16_t>(positions.size());
      const gfx::Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      for (const gfx::Point& p : corners) {
        // Rotates and scales the corner, then moves it. With scos 0, ssin 1, tx 100 and ty 50, a
        // quarter turn, corner (10, 0) lands on (100, 60) and corner (0, 20) on (80, 50).
        positions.push_back({scos * p.x - ssin * p.y + tx, ssin * p.x + scos * p.y + ty});
        // Texture coordinates use the untransformed corner, offset into the atlas. Positions and
        // texture coordinates must be pushed in step, since the indices address both.
        texCoords.push_back({src.left + p.x, src.top + p.y});
        // The same colour for all four corners, so it is constant across the sprite and the list
        // stays as long as positions.
        if (colours) vertexColors.push_back(gfx::Color(colours[i]));
      }
      // Two triangles that share the diagonal from corner 0 to corner 2 and together cover the
      // sprite's rectangle.
      for (std::uint16_t k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<std::uint16_t>(base + k));
    }
    // Sprites with geometry that is not finite make no mesh and draw nothing.
    gfx::Ref<gfx::Vertices> mesh =
        gfx::Vertices::make(gfx::Vertices::Mode::kTriangles, std::move(positions), std::move(texCoords),
                            std::move(vertexColors), std::move(indices));
    if (mesh) drawOnLiveCanvas(c, [&](Canvas& canvas) { canvas.drawVertices(mesh.get(), mode, sprites); });
  }
}
void drawAtlasOptions(Canvas& c, Image& atlas, std::uint32_t xforms, std::uint32_t rects, std::uint32_t colors,
                      std::int32_t count, gfx::BlendMode mode, gfx::FilterMode filter, gfx::MipmapMode mipmap,
                      Paint* paint) {
  drawAtlasWith(c, atlas, xforms, rects, colors, count, mode, samplingOf(filter, mipmap), paint);
}
void drawAtlasCubic(Canvas& c, Image& atlas, std::uint32_t xforms, std::uint32_t rects, std::uint32_t colors,
                    std::int32_t count, gfx::BlendMode mode, float b, float cc, Paint* paint) {
  drawAtlasWith(c, atlas, xforms, rects, colors, count, mode, cubicOf(b, cc), paint);
}

}  // namespace

// Image and AnimatedImage are introduced here by name, while Surface and Canvas are only extended,
// so those two must exist first. The names with a leading underscore are the raw forms, among them
// the ones that take memory addresses.
void registerImageBindings() {
  bind::Enum<ImageFormat>("ImageFormat")
      .value("PNG", ImageFormat::kPNG)
      .value("JPEG", ImageFormat::kJPEG)
      .value("WEBP", ImageFormat::kWEBP);
  bind::function<&decodeImage>("_decodeImage");
  bind::function<&AnimatedImage::decode>("_decodeAnimatedImage");
  bind::function<&makeImage>("_MakeImage");
  bind::function<&getDecodeCacheLimitBytes>("getDecodeCacheLimitBytes");
  bind::function<&setDecodeCacheLimitBytes>("setDecodeCacheLimitBytes");
  bind::function<&getDecodeCacheUsedBytes>("getDecodeCacheUsedBytes");
  bind::Class<Image>("Image")
      .method<&imageColorSpace>("getColorSpace")
      .method<&imageInfo>("getImageInfo")
      .method<&imageHeight>("height")
      .method<&encodeToBytes>("_encodeToBytes")
      .method<&copyWithDefaultMipmaps>("makeCopyWithDefaultMipmaps")
      .method<&makeShaderCubic>("_makeShaderCubic")
      .method<&makeShaderOptions>("_makeShaderOptions")
      .method<&imageReadPixels>("_readPixels")
      .method<&imageWidth>("width");
  bind::Class<AnimatedImage>("AnimatedImage")
      .method<&animatedDuration>("currentFrameDuration")
      .method<&animatedNext>("decodeNextFrame")
      .method<&animatedFrameCount>("getFrameCount")
      .method<&animatedRepetitions>("getRepetitionCount")
      .method<&animatedHeight>("height")
      .method<&animatedImage>("makeImageAtCurrentFrame")
      .method<&animatedReset>("reset")
      .method<&animatedWidth>("width");
  bind::Class<gfx::Surface>::registered().method<&makeImageSnapshot>("_makeImageSnapshot");
  bind::Class<Canvas>::registered()
      .method<&drawAtlasOptions>("_drawAtlasOptions")
      .method<&drawAtlasCubic>("_drawAtlasCubic")
      .method<&drawImage>("_drawImage")
      .method<&drawImageCubic>("_drawImageCubic")
      .method<&drawImageOptions>("_drawImageOptions")
      .method<&drawImageNine>("_drawImageNine")
      .method<&drawImageRect>("_drawImageRect")
      .method<&drawImageRectCubic>("_drawImageRectCubic")
      .method<&drawImageRectOptions>("_drawImageRectOptions");
}

}  // namespace tarvo::render::drawing
