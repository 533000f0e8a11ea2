// The typeface entries of the gfx_* imports: faces opened from font bytes or found as the
// system's default, their family names, glyph ids of code points, glyph advances and outline
// bounds at a font's size, scale and skew, font metrics, and the device handle glyph runs draw
// a face by. A stale handle or a span outside memory is a fault of the module and traps; bytes
// that are not a font and sizes that are not numbers are an ordinary 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_memory.h"
#include "gfx_provider.h"
#include "text/glyph_outline.h"
#include "text/paragraph_bounds.h"

#include <freetype/tttables.h>
#include "typeface_objects.h"

namespace tarvo::render::raster {

uint32_t TypefaceObjects::add(std::shared_ptr<text::Typeface> typeface, std::shared_ptr<void> owner) {
  if (!typeface) return 0;
  do {
    counter_ = (counter_ + 1) & 0x0FFFFFFF;
  } while (counter_ == 0 || entries_.count(0xA0000000u | counter_) != 0);
  const uint32_t handle = 0xA0000000u | counter_;
  entries_[handle] = {std::move(owner), std::move(typeface), 0};
  return handle;
}

uint32_t TypefaceObjects::adopt(std::shared_ptr<text::Typeface> typeface, std::shared_ptr<void> owner) {
  return add(std::move(typeface), std::move(owner));
}

uint32_t TypefaceObjects::open(std::vector<uint8_t> bytes) {
  if (!fonts_->library()) return 0;
  return add(text::Typeface::fromBytes(fonts_->library(), std::move(bytes)));
}

uint32_t TypefaceObjects::systemDefault() { return add(fonts_->defaultTypeface(text::FontStyle{})); }

std::shared_ptr<text::Typeface> TypefaceObjects::typeface(uint32_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second.typeface;
}

std::shared_ptr<void> TypefaceObjects::libraryOwner(uint32_t handle) const {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return nullptr;
  return it->second.owner ? it->second.owner : std::shared_ptr<void>(fonts_);
}

namespace {

using u32 = uint32_t;

std::string stale(const char* entry, u32 handle) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", handle);
  return std::string(entry) + ": stale or foreign typeface handle " + text;
}

// The face named by handle, or null with the failure set.
std::shared_ptr<text::Typeface> faceOf(GfxBinding& binding, std::string& failure, const char* entry, u32 handle) {
  auto typeface = binding.typefaces.typeface(handle);
  if (!typeface) failure = stale(entry, handle);
  return typeface;
}

// The face named by handle and the span of length bytes at address it writes to; a null face
// with the failure set when either is bad.
struct FaceOutput {
  std::shared_ptr<text::Typeface> face;
  tarvo::raster::ModuleSpan out;
};
FaceOutput faceWithOutput(GfxBinding& binding, std::string& failure, const char* entry, u32 handle, const char* what,
                          u32 address, u32 length) {
  FaceOutput result{faceOf(binding, failure, entry, handle), span(binding, address, length)};
  if (result.face && !result.out) {
    failure = outside(entry, what, address, length);
    result.face = nullptr;
  }
  return result;
}

// A font's size, horizontal scale and skew as the measuring entries take them: usable when
// all are finite, the size is positive and no larger than the shaper takes.
bool usableFont(double size, double scaleX, double skewX) {
  return std::isfinite(size) && std::isfinite(scaleX) && std::isfinite(skewX) && size > 0 && size <= text::kMaxFontSize;
}

u32 typefaceMake(void* b, u32 bytes, u32 length) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (length == 0) return 0;  // no bytes: no font
    auto data = span(binding, bytes, length);
    if (!data) {
      failure = outside("gfx_typeface_make", "bytes", bytes, length);
      return 0;
    }
    return binding.typefaces.open(std::vector<uint8_t>(data.data, data.data + data.size));
  });
}

u32 typefaceDefault(void* b) {
  return runEntry(b, [&](GfxBinding& binding, std::string&) -> u32 { return binding.typefaces.systemDefault(); });
}

