// The script classes Typeface, Font and TextBlob over the native typefaces, and the canvas's
// text and glyph draws. Text arrives as UTF-8 in module memory; glyph ids as 16-bit words.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/matrix.h"
#include "gfx/paint.h"
#include "media/images/codec_imports.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_text.h"
#include "module/drawing/drawing_values.h"
#include "module/text/paragraph_bindings.h"
#include "module/drawing/typeface_imports.h"
#include "tarvo/unicode/utf.h"
#include "bind/value_block.h"

namespace tarvo::render::drawing {

namespace {

// Turns script calls that carry plain addresses into native typeface calls and glyph runs on a
// canvas. Text is decoded to code points, the font's face maps those to glyph ids, the advances
// give the pens, and drawGlyphs paints the run; callers that bring their own glyph ids, pens or
// transforms join that path later. A text blob stores the outcome of those first steps with a copy
// of the font, so that it can be drawn repeatedly. The native calls take 32-bit handles and
// addresses, which is why pointers pass through this helper. Glyph ids read from the caller are
// copied before they are used.
std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// Copying a Typeface is deleted in the class, so a copy can't release the same handle a second
// time.
Typeface::~Typeface() { gfx_typeface_release(handle_); }

// The device handle is asked for on first use and then kept. Zero doubles as "not asked yet", so a
// face that got zero asks again on the next call.
std::uint32_t Typeface::device() {
  if (device_ == 0) device_ = gfx_typeface_device(handle_);
  return device_;
}

// The native call fills four words (the family name's length in bytes, weight, width, slant) and
// returns a handle to the name's bytes. That handle is then either taken or released, so a new
// exit between the calls would have to do one of the two. Nothing is cached: each call asks the
// native side again.
Typeface::Description Typeface::describe() const {
  std::uint32_t info[4] = {};
  const std::uint32_t bytes = gfx_typeface_family(handle_, addressOf(info));
  Description d;
  // The string gets its final length first because gfx_codec_take writes straight into its
  // storage. If the take fails the string is cleared, or it would remain a run of NUL characters
  // of that length.
  d.family.assign(info[0], '\0');
  if (info[0] == 0) {
    gfx_codec_release(bytes);
  } else if (gfx_codec_take(bytes, addressOf(d.family.data()), info[0]) == 0) {
    d.family.clear();
  }
  d.weight = std::int32_t(info[1]);
  d.width = std::int32_t(info[2]);
  d.slant = std::int32_t(info[3]);
  return d;
}

// The ids line up with the code points, id i for code point i, and start as 0. Empty input skips
// the native call.
std::vector<std::uint16_t> Typeface::glyphs(const std::vector<std::uint32_t>& codePoints) const {
  std::vector<std::uint16_t> ids(codePoints.size());
  if (!ids.empty()) {
    gfx_typeface_glyphs(handle_, addressOf(codePoints.data()), std::uint32_t(ids.size()), addressOf(ids.data()));
  }
  return ids;
}

// A zero handle means no face was made, and it becomes null here so that no Typeface holds handle
// 0.
gfx::Ref<Typeface> Typeface::fromBytes(const std::uint8_t* bytes, std::uint32_t length) {
  const std::uint32_t handle = gfx_typeface_make(addressOf(bytes), length);
  return handle == 0 ? nullptr : gfx::makeRef<Typeface>(handle);
}

// The static keeps its own reference for the module's lifetime. Font::face() depends on this: it
// returns a raw pointer taken from the temporary reference this function hands back. A failed
// first attempt is kept as well, so the result stays null from then on.
gfx::Ref<Typeface> Typeface::systemDefault() {
  // One per module instance: the face every font without its own draws with.
  static const gfx::Ref<Typeface> face = [] {
    const std::uint32_t handle = gfx_typeface_default();
    return handle == 0 ? gfx::Ref<Typeface>() : gfx::makeRef<Typeface>(handle);
  }();
  return face;
}

// There is one width per glyph in every case; without a face, or at size zero, they are all 0. The
// last two address arguments of the measuring call are the outputs for widths and for bounds, and
// 0 leaves that output out.
std::vector<float> Font::advances(const std::vector<std::uint16_t>& glyphs) const {
  std::vector<float> widths(glyphs.size(), 0.0f);
  Typeface* typeface = face();
  if (glyphs.empty() || typeface == nullptr || size_ <= 0) return widths;
  gfx_typeface_measure(typeface->handle(), size_, scaleX_, skewX_, embolden_, addressOf(glyphs.data()),
                       std::uint32_t(glyphs.size()), addressOf(widths.data()), 0);
  // Outlines hinted in both directions (not skewed) advance by whole pixels.
  if ((hinting_ == FontHinting::kNormal || hinting_ == FontHinting::kFull) && !linearMetrics_ && skewX_ == 0) {
    // std::round takes halves away from zero, so 7.4 becomes 7 and 7.5 becomes 8. It works on the
    // widths measured with scaleX already passed in, and penPositions then adds up the rounded
    // values.
    for (float& w : widths) w = std::round(w);
  }
  return widths;
}

// Widths of 5, 7 and 4 give pens at x = 0, 5 and 12; the last width moves no pen. All pens sit on
// the baseline, y = 0.
std::vector<gfx::Point> Font::penPositions(const std::vector<std::uint16_t>& glyphs) const {
  const std::vector<float> widths = advances(glyphs);
  std::vector<gfx::Point> pens(glyphs.size());
  float x = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    pens[i] = gfx::Point{x, 0};
    x += widths[i];
  }
  return pens;
}

// Typeface 0 in the result means there is no face to draw with, and drawGlyphs stops on it. Slight
// hinting comes out as hinting on with normalHinting off; no hinting turns both off.
gfx::Font Font::runFont() {
  gfx::Font font;
  Typeface* typeface = face();
  font.typeface = typeface ? typeface->device() : 0;
  font.size = size_;
  font.hinting = hinting_ != FontHinting::kNone;
  // Slight hinting is FreeType's light target; normal and full (no LCD masks here) its normal one.
  font.normalHinting = hinting_ == FontHinting::kNormal || hinting_ == FontHinting::kFull;
  font.subpixel = subpixel_;
  font.embolden = embolden_;
  return font;
}

// One bad sequence rejects the whole text, including what was decoded before it. Empty text is
// valid and gives an empty list, not nullopt. The index moves by bytes while the list grows by
// code points: the bytes C3 A9 61 give two entries, U+00E9 and U+0061.
std::optional<std::vector<std::uint32_t>> codePointsOfUtf8(const std::uint8_t* text, std::uint32_t length) {
  const std::string_view utf8(reinterpret_cast<const char*>(text), length);
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const unicode::Utf8Step step = unicode::decodeUtf8At(utf8, i);
    if (!step.valid) return std::nullopt;
    out.push_back(step.value);
    i += step.length;
  }
  return out;
}

