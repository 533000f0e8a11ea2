// The drawing classes' shared state (which canvases scripts may still use, which surfaces draw
// into script memory), the value types, and the Surface, PictureRecorder and Picture classes.
#include "module/drawing/drawing_bindings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gfx/blend_mode.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "gfx/picture.h"
#include "gfx/picture_recorder.h"
#include "lanes/pixel_conversions.h"
#include "module/drawing/drawing_values.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

using drawing::ImageInfo;
using drawing::ScriptAlphaType;
using drawing::ScriptColorType;

// A surface that draws into script memory: the pixels are written there after every draw.
struct DirectPixels {
  std::uint32_t address = 0;
  // Distance in bytes between the starts of two rows; it may exceed the width times the pixel
  // size.
  std::uint32_t rowBytes = 0;
  gfx::ColorType type = gfx::ColorType::kRGBA8888;
  // Set only for 4-byte pixels, the layout unpremultiplyRows works on.
  bool unpremultiplied = false;
};

// The canvases script objects may use, with what keeps each alive: a surface reference for a
// surface's canvas, nothing for canvases the script made or recordings (their owners erase them).
struct ScriptCanvases {
  // An entry here is what makes a canvas usable by scripts. A null reference marks a canvas that
  // no surface entry keeps alive.
  std::unordered_map<const gfx::Canvas*, gfx::Ref<gfx::Surface>> live;
  // Keyed by raw surface pointer without holding a reference, so the entry has to be erased when
  // the script disposes of the surface.
  std::unordered_map<const gfx::Surface*, DirectPixels> direct;
  // Canvases made by the script's constructors, which its delete destroys.
  std::unordered_set<const gfx::Canvas*> made;
};

ScriptCanvases& scriptCanvases() {
  static ScriptCanvases canvases;
  return canvases;
}

// Returns false for types the drawing layer has no match for and leaves both outputs untouched, so
// callers must not read them then.
bool drawingTypeOf(ScriptColorType type, gfx::ColorType* out, int* bytesPerPixel) {
  switch (type) {
    case ScriptColorType::kRGBA8888:
      *out = gfx::ColorType::kRGBA8888;
      *bytesPerPixel = 4;
      return true;
    case ScriptColorType::kBGRA8888:
      *out = gfx::ColorType::kBGRA8888;
      *bytesPerPixel = 4;
      return true;
    case ScriptColorType::kAlpha8:
      *out = gfx::ColorType::kAlpha8;
      *bytesPerPixel = 1;
      return true;
    case ScriptColorType::kRGBAF16:
      *out = gfx::ColorType::kRGBAF16;
      *bytesPerPixel = 8;
      return true;
    default: return false;
  }
}

ScriptColorType scriptTypeOf(gfx::ColorType type) {
  switch (type) {
    case gfx::ColorType::kRGBA8888: return ScriptColorType::kRGBA8888;
    case gfx::ColorType::kBGRA8888: return ScriptColorType::kBGRA8888;
    case gfx::ColorType::kAlpha8: return ScriptColorType::kAlpha8;
    case gfx::ColorType::kRGBAF16: return ScriptColorType::kRGBAF16;
  }
  return ScriptColorType::kUnknown;
}

void unpremultiplyRows(std::uint8_t* pixels, int width, int height, std::size_t rowBytes) {
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by rowBytes but only width pixels are converted, so padding at the end of a
    // row stays as it was.
    std::uint8_t* p = pixels + std::size_t(y) * rowBytes;
    lanes::unpremultiplyRow(p, p, std::size_t(width));
  }
}

bool sensibleSize(std::int32_t width, std::int32_t height) {
  // The native rasteriser's limit: larger surfaces are refused as CanvasKit refuses them.
  constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
  constexpr std::int32_t kMaxSide = 32767;
  // Both limits matter: 20000 by 20000 passes the side limit but is refused for its 400,000,000
  // pixels, while 32767 by 8192 makes 268,427,264 and fits under 268,435,456.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         std::int64_t(width) * height <= kMaxPixels;
}

// ColorSpace.
gfx::Ref<drawing::ScriptColorSpace> makeSRGB() {
  return gfx::makeRef<drawing::ScriptColorSpace>(drawing::ScriptColorSpace::Kind::kSRGB);
}
gfx::Ref<drawing::ScriptColorSpace> makeDisplayP3() {
  return gfx::makeRef<drawing::ScriptColorSpace>(drawing::ScriptColorSpace::Kind::kDisplayP3);
}
gfx::Ref<drawing::ScriptColorSpace> makeAdobeRGB() {
  return gfx::makeRef<drawing::ScriptColorSpace>(drawing::ScriptColorSpace::Kind::kAdobeRGB);
}
// A missing colour space counts as sRGB, so null equals both null and an sRGB object.
bool colorSpacesEqual(drawing::ScriptColorSpace* a, drawing::ScriptColorSpace* b) {
  const auto kindOf = [](drawing::ScriptColorSpace* s) {
    return s ? s->kind() : drawing::ScriptColorSpace::Kind::kSRGB;
  };
  return kindOf(a) == kindOf(b);
}