// The family name as codec bytes (UTF-8) for gfx_codec_take; at infoOut 4 u32: its length, the
// face's weight (100 … 900), width (1 … 9) and slant (0 upright, 1 italic, 2 oblique).
u32 typefaceFamily(void* b, u32 handle, u32 infoOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto [face, out] = faceWithOutput(binding, failure, "gfx_typeface_family", handle, "info", infoOut, 16);
    if (!face) return 0;
    const std::string& name = face->familyName();
    const u32 info[4] = {u32(name.size()), u32(face->style().weight), u32(face->style().width),
                         u32(face->style().slant)};
    std::memcpy(out.data, info, sizeof info);
    return binding.codecs.storeBytes(std::vector<uint8_t>(name.begin(), name.end()));
  });
}

// count code points (u32) → count glyph ids (u16); 0 for a code point the face lacks.
u32 typefaceGlyphs(void* b, u32 handle, u32 codePoints, u32 count, u32 glyphsOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto face = faceOf(binding, failure, "gfx_typeface_glyphs", handle);
    if (!face) return 0;
    auto in = span(binding, codePoints, uint64_t(count) * 4);
    auto out = span(binding, glyphsOut, uint64_t(count) * 2);
    if (!in || !out) {
      failure = !in ? outside("gfx_typeface_glyphs", "code points", codePoints, uint64_t(count) * 4)
                    : outside("gfx_typeface_glyphs", "glyphs", glyphsOut, uint64_t(count) * 2);
      return 0;
    }
    for (u32 i = 0; i < count; ++i) {
      u32 codePoint;
      std::memcpy(&codePoint, in.data + 4 * i, 4);
      const u32 glyph = face->glyphFor(codePoint);
      const uint16_t id = glyph > 0xFFFF ? 0 : uint16_t(glyph);
      std::memcpy(out.data + 2 * i, &id, 2);
    }
    return count;
  });
}

// The largest size whose glyph bounds are those of its coverage mask (whole pixels); larger
// glyphs are drawn from their outlines and have the outlines' bounds.
constexpr double kMaskSizeLimit = 256;

// count glyph ids (u16) → their advances (f32, at widthsOut unless 0) and their ink bounds (4
// f32 left, top, right, bottom from the pen, at boundsOut unless 0), for a font of that size
// whose outlines are scaled by scaleX horizontally and, with embolden, grown as a synthetic bold
// (a skew leaves the measures alone, as Skia's do; it only has to be finite). Advances are the outlines' own (the module rounds hinted ones). 0 for an
// unusable font.
u32 typefaceMeasure(void* b, u32 handle, double size, double scaleX, double skewX, u32 embolden, u32 glyphs, u32 count,
                    u32 widthsOut, u32 boundsOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const char* entry = "gfx_typeface_measure";
    auto face = faceOf(binding, failure, entry, handle);
    if (!face) return 0;
    auto ids = span(binding, glyphs, uint64_t(count) * 2);
    auto widths = widthsOut ? span(binding, widthsOut, uint64_t(count) * 4) : tarvo::raster::ModuleSpan{};
    auto bounds = boundsOut ? span(binding, boundsOut, uint64_t(count) * 16) : tarvo::raster::ModuleSpan{};
    if (!ids || (widthsOut && !widths) || (boundsOut && !bounds)) {
      failure = !ids      ? outside(entry, "glyphs", glyphs, uint64_t(count) * 2)
                : !widths ? outside(entry, "widths", widthsOut, uint64_t(count) * 4)
                          : outside(entry, "bounds", boundsOut, uint64_t(count) * 16);
      return 0;
    }
    if (!usableFont(size, scaleX, skewX)) return 0;
    auto font = text::makeHbFont(*face, float(size), {});
    // A synthetic bold grows each side by about a 32nd of the size.
    const double grow = embolden ? size / 32 : 0;
    for (u32 i = 0; i < count; ++i) {
      uint16_t id;
      std::memcpy(&id, ids.data + 2 * i, 2);
      if (widthsOut) {
        const float advance =
            float(hb_font_get_glyph_h_advance(font.get(), id) / double(text::kHbUnitsPerPixel) * scaleX);
        std::memcpy(widths.data + 4 * i, &advance, 4);
      }
      if (!boundsOut) continue;
      double box[4] = {0, 0, 0, 0};
      const text::TextBounds r = text::outlineBounds(*face, float(size), id).value_or(text::TextBounds{});
      if (!r.empty()) {
        // Skia measures the outline scaled but not skewed.
        box[0] = std::min(scaleX * r.left, scaleX * r.right);
        box[2] = std::max(scaleX * r.left, scaleX * r.right);
        box[0] -= grow;
        box[1] = r.top - grow;
        box[2] += grow;
        box[3] = r.bottom + grow;
        if (size <= kMaskSizeLimit) {
          box[0] = std::floor(box[0]);
          box[1] = std::floor(box[1]);
          box[2] = std::ceil(box[2]);
          box[3] = std::ceil(box[3]);
        }
      }
      const float values[4] = {float(box[0]), float(box[1]), float(box[2]), float(box[3])};
      std::memcpy(bounds.data + 16 * i, values, 16);
    }
    return 1;
  });
}