// The caller must supply four floats in xforms for each glyph, or else leave xforms empty and
// supply one position per glyph; the sizes are not compared here. There are three ways through:
// one draw per glyph with its own transform, a plain run when the font has no scale or skew, and a
// run under the font's matrix.
void drawGlyphs(gfx::Canvas& canvas, Font& font, const std::vector<std::uint16_t>& glyphs,
                const std::vector<gfx::Point>& positions, const std::vector<float>& xforms, float x, float y,
                const gfx::Paint& paint) {
  const float sx = font.scaleX(), kx = font.skewX();
  // A scaleX of zero has to stop here because the pens are divided by it further down. A NaN scale
  // passes the comparison with zero and is caught by the isfinite test.
  if (glyphs.empty() || font.size() <= 0 || !(sx != 0) || !std::isfinite(sx) || !std::isfinite(kx) ||
      !std::isfinite(x) || !std::isfinite(y)) {
    return;
  }
  gfx::GlyphRun run;
  run.font = font.runFont();
  if (run.font.typeface == 0) return;
  // Maps an outline point (gx, gy) to (sx * gx + kx * gy, gy): scale and skew act on x alone.
  const gfx::Matrix fontMatrix = gfx::Matrix::makeAll(sx, kx, 0, 0, 1, 0, 0, 0, 1);
  if (!xforms.empty()) {
    // One single-glyph run with its pen at the origin is reused for all the glyphs; the canvas
    // matrix does the placing.
    run.glyphs.resize(1);
    run.positions.assign(1, gfx::Point{0, 0});
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // The four floats are scos, ssin, tx, ty. With (x, y) = (10, 20), the values 1, 0, 30, 0 put
      // the glyph unrotated at (40, 20), and 0, 1, 30, 0 turn it a quarter around that same point.
      // The font's matrix is the right-hand factor, so it shapes the outline before the rotation
      // and the move.
      const float* t = &xforms[4 * i];
      run.glyphs[0] = glyphs[i];
      // Saving and restoring around each glyph keeps its transform from piling onto the next
      // one's.
      canvas.save();
      canvas.concat(
          gfx::Matrix::concat(gfx::Matrix::makeAll(t[0], -t[1], x + t[2], t[1], t[0], y + t[3], 0, 0, 1), fontMatrix));
      canvas.drawGlyphRun(run, 0, 0, paint);
      canvas.restore();
    }
    return;
  }
  run.glyphs.assign(glyphs.begin(), glyphs.end());
  // Without scale or skew the canvas matrix is left alone and (x, y) goes along as the run's
  // offset.
  if (sx == 1 && kx == 0) {
    run.positions = positions;
    canvas.drawGlyphRun(run, x, y, paint);
    return;
  }
  // The pens stay where they were given; the outlines around them take the scale and skew.
  run.positions.reserve(positions.size());
  // This is the inverse of the font's matrix, which the canvas applies again to the pens. With sx
  // = 2 and kx = 0.5, the pen (10, 4) is stored as ((10 - 2) / 2, 4) = (4, 4), and the matrix
  // takes it back to 2 * 4 + 0.5 * 4 = 10.
  for (const gfx::Point& p : positions) run.positions.push_back(gfx::Point{(p.x - kx * p.y) / sx, p.y});
  canvas.save();
  canvas.concat(gfx::Matrix::concat(gfx::Matrix::translate(x, y), fontMatrix));
  canvas.drawGlyphRun(run, 0, 0, paint);
  canvas.restore();
}