// Surface.
gfx::Ref<gfx::Surface> makeRasterSurface(const ImageInfo& info) {
  gfx::ColorType type;
  int bytesPerPixel = 0;
  if (!sensibleSize(info.width, info.height) || !inSRGB(info) || !drawingTypeOf(info.colorType, &type, &bytesPerPixel))
    return nullptr;
  // drawingTypeOf accepts alpha-only pixels because readPixelsFrom can produce them, but no
  // surface is made in that type.
  if (type == gfx::ColorType::kAlpha8) return nullptr;
  return gfx::Surface::makeRaster(&rasterBackend(), info.width, info.height, type);
}

gfx::Ref<gfx::Surface> makeRasterDirect(const ImageInfo& info, std::uint32_t pixels, std::uint32_t rowBytes) {
  gfx::ColorType type;
  int bytesPerPixel = 0;
  if (pixels == 0 || !sensibleSize(info.width, info.height) || !inSRGB(info) ||
      !drawingTypeOf(info.colorType, &type, &bytesPerPixel) || type == gfx::ColorType::kAlpha8 ||
      info.alphaType == ScriptAlphaType::kUnknown)
    return nullptr;
  // At 4 bytes a pixel, a width of 100 needs at least 400 bytes a row; 402 is refused because it
  // is not a whole number of pixels. The product is formed in 64 bits so that it cannot wrap.
  if (std::uint64_t(rowBytes) < std::uint64_t(info.width) * bytesPerPixel || rowBytes % bytesPerPixel != 0)
    return nullptr;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&rasterBackend(), info.width, info.height, type);
  if (!surface) return nullptr;
  // The surface starts with what the memory holds, and keeps it up to date from then on.
  drawing::writePixelsInto(*surface->getCanvas(), info, pixels, rowBytes, 0, 0);
  // This entry is what makes drawnInto copy the surface back. It keeps only the address, so the
  // script's memory has to stay allocated until the surface is disposed of.
  scriptCanvases().direct[surface.get()] =
      DirectPixels{pixels, rowBytes, type, info.alphaType == ScriptAlphaType::kUnpremul && bytesPerPixel == 4};
  return surface;
}

gfx::Canvas* surfaceCanvas(gfx::Surface& surface) {
  gfx::Canvas* canvas = surface.getCanvas();
  // The entry holds a reference to the surface, so the canvas stays valid while it is live. Asking
  // again replaces the entry with an equal one; disposing of the surface removes it.
  scriptCanvases().live[canvas] = gfx::Ref<gfx::Surface>::retain(&surface);
  return canvas;
}
std::int32_t surfaceWidth(gfx::Surface& surface) { return surface.width(); }
std::int32_t surfaceHeight(gfx::Surface& surface) { return surface.height(); }
ImageInfo surfaceImageInfo(gfx::Surface& surface) {
  ImageInfo info;
  info.width = surface.width();
  info.height = surface.height();
  info.colorType = scriptTypeOf(surface.colorType());
  const auto direct = scriptCanvases().direct.find(&surface);
  // Only a surface drawing into script memory can report unpremultiplied pixels, since only its
  // copy in that memory is converted; others report premultiplied.
  info.alphaType = direct != scriptCanvases().direct.end() && direct->second.unpremultiplied
                       ? ScriptAlphaType::kUnpremul
                       : ScriptAlphaType::kPremul;
  info.colorSpace = makeSRGB();
  return info;
}
gfx::Ref<gfx::Surface> surfaceMakeSurface(gfx::Surface& surface, const ImageInfo& info) {
  (void)surface;
  // The receiver plays no part: the new surface follows info alone and has its own pixels, even
  // when the receiver draws into script memory.
  return makeRasterSurface(info);
}
bool reportBackendTypeIsGPU(gfx::Surface&) { return false; }
std::int32_t sampleCount(gfx::Surface&) { return 0; }