// 11 f32 at out: ascent (negative), descent, leading, underline thickness and position,
// strikeout thickness and position (y down, from the baseline), then the face's bounding box
// at the size (left, top, right, bottom). 0 for an unusable font.
u32 typefaceMetrics(void* b, u32 handle, double size, u32 out) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto [face, at] = faceWithOutput(binding, failure, "gfx_typeface_metrics", handle, "metrics", out, 44);
    if (!face) return 0;
    if (!usableFont(size, 1, 0)) return 0;
    const text::FontMetrics m = face->metrics(float(size));
    FT_Face ft = face->ftFace();
    const double scale = size / face->unitsPerEm();
    // The underline as the face's post table gives it (its position names the stroke's top).
    const double underlineThickness = ft->underline_thickness * scale;
    const double underlinePosition = -(ft->underline_position + ft->underline_thickness / 2.0) * scale;
    double strikeoutThickness = m.strikeoutThickness, strikeoutPosition = m.strikeoutPosition;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        os2 != nullptr && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
      strikeoutThickness = os2->yStrikeoutSize * scale;
      strikeoutPosition = -os2->yStrikeoutPosition * scale;
    }
    const FT_BBox& box = ft->bbox;
    const float values[11] = {m.ascent,
                              m.descent,
                              m.leading,
                              float(underlineThickness),
                              float(underlinePosition),
                              float(strikeoutThickness),
                              float(strikeoutPosition),
                              float(box.xMin * scale),
                              float(-box.yMax * scale),
                              float(box.xMax * scale),
                              float(-box.yMin * scale)};
    std::memcpy(at.data, values, sizeof values);
    return 1;
  });
}

// The band [lo, hi] (y down) of a segment from a to b: widens [*left, *right] by the x of the
// part of the segment inside it.
void widenByBand(gfx::Point a, gfx::Point b, double lo, double hi, double* left, double* right) {
  double t0 = 0, t1 = 1;
  if (a.y == b.y) {
    if (a.y < lo || a.y > hi) return;
  } else {
    const double ta = (lo - a.y) / (double(b.y) - a.y), tb = (hi - a.y) / (double(b.y) - a.y);
    t0 = std::max(0.0, std::min(ta, tb));
    t1 = std::min(1.0, std::max(ta, tb));
    if (t0 > t1) return;
  }
  for (double t : {t0, t1}) {
    const double x = a.x + (double(b.x) - a.x) * t;
    *left = std::min(*left, x);
    *right = std::max(*right, x);
  }
}