namespace {

// Glyph ids of UTF-8 text written to glyphsOut when they fit in `room`; the count either way
// (0 for text that is not UTF-8).
std::int32_t glyphIdsInto(Typeface* typeface, std::uint32_t text, std::uint32_t length, std::int32_t room,
                          std::uint32_t glyphsOut) {
  // Empty text returns before its address is looked at.
  if (length == 0) return 0;
  auto codePoints = codePointsOfUtf8(memoryAt<const std::uint8_t>(text, "_getGlyphIDs: no text"), length);
  if (!codePoints || typeface == nullptr) return 0;
  const std::vector<std::uint16_t> ids = typeface->glyphs(*codePoints);
  // The write is all or nothing. With too little or negative room nothing is written, yet the full
  // count is still returned, so a caller can ask for the count first and call again with enough
  // room.
  if (room >= 0 && std::size_t(room) >= ids.size() && !ids.empty()) {
    std::memcpy(memoryAt<std::uint16_t>(glyphsOut, "_getGlyphIDs: no output"), ids.data(), ids.size() * 2);
  }
  return std::int32_t(ids.size());
}

// Copies count 16-bit ids out of module memory. A count of 0 ignores the address, and a count
// above 16,777,216 is reported before the address is used.
std::vector<std::uint16_t> glyphsAt(std::uint32_t address, std::uint32_t count, const char* what) {
  if (count == 0) return {};
  if (count > (1u << 24)) typeError(what);
  const std::uint16_t* ids = memoryAt<const std::uint16_t>(address, what);
  return std::vector<std::uint16_t>(ids, ids + count);
}

// The result is empty for empty text, for text that is not UTF-8 and when there is no face at all.
// The blob makers turn that into null and the draws into nothing drawn.
std::vector<std::uint16_t> glyphsOfText(Font& font, std::uint32_t text, std::uint32_t length, const char* what) {
  if (length == 0) return {};
  auto codePoints = codePointsOfUtf8(memoryAt<const std::uint8_t>(text, what), length);
  Typeface* typeface = font.face();
  if (!codePoints || typeface == nullptr) return {};
  return typeface->glyphs(*codePoints);
}

// Typeface.
gfx::Ref<Typeface> makeTypefaceFromData(std::uint32_t bytes, std::uint32_t length) {
  // Declared ahead of the early return so that bytes handed over with a zero length are freed too.
  // It lasts until the function ends, after the face has been made from them.
  const TakenMemory taken{bytes};
  if (bytes == 0 || length == 0) return nullptr;
  return Typeface::fromBytes(memoryAt<const std::uint8_t>(bytes, "_MakeTypefaceFromData: no bytes"), length);
}
gfx::Ref<Typeface> defaultTypeface() { return Typeface::systemDefault(); }
std::string typefaceFamilyName(Typeface& typeface) { return typeface.familyName(); }
std::int32_t typefaceGlyphIds(Typeface& typeface, std::uint32_t text, std::uint32_t length, std::int32_t room,
                              std::uint32_t glyphsOut) {
  return glyphIdsInto(&typeface, text, length, room, glyphsOut);
}

// Font.
std::int32_t fontGlyphIds(Font& font, std::uint32_t text, std::uint32_t length, std::int32_t room,
                          std::uint32_t glyphsOut) {
  // Uses the face that would draw, so a font without its own typeface still gets ids from the
  // system's default.
  return glyphIdsInto(font.face(), text, length, room, glyphsOut);
}
// Either output may be left out by passing address 0. Widths take one float per glyph and bounds
// take four, so three glyphs need room for 3 and 12 floats. A count of zero or less writes
// nothing.
void fontGlyphWidthBounds(Font& font, std::uint32_t glyphs, std::int32_t count, std::uint32_t widthsOut,
                          std::uint32_t boundsOut, gfx::Paint*) {
  if (count <= 0) return;
  const std::vector<std::uint16_t> ids = glyphsAt(glyphs, std::uint32_t(count), "_getGlyphWidthBounds: no glyphs");
  Typeface* typeface = font.face();
  if (widthsOut != 0) {
    // Widths go through Font::advances so that they carry the same rounding the pens are built
    // from; bounds come directly from the measuring.
    const std::vector<float> widths = font.advances(ids);
    std::memcpy(memoryAt<float>(widthsOut, "no widths"), widths.data(), widths.size() * 4);
  }
  if (boundsOut != 0) {
    float* out = memoryAt<float>(boundsOut, "no bounds");
    // Zeroed first because the measuring is skipped without a face or at size zero, and the caller
    // would then read whatever the memory held before.
    std::fill(out, out + 4 * ids.size(), 0.0f);
    if (typeface != nullptr && font.size() > 0) {
      gfx_typeface_measure(typeface->handle(), font.size(), font.scaleX(), font.skewX(), font.embolden(),
                           addressOf(ids.data()), std::uint32_t(ids.size()), 0, boundsOut);
    }
  }
}
// Slots 0 to 6 of m follow the order of kKeys and slots 7 to 10 are the four bounds, so the two
// must be kept in step. A measured font gives 8 entries, seven numbers and the bounds; otherwise
// there are only ascent, descent and leading, all 0.
bind::Value fontMetrics(Font& font) {
  float m[11] = {};
  Typeface* typeface = font.face();
  const bool measured = typeface != nullptr && font.size() > 0 &&
                        gfx_typeface_metrics(typeface->handle(), font.size(), addressOf(m)) != 0;
  static constexpr const char* kKeys[] = {
      "ascent",           "descent", "leading", "underlineThickness", "underlinePosition", "strikeoutThickness",
      "strikeoutPosition"};
  bind::ValueBlock out;
  // The entry count is stated before the entries are written, so a key added below has to be
  // counted here too.
  out.object(measured ? 8 : 3);
  for (int i = 0; i < (measured ? 7 : 3); ++i) out.key(kKeys[i]).number(m[i]);
  if (measured) {
    out.key("bounds").array(4);
    for (int i = 7; i < 11; ++i) out.number(m[i]);
  }
  return out.take();
}
// Where the glyphs at their pens (x, y pairs; positionCount floats, at least two per glyph)
// cross the band between top and bottom: (left, right) per glyph with ink there. As in
// CanvasKit, the arrays it is told it owns are freed.
bind::Value fontGlyphIntercepts(Font& font, std::uint32_t glyphs, std::uint32_t count, bool ownGlyphs,
                                std::uint32_t positions, std::uint32_t positionCount, bool ownPositions, float top,
                                float bottom) {
  // A guard holds 0 for an array the caller keeps. Both must live to the end of the function,
  // since the native call reads the positions in place.
  const TakenMemory takenGlyphs{ownGlyphs ? glyphs : 0}, takenPositions{ownPositions ? positions : 0};
  // Widened to 64 bits because 2 * count can wrap: a count of 2^31 would double to 0 in 32 bits
  // and accept any number of positions.
  if (std::uint64_t(positionCount) < 2ull * count) typeError("Not enough x,y position pairs for glyphs");
  std::vector<float> pairs;
  Typeface* typeface = font.face();
  if (count > 0 && typeface != nullptr && font.size() > 0) {
    const std::vector<std::uint16_t> ids = glyphsAt(glyphs, count, "_getGlyphIntercepts: no glyphs");
    // Called for its check alone; the positions are passed on as an address and not through the
    // pointer.
    memoryAt<const float>(positions, "_getGlyphIntercepts: no positions");
    std::uint32_t length = 0;
    const std::uint32_t bytes =
        gfx_typeface_intercepts(typeface->handle(), font.size(), font.scaleX(), font.skewX(), addressOf(ids.data()),
                                count, positions, top, bottom, addressOf(&length));
    if (bytes != 0) {
      // The length is in bytes: 16 bytes are four floats, two (left, right) pairs. The returned
      // handle is released when it holds nothing and taken otherwise, and a failed take leaves the
      // list empty.
      pairs.resize(length / 4);
      if (length == 0) {
        gfx_codec_release(bytes);
      } else if (gfx_codec_take(bytes, addressOf(pairs.data()), length) == 0) {
        pairs.clear();
      }
    }
  }
  bind::ValueBlock out;
  out.array(std::uint32_t(pairs.size()));
  for (float v : pairs) out.number(v);
  return out.take();
}
float fontScaleX(Font& font) { return font.scaleX(); }
float fontSize(Font& font) { return font.size(); }
float fontSkewX(Font& font) { return font.skewX(); }
bool fontIsEmbolden(Font& font) { return font.embolden(); }
// Null for a font without its own typeface, even though such a font draws with the system's
// default.
gfx::Ref<Typeface> fontTypeface(Font& font) { return font.typeface(); }
void fontSetEdging(Font& font, FontEdging edging) { font.setEdging(edging); }
void fontSetEmbeddedBitmaps(Font& font, bool embedded) { font.setEmbeddedBitmaps(embedded); }
void fontSetHinting(Font& font, FontHinting hinting) { font.setHinting(hinting); }
void fontSetLinearMetrics(Font& font, bool linear) { font.setLinearMetrics(linear); }
void fontSetScaleX(Font& font, float scaleX) { font.setScaleX(scaleX); }
void fontSetSize(Font& font, float size) { font.setSize(size); }
void fontSetSkewX(Font& font, float skewX) { font.setSkewX(skewX); }
void fontSetEmbolden(Font& font, bool embolden) { font.setEmbolden(embolden); }
void fontSetSubpixel(Font& font, bool subpixel) { font.setSubpixel(subpixel); }
void fontSetTypeface(Font& font, Typeface* typeface) { font.setTypeface(typeface); }

}  // namespace