// PictureRecorder.
class ScriptPictureRecorder {
 public:
  // Takes the canvas out of the live set before the recorder goes, so no entry is left pointing at
  // a canvas that has ended.
  ~ScriptPictureRecorder() { forgetCanvas(); }
  gfx::Canvas* beginRecording(std::uint32_t bounds, bool computeBounds) {
    const gfx::Rect rect = drawing::rectAt(bounds, "PictureRecorder._beginRecording: no bounds");
    // Starting again ends the use of the previous canvas first, so at most one canvas of this
    // recorder is live at a time.
    forgetCanvas();
    canvas_ = recorder_.beginRecording(rect, computeBounds);
    if (canvas_) enterLiveCanvas(*canvas_);
    return canvas_;
  }
  gfx::Ref<gfx::Picture> finishRecordingAsPicture() {
    // The canvas stops being live before the recording is closed, so isLiveCanvas reports false if
    // the script still draws on it afterwards.
    forgetCanvas();
    return recorder_.finishRecordingAsPicture();
  }

 private:
  void forgetCanvas() {
    if (canvas_) forgetLiveCanvas(*canvas_);
    // Clearing the pointer makes a second call do nothing, as happens when the destructor runs
    // after a finished recording.
    canvas_ = nullptr;
  }
  gfx::PictureRecorder recorder_;
  gfx::Canvas* canvas_ = nullptr;
};

// Picture.
void pictureCullRect(gfx::Picture& picture, std::uint32_t out) {
  drawing::writeRect(out, picture.cullRect(), "Picture._cullRect: no output");
}
double pictureBytes(gfx::Picture& picture) { return double(picture.approximateBytesUsed()); }

}  // namespace

namespace drawing {

void typeError(const char* message) { tarvo_bind_throw_error(1, message); }

gfx::Ref<gfx::Surface> makeRasterSurfaceFor(const ImageInfo& info) { return makeRasterSurface(info); }

void registerSurfaceAndPictureClasses() {
  bind::Class<ScriptPictureRecorder>("PictureRecorder")
      .constructor<>()
      .method<&ScriptPictureRecorder::beginRecording>("_beginRecording")
      .method<&ScriptPictureRecorder::finishRecordingAsPicture>("finishRecordingAsPicture");
  bind::Class<gfx::Picture>("Picture")
      .method<&pictureCullRect>("_cullRect")
      .method<&pictureBytes>("approximateBytesUsed");
  bind::Class<gfx::Surface>("Surface")
      .staticFunction<&makeRasterDirect>("_makeRasterDirect")
      .method<&surfaceCanvas>("_getCanvas")
      .method<&surfaceImageInfo>("imageInfo")
      .method<&surfaceHeight>("height")
      .method<&surfaceMakeSurface>("_makeSurface")
      .method<&reportBackendTypeIsGPU>("reportBackendTypeIsGPU")
      .method<&sampleCount>("sampleCnt")
      .method<&surfaceWidth>("width");
  // The vocabulary is the one of CanvasKit's WebGPU build, which scripts read from this flag.
  bind::constant("webgpu", true);
}

void registerValueTypes() {
  bind::Class<ScriptColorSpace>("ColorSpace")
      .staticFunction<&colorSpacesEqual>("Equals")
      .staticFunction<&makeSRGB>("_MakeSRGB")
      .staticFunction<&makeDisplayP3>("_MakeDisplayP3")
      .staticFunction<&makeAdobeRGB>("_MakeAdobeRGB");
  bind::Record<ImageInfo>("ImageInfo")
      .field<&ImageInfo::width>("width")
      .field<&ImageInfo::height>("height")
      .field<&ImageInfo::colorType>("colorType")
      .field<&ImageInfo::alphaType>("alphaType")
      .field<&ImageInfo::colorSpace>("colorSpace");
}

}  // namespace drawing

// The canvas is looked up by address alone and nothing is read from it, so the test also works for
// one that has already been destroyed.
bool isLiveCanvas(const gfx::Canvas& canvas) { return scriptCanvases().live.count(&canvas) != 0; }

gfx::Canvas& liveCanvas(gfx::Canvas& canvas, const char* what) {
  if (!isLiveCanvas(canvas)) tarvo_bind_throw_error(0, what);
  return canvas;
}

// emplace leaves an existing entry alone, so a surface's canvas entered again keeps the reference
// that holds its surface.
void enterLiveCanvas(gfx::Canvas& canvas) { scriptCanvases().live.emplace(&canvas, nullptr); }
void forgetLiveCanvas(const gfx::Canvas& canvas) {
  // A surface's canvas stays as long as the script holds the surface.
  const auto found = scriptCanvases().live.find(&canvas);
  // Only entries with no surface and not made by the script go, which leaves recording canvases.
  // Those the script made are removed by Disposal<gfx::Canvas> when it deletes them.
  if (found != scriptCanvases().live.end() && !found->second && scriptCanvases().made.count(&canvas) == 0)
    scriptCanvases().live.erase(found);
}