// Pairs (f32 left, right) of where each glyph's outline crosses the horizontal band between top
// and bottom (y down, from the baseline; each glyph's pen at its position, x y f32 pairs), for a
// font of that size, scale and skew: the glyphs without ink in the band give none. The answer
// waits as codec bytes (its length at lengthOut); 0 for an unusable font.
u32 typefaceIntercepts(void* b, u32 handle, double size, double scaleX, double skewX, u32 glyphs, u32 count,
                       u32 positions, double top, double bottom, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const char* entry = "gfx_typeface_intercepts";
    auto [face, length] = faceWithOutput(binding, failure, entry, handle, "length", lengthOut, 4);
    if (!face) return 0;
    auto ids = span(binding, glyphs, uint64_t(count) * 2);
    auto pens = span(binding, positions, uint64_t(count) * 8);
    if (!ids || !pens) {
      failure = !ids ? outside(entry, "glyphs", glyphs, uint64_t(count) * 2)
                     : outside(entry, "positions", positions, uint64_t(count) * 8);
      return 0;
    }
    if (!usableFont(size, scaleX, skewX) || !std::isfinite(top) || !std::isfinite(bottom)) return 0;
    std::vector<uint8_t> out;
    for (u32 i = 0; i < count; ++i) {
      uint16_t id;
      float pen[2];
      std::memcpy(&id, ids.data + 2 * i, 2);
      std::memcpy(pen, pens.data + 8 * i, 8);
      gfx::Path outline;
      if (!text::appendGlyphOutline(*face, float(size), id, {}, 0, 0, &outline)) continue;
      const double lo = std::min(top, bottom) - pen[1], hi = std::max(top, bottom) - pen[1];
      double left = INFINITY, right = -INFINITY;
      // The outline's pieces with the font's scale and skew, curves as 16 lines each.
      auto at = [&](gfx::Point p) { return gfx::Point{float(scaleX * p.x + skewX * p.y), p.y}; };
      const std::vector<gfx::Point>& pts = outline.points();
      size_t k = 0;
      gfx::Point start{0, 0}, last{0, 0};
      for (gfx::PathVerb verb : outline.verbs()) {
        switch (verb) {
          case gfx::PathVerb::kMove: start = last = at(pts[k++]); break;
          case gfx::PathVerb::kLine: {
            const gfx::Point next = at(pts[k++]);
            widenByBand(last, next, lo, hi, &left, &right);
            last = next;
            break;
          }
          case gfx::PathVerb::kQuad:
          case gfx::PathVerb::kCubic: {
            const bool cubic = verb == gfx::PathVerb::kCubic;
            const gfx::Point p0 = last, p1 = at(pts[k]), p2 = at(pts[k + 1]), p3 = cubic ? at(pts[k + 2]) : p2;
            k += cubic ? 3 : 2;
            for (int s = 1; s <= 16; ++s) {
              const double t = s / 16.0, u = 1 - t;
              gfx::Point next;
              if (cubic) {
                next = {float(u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x),
                        float(u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y)};
              } else {
                next = {float(u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x),
                        float(u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y)};
              }
              widenByBand(last, next, lo, hi, &left, &right);
              last = next;
            }
            break;
          }
          case gfx::PathVerb::kClose:
            widenByBand(last, start, lo, hi, &left, &right);
            last = start;
            break;
        }
      }
      if (left > right) continue;
      for (float v : {float(left + pen[0]), float(right + pen[0])}) {
        const size_t at = out.size();
        out.resize(at + 4);
        std::memcpy(out.data() + at, &v, 4);
      }
    }
    const u32 size32 = u32(out.size());
    std::memcpy(length.data, &size32, 4);
    return binding.codecs.storeBytes(std::move(out));
  });
}

u32 typefaceDevice(void* b, u32 handle) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const u32 device = binding.typefaces.deviceHandle(
        handle, [&](const std::shared_ptr<text::Typeface>& t) { return binding.device.addTypeface(t); });
    if (device == 0) failure = stale("gfx_typeface_device", handle);
    return device;
  });
}

void typefaceRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (!binding.typefaces.release(handle)) failure = stale("gfx_typeface_release", handle);
    return 0;
  });
}

}  // namespace

const std::vector<tarvo_aot::NativeImportEntry>& typefaceImportEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_typeface_make", "ii:i", entryFunction(&typefaceMake)},
      {"gfx_typeface_default", ":i", entryFunction(&typefaceDefault)},
      {"gfx_typeface_family", "ii:i", entryFunction(&typefaceFamily)},
      {"gfx_typeface_glyphs", "iiii:i", entryFunction(&typefaceGlyphs)},
      {"gfx_typeface_measure", "idddiiiii:i", entryFunction(&typefaceMeasure)},
      {"gfx_typeface_metrics", "idi:i", entryFunction(&typefaceMetrics)},
      {"gfx_typeface_intercepts", "idddiiiddi:i", entryFunction(&typefaceIntercepts)},
      {"gfx_typeface_device", "i:i", entryFunction(&typefaceDevice)},
      {"gfx_typeface_release", "i:", entryFunction(&typefaceRelease)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