// Glyphs placed once with their font: pens from the origin, or one rotation-scale transform per
// glyph.
class TextBlob : public gfx::RefCounted {
 public:
  // The font is copied, so later changes to the script's Font do not alter a blob already made.
  // Whether xforms is empty decides how drawGlyphs places the glyphs; the makers below fill either
  // positions or xforms and leave the other empty.
  TextBlob(const Font& font, std::vector<std::uint16_t> glyphs, std::vector<gfx::Point> positions,
           std::vector<float> xforms)
      : font_(font), glyphs_(std::move(glyphs)), positions_(std::move(positions)), xforms_(std::move(xforms)) {}
  void draw(gfx::Canvas& canvas, float x, float y, const gfx::Paint& paint) {
    drawGlyphs(canvas, font_, glyphs_, positions_, xforms_, x, y, paint);
  }

  // Null for no glyphs, as CanvasKit makes no blob of nothing.
  static gfx::Ref<TextBlob> placed(Font& font, std::vector<std::uint16_t> glyphs) {
    if (glyphs.empty()) return nullptr;
    // The pens must be computed before the glyphs are moved into the blob on the next line.
    std::vector<gfx::Point> pens = font.penPositions(glyphs);
    return gfx::makeRef<TextBlob>(font, std::move(glyphs), std::move(pens), std::vector<float>{});
  }
  static gfx::Ref<TextBlob> transformed(Font& font, std::vector<std::uint16_t> glyphs, std::uint32_t xforms) {
    if (glyphs.empty()) return nullptr;
    // The transforms have to hold four floats per glyph, a length the caller does not pass and
    // which can't be checked here. They are copied, so the blob does not depend on that memory
    // afterwards.
    const float* t = memoryAt<const float>(xforms, "TextBlob: no transforms");
    return gfx::makeRef<TextBlob>(font, std::move(glyphs), std::vector<gfx::Point>{},
                                  std::vector<float>(t, t + 4 * glyphs.size()));
  }

