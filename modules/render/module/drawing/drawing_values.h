// Values shared by the drawing classes for scripts: the enumerations with the values scripts
// know them by, the image description record, colour spaces and reading arguments from
// script-allocated module memory.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bind/bind.h"
#include "gfx/geometry.h"
#include "gfx/matrix.h"
#include "gfx/ref_counted.h"
#include "gfx/canvas.h"
#include "gfx/rrect.h"

namespace tarvo::render::drawing {

enum class ScriptColorType : std::int32_t {
  kUnknown = 0,
  kAlpha8 = 1,
  kRGB565 = 2,
  kRGBA8888 = 4,
  kBGRA8888 = 6,
  kRGBA1010102 = 7,
  kRGB101010x = 9,
  kGray8 = 14,
  kRGBAF16 = 16,
  kRGBF16F16F16x = 17,
  kRGBAF32 = 18,
};
enum class ScriptAlphaType : std::int32_t { kUnknown = 0, kOpaque = 1, kPremul = 2, kUnpremul = 3 };
enum class ScriptTileMode : std::int32_t { kClamp = 0, kRepeat = 1, kMirror = 2, kDecal = 3 };

// Colour spaces scripts can make; the drawing layer draws in sRGB.
class ScriptColorSpace : public gfx::RefCounted {
 public:
  // The drawing layer holds sRGB pixels only; the other spaces are named and compared, and
  // pixels described in them are refused (see inSRGB).
  enum class Kind : std::int32_t { kSRGB, kDisplayP3, kAdobeRGB };
  explicit ScriptColorSpace(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The image description record ("ImageInfo").
struct ImageInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  ScriptColorType colorType = ScriptColorType::kUnknown;
  ScriptAlphaType alphaType = ScriptAlphaType::kUnknown;
  gfx::Ref<ScriptColorSpace> colorSpace;
};

// Whether pixels described by info are sRGB (no colour space counts as sRGB).
inline bool inSRGB(const ImageInfo& info) {
  return !info.colorSpace || info.colorSpace->kind() == ScriptColorSpace::Kind::kSRGB;
}

// The script class PathBuilder: a path under construction.
class ScriptPathBuilder {
 public:
  ScriptPathBuilder() = default;
  explicit ScriptPathBuilder(gfx::Path& from) : path_(from) {}
  gfx::Path path_;
};

// Appends a conic (as quadratic pieces: the drawing layer's path has no conic verb), joined
// to the last point (from the origin in an empty path).
void pathConicTo(gfx::Path& path, float x1, float y1, float x2, float y2, float w);
// The point relative verbs start from: the last point, or after a close the contour's start.
gfx::Point pathRelativeBase(const gfx::Path& path);

// What Canvas calls on a canvas that is gone throw (see liveCanvas).
inline constexpr const char* kCanvasGone =
    "Canvas: the canvas is gone (its surface was deleted or its recording finished)";

// Throws the script's TypeError.
[[noreturn]] void typeError(const char* message);

// Module memory the script allocated: a null address is a script error.
template <typename T>
T* memoryAt(std::uint32_t address, const char* what) {
  if (address == 0) typeError(what);
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

inline gfx::Rect rectAt(std::uint32_t address, const char* what) {
  const float* v = memoryAt<const float>(address, what);
  return gfx::Rect::makeLTRB(v[0], v[1], v[2], v[3]);
}
// Twelve floats: the rectangle, then the radii of the upper-left, upper-right, lower-right and
// lower-left corners.
inline gfx::RRect rrectAt(std::uint32_t address, const char* what) {
  const float* v = memoryAt<const float>(address, what);
  return gfx::RRect::makeRectRadii(
      gfx::Rect::makeLTRB(v[0], v[1], v[2], v[3]),
      {gfx::Point{v[4], v[5]}, gfx::Point{v[6], v[7]}, gfx::Point{v[8], v[9]}, gfx::Point{v[10], v[11]}});
}
// Four floats: red, green, blue, alpha (not premultiplied).
inline gfx::Color4f colorAt(std::uint32_t address, const char* what) {
  const float* v = memoryAt<const float>(address, what);
  return gfx::Color4f{v[0], v[1], v[2], v[3]};
}
inline void writeRect(std::uint32_t address, const gfx::Rect& r, const char* what) {
  float* v = memoryAt<float>(address, what);
  v[0] = r.left;
  v[1] = r.top;
  v[2] = r.right;
  v[3] = r.bottom;
}

// Memory the script handed to the module with a call (encoded bytes, pixels, font files): the
// module's from then on, freed once the call is done with it, whatever the result.
struct TakenMemory {
  std::uint32_t address;
  ~TakenMemory() { std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address))); }
};

// A canvas the script made: live until its script object is deleted, which destroys it.
void enterScriptCanvas(gfx::Canvas* canvas);
// Copies pixels of the canvas's surface, from (srcX, srcY), into script memory described by
// info; false without a surface, for colour types or colour spaces the drawing layer does not
// hold, or when the rectangle misses the surface. Only the part inside the surface is written.
bool readPixelsFrom(gfx::Canvas& canvas, const ImageInfo& info, std::uint32_t address, std::uint32_t rowBytes,
                    std::int32_t srcX, std::int32_t srcY);
// The script's 8-bit RGBA or BGRA pixels at address as premultiplied RGBA rows; nothing for
// other colour types or colour spaces, an unknown alpha type, short rows or more than 2^28 pixels.
std::optional<std::vector<std::uint8_t>> premultipliedRGBA(const ImageInfo& info, std::uint32_t address,
                                                           std::uint32_t rowBytes);
// Replaces the canvas's pixels at (x, y) with the script's pixels (8-bit colour types), ignoring
// the canvas's matrix (the clip still applies); false when nothing can be written.
bool writePixelsInto(gfx::Canvas& canvas, const ImageInfo& info, std::uint32_t address, std::uint32_t rowBytes,
                     std::int32_t x, std::int32_t y);

void registerValueTypes();
void registerPaintAndPathClasses();
void registerCanvasClass();
void registerSurfaceAndPictureClasses();

}  // namespace tarvo::render::drawing