// To be called after a draw. It does nothing for a canvas without a surface or a surface without a
// direct entry; otherwise it copies the whole surface, however small the draw was.
void drawnInto(gfx::Canvas& canvas) {
  gfx::Surface* surface = canvas.getSurface();
  if (surface == nullptr) return;
  const auto found = scriptCanvases().direct.find(surface);
  if (found == scriptCanvases().direct.end()) return;
  const DirectPixels& direct = found->second;
  auto* pixels = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(direct.address));
  if (!surface->readPixels(gfx::IRect::makeWH(surface->width(), surface->height()), direct.type, pixels,
                           direct.rowBytes))
    return;
  // The conversion runs on the copy in script memory, so the surface's own pixels stay
  // premultiplied for the next draw. It must follow each copy, which overwrites the rows converted
  // last time.
  if (direct.unpremultiplied) unpremultiplyRows(pixels, surface->width(), surface->height(), direct.rowBytes);
}

namespace drawing {
void enterScriptCanvas(gfx::Canvas* canvas) {
  // The null reference says no surface backs this canvas, and the entry in made hands its
  // ownership to Disposal<gfx::Canvas>.
  scriptCanvases().live[canvas] = nullptr;
  scriptCanvases().made.insert(canvas);
}
bool readPixelsFrom(gfx::Canvas& canvas, const ImageInfo& info, std::uint32_t address, std::uint32_t rowBytes,
                    std::int32_t srcX, std::int32_t srcY) {
  gfx::Surface* surface = canvas.getSurface();
  gfx::ColorType type;
  int bytesPerPixel = 0;
  if (surface == nullptr || address == 0 || info.width <= 0 || info.height <= 0 || !inSRGB(info) ||
      !drawingTypeOf(info.colorType, &type, &bytesPerPixel) || info.alphaType == ScriptAlphaType::kUnknown)
    return false;
  if (std::uint64_t(rowBytes) < std::uint64_t(info.width) * bytesPerPixel) return false;
  // The part of the asked rectangle inside the surface lands at its place in the output.
  const std::int64_t left = std::max<std::int64_t>(srcX, 0), top = std::max<std::int64_t>(srcY, 0);
  // The sums are formed in 64 bits because srcX plus the width can exceed the 32-bit range.
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(srcX) + info.width, surface->width());
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(srcY) + info.height, surface->height());
  // With no overlap nothing is written. With a partial one, output pixels outside the surface keep
  // what they held.
  if (left >= right || top >= bottom) return false;
  // For srcX = -10 and a width of 50 on a surface 100 wide, left is 0 and right is 40: 40 pixels
  // are read and land 10 pixels into each output row, 40 bytes at 4 bytes a pixel.
  auto* out = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address)) +
              std::size_t(top - srcY) * rowBytes + std::size_t(left - srcX) * bytesPerPixel;
  const int width = int(right - left), height = int(bottom - top);
  if (!surface->readPixels(gfx::IRect::makeXYWH(int(left), int(top), width, height), type, out, rowBytes)) return false;
  if (info.alphaType == ScriptAlphaType::kUnpremul && bytesPerPixel == 4)
    unpremultiplyRows(out, width, height, rowBytes);
  return true;
}
}  // namespace drawing

void registerDrawingBindings() {
  drawing::registerValueTypes();
  drawing::registerPaintAndPathClasses();
  drawing::registerCanvasClass();
  drawing::registerSurfaceAndPictureClasses();
}

}  // namespace tarvo::render

namespace tarvo::render::bind {

void Disposal<gfx::Canvas>::dispose(gfx::Canvas* canvas) {
  ScriptCanvases& canvases = scriptCanvases();
  // Canvases of surfaces and recorders are not in made, so deleting their script object destroys
  // nothing here; their owners end them.
  if (canvases.made.erase(canvas) == 0) return;
  canvases.live.erase(canvas);
  // Destroys the canvas on return, after both sets have let go of its address.
  std::unique_ptr<gfx::Canvas> owned(canvas);
}

void Disposal<gfx::Surface>::dispose(gfx::Surface* surface) {
  ScriptCanvases& canvases = scriptCanvases();
  // Ends the copying into script memory first, even if something else still holds a reference to
  // the surface.
  canvases.direct.erase(surface);
  const auto found = canvases.live.find(surface->getCanvas());
  gfx::Ref<gfx::Surface> held;
  if (found != canvases.live.end() && found->second.get() == surface) {
    // The reference is moved out before the entry is erased, so the surface cannot be freed inside
    // the map. held is released only on return, after the unref below: with the script's reference
    // and this one the count goes from 2 to 1 and then to 0.
    held = std::move(found->second);
    canvases.live.erase(found);
  }
  surface->unref();
}

}  // namespace tarvo::render::bind