 private:
  Font font_;
  std::vector<std::uint16_t> glyphs_;
  std::vector<gfx::Point> positions_;
  std::vector<float> xforms_;
};

namespace {

// Works byte by byte; in the default C locale only A to Z change, and the bytes of other UTF-8
// characters stay as they are. The cast is needed because std::tolower is undefined for negative
// char values.
std::string lowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// A null face is ignored, so fontMgrFromData can pass on the result of fromBytes unchecked. The
// style is read once here and stored, so matching makes no native calls.
void FontMgr::add(gfx::Ref<Typeface> face, std::string family) {
  if (!face) return;
  Typeface::Description style = face->describe();
  if (family.empty()) family = style.family;
  const std::string key = lowerCase(family);
  // Families are listed once regardless of case, in the spelling that came first: adding "Sans"
  // and then "sans" lists one family, "Sans", with two faces under it.
  if (std::none_of(families_.begin(), families_.end(), [&](const std::string& f) { return lowerCase(f) == key; }))
    families_.push_back(family);
  faces_.push_back({std::move(face), std::move(family), std::move(style)});
}

std::string FontMgr::familyName(std::int32_t index) const {
  return index >= 0 && std::size_t(index) < families_.size() ? families_[std::size_t(index)] : std::string();
}

// Scores each face of the family and keeps the lowest; there is no fallback to another family. For
// a request of weight 400, width 5, upright, an upright 700 of that width scores 300, an upright
// 400 of width 6 scores 1000, and an italic 400 of width 5 scores 200000. Italic against oblique
// costs 100000. The steps keep their rank while weights stay within 100 to 900 (at most 800 apart)
// and widths within 1 to 9 (at most 8000 points).
gfx::Ref<Typeface> FontMgr::match(const std::string& family, std::int32_t weight, std::int32_t width,
                                  std::int32_t slant) const {
  const std::string key = lowerCase(family);
  const Face* best = nullptr;
  long bestScore = 0;
  for (const Face& face : faces_) {
    if (lowerCase(face.family) != key) continue;
    // Lower is closer: a slant that differs outweighs any width, a width any weight.
    const long score = (face.style.slant == slant               ? 0
                        : (face.style.slant != 0 && slant != 0) ? 1
                                                                : 2) *
                           100000L +
                       std::labs(long(face.style.width) - width) * 1000L + std::labs(long(face.style.weight) - weight);
    // The strict comparison keeps the face added first on a tie: for weight 500, faces of 400 and
    // 600 both score 100.
    if (best == nullptr || score < bestScore) {
      best = &face;
      bestScore = score;
    }
  }
  return best ? best->typeface : nullptr;
}

namespace {

// FontMgr.
bind::Ref<FontMgr> fontMgrFromData(std::uint32_t datas, std::uint32_t sizes, std::int32_t count) {
  // Without fonts the result is null and neither array is read.
  if (count <= 0) return {};
  // The two arrays run in parallel, one address and one byte length per font, with count entries
  // each.
  const std::uint32_t* data = memoryAt<const std::uint32_t>(datas, "FontMgr._fromData: no font data");
  const std::uint32_t* length = memoryAt<const std::uint32_t>(sizes, "FontMgr._fromData: no sizes");
  auto manager = bind::makeRef<FontMgr>();
  for (std::int32_t i = 0; i < count; ++i) {
    // The manager takes over each font's bytes.
    const TakenMemory taken{data[i]};
    // Empty entries and bytes that are not a font are skipped without failing the rest; the guard
    // above still takes their memory.
    if (data[i] != 0 && length[i] != 0)
      manager->add(Typeface::fromBytes(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(data[i])), length[i]));
  }
  // The first face added always lists its family, so zero families means that no face could be
  // made. The script then gets null and not an empty manager.
  if (manager->countFamilies() == 0) return {};
  return manager;
}
std::int32_t fontMgrCountFamilies(FontMgr& manager) { return manager.countFamilies(); }
std::string fontMgrFamilyName(FontMgr& manager, std::int32_t index) { return manager.familyName(index); }
gfx::Ref<Typeface> fontMgrMatch(FontMgr& manager, std::string family, ScriptFontStyle style) {
  return manager.match(family, std::int32_t(style.weight), std::int32_t(style.width), std::int32_t(style.slant));
}
// The new face is only returned. It is not added to the manager, so countFamilies and match do not
// see it.
gfx::Ref<Typeface> fontMgrMakeTypeface(FontMgr&, std::uint32_t bytes, std::uint32_t length) {
  return makeTypefaceFromData(bytes, length);
}

gfx::Ref<TextBlob> blobFromText(std::uint32_t text, std::uint32_t length, Font& font) {
  return TextBlob::placed(font, glyphsOfText(font, text, length, "_MakeFromText: no text"));
}
gfx::Ref<TextBlob> blobFromGlyphs(std::uint32_t glyphs, std::uint32_t byteLength, Font& font) {
  // The length is in bytes and an id takes two, so 6 or 7 bytes both give three glyphs.
  return TextBlob::placed(font, glyphsAt(glyphs, byteLength / 2, "_MakeFromGlyphs: no glyphs"));
}
// One transform is needed per code point, not per byte: text of three code points in five bytes
// needs 12 floats.
gfx::Ref<TextBlob> blobFromRSXform(std::uint32_t text, std::uint32_t length, std::uint32_t xforms, Font& font) {
  return TextBlob::transformed(font, glyphsOfText(font, text, length, "_MakeFromRSXform: no text"), xforms);
}
gfx::Ref<TextBlob> blobFromRSXformGlyphs(std::uint32_t glyphs, std::uint32_t byteLength, std::uint32_t xforms,
                                         Font& font) {
  return TextBlob::transformed(font, glyphsAt(glyphs, byteLength / 2, "_MakeFromRSXformGlyphs: no glyphs"), xforms);
}

// Canvas.
void drawSimpleText(gfx::Canvas& c, std::uint32_t text, std::uint32_t length, float x, float y, Font& font,
                    const gfx::Paint& paint) {
  drawOnLiveCanvas(c, [&](gfx::Canvas& canvas) {
    const std::vector<std::uint16_t> glyphs = glyphsOfText(font, text, length, "_drawSimpleText: no text");
    // The empty braces are the transforms, which selects placing by pens.
    drawGlyphs(canvas, font, glyphs, font.penPositions(glyphs), {}, x, y, paint);
  });
}
void drawTextBlob(gfx::Canvas& c, TextBlob& blob, float x, float y, const gfx::Paint& paint) {
  drawOnLiveCanvas(c, [&](gfx::Canvas& canvas) { blob.draw(canvas, x, y, paint); });
}
void drawGlyphsAt(gfx::Canvas& c, std::int32_t count, std::uint32_t glyphs, std::uint32_t positions, float x, float y,
                  Font& font, const gfx::Paint& paint) {
  drawOnLiveCanvas(c, [&](gfx::Canvas& canvas) {
    if (count <= 0) return;
    const std::vector<std::uint16_t> ids = glyphsAt(glyphs, std::uint32_t(count), "_drawGlyphs: no glyphs");
    // Positions are x, y pairs relative to (x, y): with x = 10, a pair of (5, 0) puts that pen at
    // 15.
    const float* xy = memoryAt<const float>(positions, "_drawGlyphs: no positions");
    std::vector<gfx::Point> pens(ids.size());
    for (std::size_t i = 0; i < pens.size(); ++i) pens[i] = gfx::Point{xy[2 * i], xy[2 * i + 1]};
    drawGlyphs(canvas, font, ids, pens, {}, x, y, paint);
  });
}

}  // namespace

