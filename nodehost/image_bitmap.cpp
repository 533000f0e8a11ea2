/*
 * Turns encoded or raw RGBA bytes and a JSON options text into a resized, premultiplied bitmap.
 * bitmapOf() obtains the source, works out the rectangle and output size in displayed coordinates,
 * and checks that size before it allocates the output. It then walks the output pixels, maps each
 * centre back through the rectangle and the orientation to a stored point, and samples there.
 * Failures come back as text in the result's error, and decodeBitmap() turns a failed allocation
 * into the same form.
 */
#include "nodehost/image_bitmap.h"

#include <cmath>
#include <new>

#include <nlohmann/json.hpp>
#include "json/BoundedJSON.h"

namespace tarvo::nodehost {
namespace {

enum class Quality { pixelated, low, medium, high };

// Displayed point → stored point (the inverse of the orientation's mapping).
void storedPoint(int orientation, double iw, double ih, double dx, double dy, double& x, double& y) {
  // iw and ih are the stored size, before any turn. With orientation 6 a stored 4 × 3 image shows
  // as 3 × 4, and the displayed point (0.5, 0.5) maps to (0.5, 2.5), the bottom left stored texel.
  switch (orientation) {
    case 2:
      x = iw - dx;
      y = dy;
      break;
    case 3:
      x = iw - dx;
      y = ih - dy;
      break;
    case 4:
      x = dx;
      y = ih - dy;
      break;
    case 5:
      x = dy;
      y = dx;
      break;
    case 6:
      x = dy;
      y = ih - dx;
      break;
    case 7:
      x = iw - dy;
      y = ih - dx;
      break;
    case 8:
      x = iw - dy;
      y = dx;
      break;
    default:
      x = dx;
      y = dy;
      break;
  }
}

struct Premultiplied {
  double r, g, b, a;
};

// Colours are weighted by alpha before they are mixed, so the hidden colour of a transparent texel
// cannot bleed into its neighbours. Halfway between opaque red and transparent green this gives
// red 127.5, green 0 and alpha 127.5. The caller keeps x and y inside the image.
Premultiplied texel(const DecodedImage& image, int64_t x, int64_t y) {
  const uint8_t* p = &image.rgba[(size_t(y) * image.width + size_t(x)) * 4];
  double a = p[3] / 255.0;
  return {p[0] * a, p[1] * a, p[2] * a, double(p[3])};
}

double number(const nlohmann::json& value) { return value.is_number() ? value.get<double>() : 0; }

BitmapResult bitmapOf(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
                      const std::string& optionsText) {
  BitmapResult result;
  auto options = tarvo::parseJSON(optionsText);
  // Options that are not an object count as empty, which makes the input raw pixels with the
  // default settings.
  if (!options.is_object()) options = nlohmann::json::object();
  nlohmann::json opts =
      options.contains("opts") && options["opts"].is_object() ? options["opts"] : nlohmann::json::object();

  DecodedImage image;
  if (options.contains("type")) {
    if (!decodeImageFile(bytes, image)) return result.error = kBitmapDecodeError, result;
  } else {
    // The product is taken in 64 bits, so a large size cannot wrap around and match a short
    // buffer.
    if (width == 0 || height == 0 || uint64_t(bytes.size()) != uint64_t(width) * height * 4)
      return result.error = kBitmapDecodeError, result;
    image.width = width;
    image.height = height;
    image.rgba = bytes;
  }
  if (image.orientation < 2) image.orientation = 1;
  const double iw = image.width, ih = image.height;
  // Orientations 5 to 8 swap the axes, so the displayed width is the stored height.
  const bool turned = image.orientation >= 5 && image.orientation <= 8;
  const double ow = turned ? ih : iw, oh = turned ? iw : ih;

  double x = 0, y = 0, w = ow, h = oh;
  if (options.contains("rect") && options["rect"].is_array()) {
    const auto& rect = options["rect"];
    x = rect.size() > 0 ? number(rect[0]) : 0;
    y = rect.size() > 1 ? number(rect[1]) : 0;
    w = rect.size() > 2 ? number(rect[2]) : 0;
    h = rect.size() > 3 ? number(rect[3]) : 0;
  }
  // A negative extent runs back from its origin: x = 10 with w = -4 covers 6 to 10.
  const double sw = std::fabs(w), sx = w < 0 ? x + w : x;
  const double sh = std::fabs(h), sy = h < 0 ? y + h : y;

  double rw = number(opts.value("resizeWidth", nlohmann::json(0)));
  double rh = number(opts.value("resizeHeight", nlohmann::json(0)));
  // A single given side keeps the rectangle's proportions, rounded up: 100 × 50 with resizeHeight
  // 25 gives a width of 50. A division by a zero side ends as infinity or NaN, which valid()
  // refuses below.
  if (rw == 0 && rh != 0) rw = std::ceil(sw * rh / sh);
  if (rh == 0 && rw != 0) rh = std::ceil(sh * rw / sw);
  if (rw == 0) rw = sw;
  if (rh == 0) rh = sh;
  auto valid = [](double v) { return std::isfinite(v) && v >= 1 && v <= 4294967295.0; };
  // An empty rectangle without a resize fails here too, as its size is 0. The limit on the product
  // keeps W * H below from overflowing 64 bits.
  if (!valid(rw) || !valid(rh) || rw * rh >= std::ldexp(1.0, 62)) return result.error = kBitmapDecodeError, result;

  const uint64_t W = uint64_t(rw), H = uint64_t(rh);
  result.width = W;
  result.height = H;
  // Refused rather than attempted: an output this large cannot be made on a worker.
  if (W * H > kMaximumBitmapPixels) return result.error = kBitmapAllocationError, result;
  result.pixels.assign(W * H * 4, 0);

  // The type is tested first because value() with a string default throws when the member holds
  // another type.
  const std::string resizeQuality = opts.value("resizeQuality", nlohmann::json("")).is_string()
                                        ? opts.value("resizeQuality", std::string())
                                        : std::string();
  const Quality quality = resizeQuality == "pixelated" ? Quality::pixelated
                          : resizeQuality == "medium"  ? Quality::medium
                          : resizeQuality == "high"    ? Quality::high
                                                       : Quality::low;
  const bool flipY = opts.value("imageOrientation", nlohmann::json("")) == "flipY";

  for (uint64_t v = 0; v < H; ++v) {
    // Samples are taken at output pixel centres: 4 source rows made into 2 are read at 1 and 3, or
    // at 3 and 1 when flipped.
    const double dy = flipY ? sy + sh - (double(v) + 0.5) * sh / rh : sy + (double(v) + 0.5) * sh / rh;
    for (uint64_t u = 0; u < W; ++u) {
      const double dx = sx + (double(u) + 0.5) * sw / rw;
      double px, py;
      storedPoint(image.orientation, iw, ih, dx, dy, px, py);
      if (px < 0 || py < 0 || px >= iw || py >= ih) continue;  // uncovered: transparent black
      Premultiplied c;
      if (quality == Quality::pixelated) {
        c = texel(image, int64_t(px), int64_t(py));
      } else {
        // Bilinear between the texel centres around the point, clamped at the edges.
        const double fx = px - 0.5, fy = py - 0.5;
        // floor, not a cast, because fx can be negative: px = 0.2 gives fx = -0.3, x0 = -1 and ax
        // = 0.7, and both neighbours clamp to column 0.
        const int64_t x0 = int64_t(std::floor(fx)), y0 = int64_t(std::floor(fy));
        const double ax = fx - double(x0), ay = fy - double(y0);
        auto at = [&](int64_t tx, int64_t ty) {
          tx = std::clamp<int64_t>(tx, 0, int64_t(image.width) - 1);
          ty = std::clamp<int64_t>(ty, 0, int64_t(image.height) - 1);
          return texel(image, tx, ty);
        };
        Premultiplied p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
        auto mix = [&](double Premultiplied::*field) {
          return (p00.*field * (1 - ax) + p10.*field * ax) * (1 - ay) + (p01.*field * (1 - ax) + p11.*field * ax) * ay;
        };
        c = {mix(&Premultiplied::r), mix(&Premultiplied::g), mix(&Premultiplied::b), mix(&Premultiplied::a)};
      }
      uint8_t* out = &result.pixels[(v * W + u) * 4];
      out[0] = uint8_t(std::lround(std::clamp(c.r, 0.0, 255.0)));
      out[1] = uint8_t(std::lround(std::clamp(c.g, 0.0, 255.0)));
      out[2] = uint8_t(std::lround(std::clamp(c.b, 0.0, 255.0)));
      out[3] = uint8_t(std::lround(std::clamp(c.a, 0.0, 255.0)));
    }
  }
  return result;
}

}  // namespace

// This runs on a worker thread: an allocation that fails anywhere (the decoded source, the
// output) fails this bitmap alone and never leaves the worker as an exception.
BitmapResult decodeBitmap(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
                          const std::string& optionsText) {
  try {
    return bitmapOf(bytes, width, height, optionsText);
  } catch (const std::bad_alloc&) {
    // A fresh result, so no size or pixels of the failed attempt reach the caller.
    BitmapResult failed;
    failed.error = kBitmapAllocationError;
    return failed;
  }
}

}  // namespace tarvo::nodehost