void registerTextBindings() {
  // As CanvasKit's script side has it: no aliased edging.
  bind::Enum<FontEdging>("FontEdging")
      .value("AntiAlias", FontEdging::kAntiAlias)
      .value("SubpixelAntiAlias", FontEdging::kSubpixelAntiAlias);
  bind::Enum<FontHinting>("FontHinting")
      .value("None", FontHinting::kNone)
      .value("Slight", FontHinting::kSlight)
      .value("Normal", FontHinting::kNormal)
      .value("Full", FontHinting::kFull);
  bind::Class<Typeface>("Typeface")
      .staticFunction<&defaultTypeface>("GetDefault")
      .staticFunction<&makeTypefaceFromData>("_MakeTypefaceFromData")
      .method<&typefaceFamilyName>("getFamilyName")
      .method<&typefaceGlyphIds>("_getGlyphIDs");
  // The constructors differ in their number of arguments: 0, 1, 2 or 4.
  bind::Class<Font>("Font")
      .constructor<>()
      .constructor<Typeface*>()
      .constructor<Typeface*, float>()
      .constructor<Typeface*, float, float, float>()
      .method<&fontGlyphWidthBounds>("_getGlyphWidthBounds")
      .method<&fontGlyphIds>("_getGlyphIDs")
      .method<&fontMetrics>("getMetrics")
      .method<&fontGlyphIntercepts>("_getGlyphIntercepts")
      .method<&fontScaleX>("getScaleX")
      .method<&fontSize>("getSize")
      .method<&fontSkewX>("getSkewX")
      .method<&fontIsEmbolden>("isEmbolden")
      .method<&fontTypeface>("getTypeface")
      .method<&fontSetEdging>("setEdging")
      .method<&fontSetEmbeddedBitmaps>("setEmbeddedBitmaps")
      .method<&fontSetHinting>("setHinting")
      .method<&fontSetLinearMetrics>("setLinearMetrics")
      .method<&fontSetScaleX>("setScaleX")
      .method<&fontSetSize>("setSize")
      .method<&fontSetSkewX>("setSkewX")
      .method<&fontSetEmbolden>("setEmbolden")
      .method<&fontSetSubpixel>("setSubpixel")
      .method<&fontSetTypeface>("setTypeface");
  bind::Class<FontMgr>("FontMgr")
      .staticFunction<&fontMgrFromData>("_fromData")
      .method<&fontMgrCountFamilies>("countFamilies")
      .method<&fontMgrFamilyName>("getFamilyName")
      .method<&fontMgrMatch>("matchFamilyStyle")
      .method<&fontMgrMakeTypeface>("_makeTypefaceFromData");
  // No constructor is registered: scripts get blobs from these functions, and each of them can
  // return null.
  bind::Class<TextBlob>("TextBlob")
      .staticFunction<&blobFromRSXform>("_MakeFromRSXform")
      .staticFunction<&blobFromRSXformGlyphs>("_MakeFromRSXformGlyphs")
      .staticFunction<&blobFromText>("_MakeFromText")
      .staticFunction<&blobFromGlyphs>("_MakeFromGlyphs");
  // Adds to the canvas class registered earlier, so this has to run after the registration of the
  // canvas itself.
  bind::Class<gfx::Canvas>::registered()
      .method<&drawGlyphsAt>("_drawGlyphs")
      .method<&drawSimpleText>("_drawSimpleText")
      .method<&drawTextBlob>("_drawTextBlob");
  bind::constant("_GlyphRunFlags_isWhiteSpace", 1);
}

}  // namespace tarvo::render::drawing
