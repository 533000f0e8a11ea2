// The paragraph list: script objects over the native paragraph engine. The builder keeps its
// calls in the byte form the engine replays (raster/text/paragraph_wire.h) and hands them over
// in one call at build; a paragraph fetches its metrics once per layout; drawing fetches the
// paragraph's draws as a picture and plays it on the module's canvas.
#include "module/paragraph_bindings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "glass/glass_morph_class.h"
#include "media/codec_imports.h"
#include "media/text_guard.h"
#include "module/module_leaves.h"
#include "module/module_text_leaves.h"
#include "module/render_module.h"
#include "module/paragraph_imports.h"
#include "raster/text/paragraph_wire.h"

namespace tarvo::render {
namespace {

namespace wire = text::wire;

// Scripts hand addresses over as 32-bit numbers. Nothing here tests for 0, so callers check an
// optional address before they read through it.
template <typename T>
const T* at(std::uint32_t address) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(address));
}

// The inverse of at. The cast keeps the low 32 bits, so the round trip holds only where pointers
// fit in 32 bits.
std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Reads four consecutive floats: red, green, blue, alpha. A colour therefore takes 16 bytes, the
// stride used for the shadow colour array.
text::Color colorAt(std::uint32_t address) {
  const float* c = at<float>(address);
  return {c[0], c[1], c[2], c[3]};
}

// A zero address gives an empty string; otherwise the bytes are copied up to the terminating NUL.
std::string cString(std::uint32_t address) { return address ? std::string(at<char>(address)) : std::string(); }

// An array of C strings, as scripts lay font family lists out.
std::vector<std::string> stringList(std::uint32_t address, std::uint32_t count) {
  std::vector<std::string> out;
  // A zero address gives an empty list, whatever the count says.
  if (address == 0) return out;
  const std::uint32_t* pointers = at<std::uint32_t>(address);
  // A null entry still adds an empty string, so positions in the list keep matching arrays that
  // run parallel to it, such as the font feature values.
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(cString(pointers[i]));
  return out;
}

// UTF-8 to UTF-16; each maximal ill-formed subpart becomes one U+FFFD.
std::u16string utf16From(const std::string& utf8) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      out += char16_t(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Continuation bytes, 0xC0 and 0xC1, and anything
    // above 0xF4 cannot start a sequence; they get 0 and are replaced one byte at a time.
    int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // E2 82 AC starts with 2, becomes 0x82, and ends as 0x20AC.
    std::uint32_t code = c & (0x7F >> length);
    int taken = 1;
    for (; taken < length && i + taken < n; ++taken) {
      const unsigned next = s[i + taken];
      unsigned low = 0x80, high = 0xBF;
      // The second byte has a narrower range after four leads. E0 and F0 would otherwise admit
      // overlong forms, ED the surrogates, and F4 values beyond U+10FFFF.
      if (taken == 1) {
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
      }
      // The byte that does not fit is left unread, so the outer loop examines it again as a
      // possible lead.
      if (next < low || next > high) break;
      code = code << 6 | (next & 0x3F);
    }
    // Moves past the accepted bytes, at least the lead. E2 82 41 thus yields one U+FFFD for the
    // first two bytes and then the letter A.
    i += taken;
    if (taken < length) {
      out += u'\uFFFD';
      continue;
    }
    if (code >= 0x10000) {
      // Code points beyond the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600, whose
      // upper bits give D83D and whose lower ten bits give DE00.
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

text::FontStyle fontStyleFrom(const ScriptFontStyle& s) {
  text::FontStyle out;
  out.weight = static_cast<int>(s.weight);
  out.width = static_cast<int>(s.width);
  // A slant above 2 is taken as 2, rather than refused the way checkedEnum refuses a value.
  out.slant = static_cast<text::FontSlant>(std::min<int>(static_cast<int>(s.slant), 2));
  return out;
}

// A script blur radius as the sigma the blur takes, converted as the reference does.
double sigmaOfRadius(float radius) { return radius > 0 ? radius * 0.57735 + 0.5 : 0; }

// Copies a script style into one the engine side owns: strings and lists are duplicated, so
// nothing in the result points back into script memory. A zero address or a -1 marks a member as
// not given, and the default of text::TextStyle then stays.
text::TextStyle textStyleFrom(const ScriptTextStyle& s) {
  text::TextStyle out;
  if (s.colorPtr) out.color = colorAt(s.colorPtr);
  if (s.foregroundColorPtr) {
    const text::Color c = colorAt(s.foregroundColorPtr);
    // A fully transparent foreground counts as none, so the text keeps its plain colour.
    // pushPaintStyle sets the foreground itself and bypasses this test.
    if (c.a > 0) {
      out.hasForeground = true;
      out.foreground = c;
    }
  }
  if (s.backgroundColorPtr) {
    const text::Color c = colorAt(s.backgroundColorPtr);
    // The same rule as for the foreground: alpha 0 means that no background is set.
    if (c.a > 0) {
      out.hasBackground = true;
      out.background = c;
    }
  }
  out.decoration = s.decoration;
  out.decorationThickness = s.decorationThickness;
  if (s.decorationColorPtr) out.decorationColor = colorAt(s.decorationColorPtr);
  // An unknown decoration style is moved to the nearest end of the range instead of raising an
  // error.
  out.decorationStyle = static_cast<text::DecorationStyle>(
      std::clamp(static_cast<int>(s.decorationStyle), 0, static_cast<int>(text::DecorationStyle::Wavy)));
  out.fontFamilies = stringList(s.fontFamiliesPtr, s.fontFamiliesLen);
  if (s.fontSize != -1) out.fontSize = s.fontSize;
  out.letterSpacing = s.letterSpacing;
  out.wordSpacing = s.wordSpacing;
  // The flag goes with the value, so a multiplier the script gave can be told from the default
  // even if both are the same number.
  if (s.heightMultiplier != -1) {
    out.heightMultiplier = s.heightMultiplier;
    out.heightOverride = true;
  }
  out.halfLeading = s.halfLeading;
  // The locale is copied by its length, so it needs no terminating NUL.
  if (s.localePtr && s.localeLen) out.locale.assign(at<char>(s.localePtr), s.localeLen);
  out.fontStyle = fontStyleFrom(s.fontStyle);
  // The shadow arrays run in parallel with shadowLen entries each, and any of them may be absent,
  // which leaves that member at its default. Shadow 2 takes its colour 32 bytes in, its offsets
  // from floats 4 and 5, and its radius from float 2.
  for (std::uint32_t i = 0; i < s.shadowLen; ++i) {
    text::Shadow shadow;
    if (s.shadowColorsPtr) shadow.color = colorAt(s.shadowColorsPtr + 16 * i);
    if (s.shadowOffsetsPtr) {
      shadow.offsetX = at<float>(s.shadowOffsetsPtr)[2 * i];
      shadow.offsetY = at<float>(s.shadowOffsetsPtr)[2 * i + 1];
    }
    // A radius of 10 becomes a sigma of 6.2735; zero or a negative radius gives 0, without the
    // added half.
    if (s.shadowBlurRadiiPtr) shadow.blurSigma = sigmaOfRadius(at<float>(s.shadowBlurRadiiPtr)[i]);
    out.shadows.push_back(shadow);
  }
  const std::vector<std::string> features = stringList(s.fontFeatureNamesPtr, s.fontFeatureLen);
  for (std::uint32_t i = 0; i < features.size(); ++i) {
    // A feature listed without a value array gets the value 1.
    out.fontFeatures.push_back({features[i], s.fontFeatureValuesPtr ? at<std::int32_t>(s.fontFeatureValuesPtr)[i] : 1});
  }
  // Without the axes array there is nothing to name, so the loop does not start even if a length
  // is given.
  for (std::uint32_t i = 0; s.fontVariationAxesPtr && i < s.fontVariationLen; ++i) {
    const std::uint32_t tag = at<std::uint32_t>(s.fontVariationAxesPtr)[i];
    // The tag packs four characters with the first in the highest byte: 0x77676874 gives "wght".
    // The array has no terminating NUL, hence the explicit length when the string is made.
    const char axis[4] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    out.fontVariations.push_back(
        {std::string(axis, 4), s.fontVariationValuesPtr ? at<float>(s.fontVariationValuesPtr)[i] : 0.0f});
  }
  return out;
}

// Follows the conventions of textStyleFrom: -1 leaves the default, and a given height multiplier
// also sets its override flag.
text::StrutStyle strutStyleFrom(const ScriptStrutStyle& s) {
  text::StrutStyle out;
  out.fontFamilies = stringList(s.fontFamiliesPtr, s.fontFamiliesLen);
  out.fontStyle = fontStyleFrom(s.fontStyle);
  if (s.fontSize != -1) out.fontSize = s.fontSize;
  if (s.heightMultiplier != -1) {
    out.heightMultiplier = s.heightMultiplier;
    out.heightOverride = true;
  }
  out.halfLeading = s.halfLeading;
  if (s.leading != -1) out.leading = s.leading;
  out.strutEnabled = s.strutEnabled;
  out.forceStrutHeight = s.forceStrutHeight;
  return out;
}

// Accepts the values 0 to last and hands them back unchanged. Anything else raises a script error
// with the name and number in it: a TextAlign of 6 gives "unknown TextAlign 6".
template <typename E>
E checkedEnum(E value, int last, const char* what) {
  const int v = static_cast<int>(value);
  if (v < 0 || v > last) {
    const std::string message = std::string("unknown ") + what + " " + std::to_string(v);
    tarvo_bind_throw_error(1, message.c_str());
  }
  return value;
}

// Builds the engine's paragraph style from the script's, nested text and strut styles included.
// The three enumerations are checked rather than clamped, so a bad one raises an error instead of
// laying text out differently.
text::ParagraphStyle paragraphStyleFrom(const ScriptParagraphStyle& s) {
  text::ParagraphStyle out;
  out.textStyle = textStyleFrom(s.textStyle);
  out.strutStyle = strutStyleFrom(s.strutStyle);
  // Scripts state these two as things to disable, the engine as things to enable, so both are
  // inverted.
  out.hintingEnabled = !s.disableHinting;
  out.subpixelEnabled = !s.disableSubpixel;
  out.coreTextGlyphs = s.coreTextGlyphs;
  out.coreTextHorizontalPhases = static_cast<std::uint8_t>(s.coreTextHorizontalPhases);
  // NaN is replaced by 0 for both scales, which keeps it out of the engine's arithmetic.
  out.localBaselineScale = std::isnan(s.localBaselineScale) ? 0 : s.localBaselineScale;
  out.advanceRoundingScale = std::isnan(s.advanceRoundingScale) ? 0 : s.advanceRoundingScale;
  out.deferOverlongWords = s.deferOverlongWords;
  // The script's ellipsis is UTF-8 with a length; the engine's is UTF-16. A missing or empty one
  // leaves the default.
  if (s.ellipsisPtr && s.ellipsisLen) out.ellipsis = utf16From(std::string(at<char>(s.ellipsisPtr), s.ellipsisLen));
  if (s.heightMultiplier != -1) out.heightMultiplier = s.heightMultiplier;
  // Zero means the script set no limit, so the default stays.
  if (s.maxLines != 0) out.maxLines = s.maxLines;
  out.replaceTabCharacters = s.replaceTabCharacters;
  out.textAlign = static_cast<text::TextAlign>(checkedEnum(s.textAlign, 5, "TextAlign"));
  out.textDirection = static_cast<text::TextDirection>(checkedEnum(s.textDirection, 1, "TextDirection"));
  out.textHeightBehavior =
      static_cast<text::TextHeightBehavior>(checkedEnum(s.textHeightBehavior, 3, "TextHeightBehavior"));
  out.applyRoundingHack = s.applyRoundingHack;
  return out;
}

// Copies a waiting native result into module memory.
std::vector<std::uint8_t> take(std::uint32_t handle, std::uint32_t length) {
  // The buffer starts zero-filled and stays so if the handle is 0. The length has to be the one
  // the engine reported with that handle.
  std::vector<std::uint8_t> bytes(length);
  if (handle != 0) gfx_codec_take(handle, addressOf(bytes.data()), length);
  return bytes;
}

// The index counts items of the type read, not bytes: index 13 of doubles covers bytes 104 to 111.
// memcpy makes any alignment acceptable. There is no range check, so the caller must know that the
// item lies within the bytes.
template <typename T>
T read(const std::vector<std::uint8_t>& bytes, size_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

// The addresses of the Paragraph objects that exist now. The constructor adds to it and the
// destructor removes, which lets liveParagraph tell whether a number held elsewhere still names an
// object.
std::unordered_set<const Paragraph*>& liveParagraphs() {
  static std::unordered_set<const Paragraph*> live;
  return live;
}

bind::ValueBlock& boxesInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes) {
  // Five numbers a box: left, top, right, bottom, direction.
  const size_t floats = bytes.size() / 4;
  // The array is flat: two boxes arrive as 40 bytes and leave as ten numbers, for the receiver to
  // cut into groups of five.
  block.array(std::uint32_t(floats));
  for (size_t i = 0; i < floats; ++i) block.number(read<float>(bytes, i));
  return block;
}

void lineMetricsInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes, size_t line) {
  // These names label the engine's values by position. The order here has to follow the order in
  // the record.
  static constexpr const char* kKeys[] = {"startIndex", "endIndex", "endExcludingWhitespaces", "endIncludingNewline",
                                          "isHardBreak", "ascent", "descent", "height", "width", "left",
                                          "baseline", "lineNumber"};
  block.object(12);
  for (size_t k = 0; k < 12; ++k) {
    const double v = read<double>(bytes, line * 12 + k);
    block.key(kKeys[k]);
    // isHardBreak travels as a double like its neighbours and is turned back into a boolean here.
    if (k == 4) {
      block.boolean(v != 0);
    } else {
      block.number(v);
    }
  }
}

// The paragraphs text leaves name, drawn and measured through the engine.
class ModuleParagraphs final : public scene::TextParagraphs {
 public:
  // The paragraph is named by its address, which a text leaf may hold longer than the object
  // lives; a paragraph that is gone draws nothing. A raster scale that is zero, negative or NaN is
  // replaced by 1.
  void paint(gfx::Canvas& canvas, std::uint32_t paragraph, double x, double y, double rasterScale) override {
    if (Paragraph* p = liveParagraph(paragraph)) p->draw(canvas, x, y, rasterScale > 0 ? rasterScale : 1);
  }
  // A paragraph that no longer exists has an empty rectangle.
  gfx::Rect visualBounds(std::uint32_t paragraph) override {
    Paragraph* p = liveParagraph(paragraph);
    return p != nullptr ? p->visualBounds() : gfx::Rect{};
  }
  // No value comes back both for a paragraph that is gone and for one whose ink query returns no
  // complete rectangle.
  std::optional<gfx::Rect> glyphInk(std::uint32_t paragraph) override {
    Paragraph* p = liveParagraph(paragraph);
    return p != nullptr ? p->glyphInk() : std::nullopt;
  }
};

// Query kinds of gfx_paragraph_query.
enum : std::uint32_t {
  // The numbers themselves go to the engine, from 0 for kMetrics to 12 for kRuns, so inserting or
  // reordering a name changes what the engine is asked.
  kMetrics = 0, kLineMetrics, kRectsForRange, kRectsForPlaceholders, kPositionAt, kWordBoundary, kLineNumberAt,
  kGlyphInfoAt, kClosestGlyphInfo, kUnresolved, kVisualBounds, kGlyphInk, kRuns
};

// The laid-out runs as the engine hands them over (kRuns), read in order.
struct RunReader {
  // A reference, not a copy: the bytes must outlive the reader.
  const std::vector<std::uint8_t>& bytes;
  size_t at = 0;
  template <typename T>
  T next() {
    T value{};
    // A read past the end yields zero but still moves the position. The loops in laidLines test
    // that position, so data that is cut short ends them.
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  std::uint32_t u32() { return next<std::uint32_t>(); }
  float f32() { return next<float>(); }
};

// One glyph: its place relative to the run's origin, the edges of its box, and the UTF-8 offset in
// the text where it starts. The members stand in the order the bytes arrive, since laidLines fills
// them by position.
struct RunGlyph {
  std::uint32_t id;
  float x, y, left, top, right, bottom;
  std::uint32_t utf8Start;
};

// A run of glyphs in one font. The typeface is a native handle, 0 for none; origin plus advance
// gives the point where the run ends. The order of the members matters here as in RunGlyph.
struct LaidRun {
  float size;
  std::uint32_t flags, fakeBold, fakeItalic, typeface;
  float originX, originY, advanceX, advanceY;
  std::vector<RunGlyph> glyphs;
};

// A line that holds runs. Its number is its index among all lines of the paragraph, so numbers can
// skip over lines without runs. utf8End closes the offsets of the line's last run.
struct LaidLine {
  std::uint32_t number, textStart, textEnd, utf8End;
  float top, bottom, baseline;
  std::vector<LaidRun> runs;
};

// The lines that hold runs, and the paragraph's line count.
std::vector<LaidLine> laidLines(const std::vector<std::uint8_t>& bytes, std::uint32_t* lineCount) {
  RunReader in{bytes};
  *lineCount = in.u32();
  // This counts the line records that follow, which can be fewer than the paragraph's lines stored
  // just above.
  const std::uint32_t count = in.u32();
  std::vector<LaidLine> lines;
  // The second condition stops at the end of the data, so a count larger than the bytes can fill
  // does not keep the loop running.
  for (std::uint32_t l = 0; l < count && in.at < bytes.size(); ++l) {
    // Braced initialisation evaluates its items from left to right, which these successive reads
    // rely on. The same reads as ordinary function arguments would have no fixed order.
    LaidLine line{in.u32(), in.u32(), in.u32(), in.u32(), in.f32(), in.f32(), in.f32(), {}};
    const std::uint32_t runs = in.u32();
    for (std::uint32_t r = 0; r < runs && in.at < bytes.size(); ++r) {
      LaidRun run{in.f32(), in.u32(), in.u32(), in.u32(), in.u32(), in.f32(), in.f32(), in.f32(), in.f32(), {}};
      const std::uint32_t glyphs = in.u32();
      for (std::uint32_t g = 0; g < glyphs && in.at < bytes.size(); ++g) {
        // The eight reads fill a RunGlyph in member order, again through braces.
        run.glyphs.push_back({in.u32(), in.f32(), in.f32(), in.f32(), in.f32(), in.f32(), in.f32(), in.u32()});
      }
      line.runs.push_back(std::move(run));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The script typefaces of one answer's runs: one per native handle, which it releases once the
// last script object holding it is deleted.
class RunTypefaces {
 public:
  // Goes through all runs once and makes one script typeface for each different nonzero handle, so
  // runs set in the same face share an object.
  explicit RunTypefaces(const std::vector<LaidLine>& lines) {
    for (const LaidLine& line : lines)
      for (const LaidRun& run : line.runs)
        if (run.typeface != 0 && !faces_.count(run.typeface))
          faces_[run.typeface] = gfx::makeRef<drawing::Typeface>(run.typeface);
  }
  // A new reference for a script object.
  drawing::Typeface* share(std::uint32_t handle) const {
    // Copying the Ref adds a reference and release() passes it to the caller, who must drop it or
    // give it to a script object. Handle 0 and unknown handles give null.
    auto it = faces_.find(handle);
    return it == faces_.end() ? nullptr : gfx::Ref<drawing::Typeface>(it->second).release();
  }

 private:
  // The map's own references end with this object, so a face that was handed to no script object
  // goes away with it.
  std::map<std::uint32_t, gfx::Ref<drawing::Typeface>> faces_;
};

// The run's font: its face at its size, a synthetic bold as embolden and a synthetic italic as
// the library's quarter skew.
void fontInto(bind::ValueBlock& block, const LaidRun& run, const RunTypefaces& faces) {
  drawing::Typeface* face = faces.share(run.typeface);
  if (face == nullptr) {
    // The key has already been written, so a run without a face still needs a value after it.
    block.undefined();
    return;
  }
  auto font = std::make_unique<drawing::Font>(face, run.size, 1.0f, run.fakeItalic ? -0.25f : 0.0f);
  face->unref();  // the font holds its own reference
  font->setEmbolden(run.fakeBold != 0);
  // Ownership of the font passes to the script object that the block creates.
  block.instance(font.release());
}

// One run as the run visitor hands it over: the keys in this order.
void visitRunInto(bind::ValueBlock& block, const LaidRun& run, const RunTypefaces& faces) {
  // Writes the run as an object of eight members. The counts given to object and array are stated
  // ahead of the contents, so a new key needs the count raised with it.
  const auto n = std::uint32_t(run.glyphs.size());
  block.object(8).key("font");
  fontInto(block, run, faces);
  block.key("origin").object(2).key("x").number(run.originX).key("y").number(run.originY);
  block.key("advance").object(2).key("width").number(run.advanceX).key("height").number(run.advanceY);
  block.key("glyphs").array(n);
  // Scripts receive glyph ids as 16-bit numbers: the low half of the engine's 32-bit value.
  for (const RunGlyph& g : run.glyphs) block.number(g.id & 0xFFFF);
  block.key("positions").array(n);
  for (const RunGlyph& g : run.glyphs) block.object(2).key("x").number(g.x).key("y").number(g.y);
  block.key("bounds").array(n);
  for (const RunGlyph& g : run.glyphs) {
    // The engine sends edges and the visitor gets a corner with a size: left 2 and right 12.5
    // become x 2 and width 10.5. The subtraction is done in double.
    block.object(4).key("x").number(g.left).key("y").number(g.top);
    block.key("width").number(double(g.right) - g.left).key("height").number(double(g.bottom) - g.top);
  }
  block.key("utf8Starts").array(n);
  for (const RunGlyph& g : run.glyphs) block.number(g.utf8Start);
  block.key("flags").number(run.flags);
}

// Decodes nine 4-byte words: four floats for the bounds, one word that is not read here, then the
// start, end, direction and ellipsis flag at indexes 5 to 8. An answer shorter than those 36 bytes
// means no glyph and becomes undefined.
bind::Value glyphInfoValue(const std::vector<std::uint8_t>& bytes) {
  bind::ValueBlock block;
  if (bytes.size() < 36) return block.undefined().take();
  block.object(4).key("graphemeLayoutBounds").array(4);
  for (size_t i = 0; i < 4; ++i) block.number(read<float>(bytes, i));
  block.key("graphemeClusterTextRange").object(2).key("start").number(read<std::uint32_t>(bytes, 5));
  block.key("end").number(read<std::uint32_t>(bytes, 6));
  block.key("dir").number(read<std::uint32_t>(bytes, 7));
  block.key("isEllipsis").boolean(read<std::uint32_t>(bytes, 8) != 0);
  return block.take();
}

}  // namespace

// Font providers and collections.

TypefaceFontProvider::TypefaceFontProvider() : handle_(gfx_fonts_create(0)) { gfx_fonts_fallback(handle_, 1); }
// Font sets are released through the same engine call as paragraphs.
TypefaceFontProvider::~TypefaceFontProvider() { gfx_paragraph_release(handle_); }
bind::Ref<TypefaceFontProvider> TypefaceFontProvider::make() {
  // release() gives up the unique pointer's ownership, so the Ref takes the new object over.
  return bind::Ref<TypefaceFontProvider>::adopt(std::make_unique<TypefaceFontProvider>().release());
}

void TypefaceFontProvider::registerFont(std::uint32_t bytes, std::uint32_t length, std::uint32_t familyName) {
  // Bytes that are not a font register nothing, as the library's provider ignores them.
  const std::string family = cString(familyName);
  // The engine registers the face first, and its refusal returns before add, so the native set and
  // the list on the script side hold the same faces.
  if (gfx_fonts_register(handle_, bytes, length, addressOf(family.data()), std::uint32_t(family.size())) == 0) {
    std::fprintf(stderr, "[render] font data for \"%s\" is not a font; nothing registered\n", family.c_str());
    return;
  }
  add(drawing::Typeface::fromBytes(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(bytes)), length), family);
}

// Registers a face that is already loaded, in the engine and in the list as registerFont does. The
// list takes a reference of its own, so the caller keeps the one it had.
void TypefaceFontProvider::registerTypeface(drawing::Typeface& face, const std::string& family) {
  gfx_fonts_register_face(handle_, face.handle(), addressOf(family.data()), std::uint32_t(family.size()));
  add(gfx::Ref<drawing::Typeface>::retain(&face), family);
}

FontCollection::~FontCollection() {
  // The system font set belongs to the collection and exists only if nativeFonts had to create it.
  // A provider's handle is released by the provider.
  if (systemFonts_) gfx_paragraph_release(systemFonts_);
}
bind::Ref<FontCollection> FontCollection::make() {
  return bind::Ref<FontCollection>::adopt(std::make_unique<FontCollection>().release());
}
// The provider is looked up when a paragraph is built, so a change here also reaches builders that
// already use this collection and have yet to build.
void FontCollection::setDefaultFontManager(TypefaceFontProvider* provider) {
  provider_ = bind::Ref<TypefaceFontProvider>::share(provider);
}

// Picks the font set for a build: the provider's if there is one, otherwise the system's.
std::uint32_t FontCollection::nativeFonts() {
  std::uint32_t fonts = provider_.get() != nullptr ? provider_->handle() : systemFonts_;
  // The system set is created on first need and kept for later builds.
  if (fonts == 0) fonts = systemFonts_ = gfx_fonts_create(1);
  // The setting is written at every call because collections with the same provider share one
  // native handle, and each may want a different fallback.
  gfx_fonts_fallback(fonts, fallback_ ? 1 : 0);
  return fonts;
}

// Paragraphs.

Paragraph::Paragraph(std::uint32_t handle, std::u16string text) : handle_(handle), text_(std::move(text)) {
  // From here on liveParagraph recognises this address.
  liveParagraphs().insert(this);
}

Paragraph::~Paragraph() {
  // The address leaves the set before the native paragraph is released, so no lookup finds an
  // object whose handle is gone.
  liveParagraphs().erase(this);
  gfx_paragraph_release(handle_);
}

// One entry for all questions to the engine. The two doubles and two integers mean something
// different for each kind, and unused ones are passed as 0. The engine writes the length of its
// answer through the address, and take then collects the bytes.
std::vector<std::uint8_t> Paragraph::query(std::uint32_t kind, double x, double y, std::uint32_t i, std::uint32_t j) {
  std::uint32_t length = 0;
  const std::uint32_t result = gfx_paragraph_query(handle_, kind, x, y, i, j, addressOf(&length));
  return take(result, length);
}

void Paragraph::layout(double width) {
  gfx_paragraph_layout(handle_, width);
  // The cached metrics belong to the previous width. Clearing them makes the next metric call
  // fetch new ones.
  metrics_.clear();
}

// The first call after a layout fetches all metrics together and later calls read the cached list.
// An index beyond what the engine sent gives 0.
double Paragraph::metric(int index) {
  if (metrics_.empty()) {
    const std::vector<std::uint8_t> bytes = query(kMetrics);
    for (size_t i = 0; i < bytes.size() / 8; ++i) metrics_.push_back(read<double>(bytes, i));
  }
  return size_t(index) < metrics_.size() ? metrics_[size_t(index)] : 0;
}

// The text index travels in the first integer argument; this question has no use for coordinates.
std::int32_t Paragraph::getLineNumberAt(std::uint32_t index) {
  return read<std::int32_t>(query(kLineNumberAt, 0, 0, index), 0);
}

bind::Value Paragraph::getLineMetrics() {
  const std::vector<std::uint8_t> bytes = query(kLineMetrics);
  // A record is twelve doubles, 96 bytes; 288 bytes are three lines.
  const size_t lines = bytes.size() / (12 * 8);
  bind::ValueBlock block;
  block.array(std::uint32_t(lines));
  for (size_t line = 0; line < lines; ++line) lineMetricsInto(block, bytes, line);
  return block.take();
}

// Fetches the records of all lines and picks one, so a loop over many lines is cheaper through
// getLineMetrics.
bind::Value Paragraph::getLineMetricsAt(std::int32_t line) {
  const std::vector<std::uint8_t> bytes = query(kLineMetrics);
  bind::ValueBlock block;
  // Negative numbers and lines past the last give undefined rather than an error.
  if (line < 0 || size_t(line) >= bytes.size() / (12 * 8)) return block.undefined().take();
  lineMetricsInto(block, bytes, size_t(line));
  return block.take();
}

bind::Value Paragraph::getRectsForRange(std::uint32_t start, std::uint32_t end, ScriptRectHeightStyle heightStyle,
                                        ScriptRectWidthStyle widthStyle) {
  // Both styles are checked before the engine is asked, as they are sent on as bare numbers.
  checkedEnum(heightStyle, 5, "RectHeightStyle");
  checkedEnum(widthStyle, 1, "RectWidthStyle");
  bind::ValueBlock block;
  // The styles ride in the two double arguments and the text range in the two integers.
  return boxesInto(block, query(kRectsForRange, double(heightStyle), double(widthStyle), start, end)).take();
}

bind::Value Paragraph::getRectsForPlaceholders() {
  bind::ValueBlock block;
  return boxesInto(block, query(kRectsForPlaceholders)).take();
}

ScriptPositionWithAffinity Paragraph::getGlyphPositionAtCoordinate(double x, double y) {
  const std::vector<std::uint8_t> bytes = query(kPositionAt, x, y);
  // The answer is two 32-bit integers: the position, then the affinity.
  return {read<std::int32_t>(bytes, 0), static_cast<ScriptAffinity>(read<std::int32_t>(bytes, 1))};
}

ScriptURange Paragraph::getWordBoundary(std::uint32_t offset) {
  const std::vector<std::uint8_t> bytes = query(kWordBoundary, 0, 0, offset);
  // The word's start and end, in that order.
  return {read<std::uint32_t>(bytes, 0), read<std::uint32_t>(bytes, 1)};
}

bind::Value Paragraph::getGlyphInfoAt(std::uint32_t index) { return glyphInfoValue(query(kGlyphInfoAt, 0, 0, index)); }

bind::Value Paragraph::getClosestGlyphInfoAtCoordinate(double x, double y) {
  return glyphInfoValue(query(kClosestGlyphInfo, x, y));
}

// Returns the laid-out lines as plain script data with absolute positions. visit gives the same
// runs one by one, with positions relative to each run.
bind::Value Paragraph::getShapedLines() {
  std::uint32_t lineCount = 0;
  const std::vector<LaidLine> lines = laidLines(query(kRuns), &lineCount);
  // One set of faces serves the whole answer, so runs in the same face refer to one script
  // typeface, even across lines.
  const RunTypefaces faces(lines);
  bind::ValueBlock block;
  block.array(std::uint32_t(lines.size()));
  for (const LaidLine& line : lines) {
    block.object(5).key("textRange").object(2).key("first").number(line.textStart).key("last").number(line.textEnd);
    block.key("top").number(line.top).key("bottom").number(line.bottom).key("baseline").number(line.baseline);
    block.key("runs").array(std::uint32_t(line.runs.size()));
    for (size_t r = 0; r < line.runs.size(); ++r) {
      const LaidRun& run = line.runs[r];
      const auto n = std::uint32_t(run.glyphs.size());
      block.object(8).key("typeface");
      // share returns a reference of its own for each run, and the block takes it over.
      if (drawing::Typeface* face = faces.share(run.typeface)) {
        block.instance(face);
      } else {
        block.undefined();
      }
      block.key("size").number(run.size);
      block.key("fakeBold").boolean(run.fakeBold != 0).key("fakeItalic").boolean(run.fakeItalic != 0);
      block.key("glyphs").array(n);
      for (const RunGlyph& g : run.glyphs) block.number(g.id & 0xFFFF);
      // Positions in paragraph coordinates, and where the run ends; offsets the same way, the
      // run's end being where the next run starts (the line's end for the last).
      block.key("positions").array(2 * n + 2);
      // Glyph places are relative to the run: an origin of (10, 20) and a glyph at (5, 0) give 15
      // and 20. With the closing point, three glyphs make eight numbers.
      for (const RunGlyph& g : run.glyphs) block.number(run.originX + g.x).number(run.originY + g.y);
      block.number(run.originX + run.advanceX).number(run.originY);
      block.key("offsets").array(n + 1);
      for (const RunGlyph& g : run.glyphs) block.number(g.utf8Start);
      // A following run without glyphs has no start to borrow, so the line's end serves in that
      // case too.
      const bool last = r + 1 == line.runs.size() || line.runs[r + 1].glyphs.empty();
      block.number(last ? line.utf8End : line.runs[r + 1].glyphs.front().utf8Start);
      block.key("flags").number(run.flags);
    }
  }
  return block.take();
}

// Calls back once for each run with the line number and the run, then once more at the end of each
// line. All runs are decoded before the first call, so the data being walked does not change if
// the callback lays the paragraph out again.
void Paragraph::visit(bind::Value callback) {
  std::uint32_t lineCount = 0;
  const std::vector<LaidLine> lines = laidLines(query(kRuns), &lineCount);
  const RunTypefaces faces(lines);
  size_t next = 0;
  for (std::uint32_t line = 0; line < lineCount; ++line) {
    if (next < lines.size() && lines[next].number == line) {
      for (const LaidRun& run : lines[next].runs) {
        // Each call gets a block of its own, since take hands the finished value away.
        bind::ValueBlock arguments;
        arguments.array(2).number(line);
        visitRunInto(arguments, run, faces);
        bind::call(callback, arguments.take());
      }
      ++next;
    }
    // The line's end: the run is null.
    bind::ValueBlock arguments;
    bind::call(callback, arguments.array(2).number(line).undefined().take());
  }
}

bind::Value Paragraph::unresolvedCodepoints() {
  const std::vector<std::uint8_t> bytes = query(kUnresolved);
  bind::ValueBlock block;
  // The answer is a bare list of 32-bit code points; its length alone gives the count.
  block.array(std::uint32_t(bytes.size() / 4));
  for (size_t i = 0; i < bytes.size() / 4; ++i) block.number(read<std::uint32_t>(bytes, i));
  return block.take();
}

// Four floats in the order left, top, right, bottom, the order makeLTRB takes.
gfx::Rect Paragraph::visualBounds() {
  const std::vector<std::uint8_t> bytes = query(kVisualBounds);
  return gfx::Rect::makeLTRB(read<float>(bytes, 0), read<float>(bytes, 1), read<float>(bytes, 2),
                             read<float>(bytes, 3));
}

std::optional<gfx::Rect> Paragraph::glyphInk() {
  const std::vector<std::uint8_t> bytes = query(kGlyphInk);
  // Fewer than four floats means that there is no ink rectangle, which differs from an empty one.
  if (bytes.size() < 16) return std::nullopt;
  return gfx::Rect::makeLTRB(read<float>(bytes, 0), read<float>(bytes, 1), read<float>(bytes, 2),
                             read<float>(bytes, 3));
}

// The engine records the paragraph at the given place and scale as a serialized picture, which is
// read back and played under the canvas's current transform.
void Paragraph::draw(gfx::Canvas& canvas, double x, double y, double pixelScale) {
  std::uint32_t length = 0;
  const std::uint32_t result = gfx_paragraph_picture(handle_, x, y, pixelScale, addressOf(&length));
  // A zero handle means there is nothing to draw.
  if (result == 0) return;
  const std::vector<std::uint8_t> bytes = take(result, length);
  std::string error;
  gfx::Ref<gfx::Picture> picture = gfx::Picture::deserialize(bytes.data(), bytes.size(), &error);
  // A picture that cannot be read is reported on stderr and skipped, so the rest of the canvas is
  // still drawn.
  if (!picture) {
    std::fprintf(stderr, "[render] a paragraph's drawing does not read back: %s\n", error.c_str());
    return;
  }
  canvas.drawPicture(picture.get());
}

void visitParagraphRuns(Paragraph* paragraph, bind::Value callback) {
  // Checked first, as the next line goes through the pointer.
  if (paragraph == nullptr) tarvo_bind_throw_error(1, "the run visitor needs a paragraph");
  paragraph->visit(std::move(callback));
}

// Turns a number held by a text leaf back into an object. The address is looked up in the live set
// without being followed, so the number may belong to a paragraph that was deleted.
Paragraph* liveParagraph(std::uint32_t address) {
  auto* p = reinterpret_cast<Paragraph*>(static_cast<std::uintptr_t>(address));
  return liveParagraphs().count(p) != 0 ? p : nullptr;
}

// The builder.

// The text data guard: text that needs a break dictionary not yet registered stays out of
// layout, so it is never broken into lines without it.
static bool mayLayOut(const char* utf8, size_t length) {
  // The guard takes a 32-bit length, so longer text is refused before the cast could change its
  // size. A result of 0 lets the text through.
  return length <= size_t(INT32_MAX) &&
         media::textLayoutRequire(reinterpret_cast<const std::uint8_t*>(utf8), std::int32_t(length)) == 0;
}

// The style is converted at once into copies the builder owns, so build does not depend on script
// memory that may have been reused by then.
ParagraphBuilder::ParagraphBuilder(const ScriptParagraphStyle& style, bind::Ref<FontCollection> fonts)
    : style_(paragraphStyleFrom(style)), fonts_(std::move(fonts)) {}

ParagraphBuilder* ParagraphBuilder::make(ScriptParagraphStyle style, TypefaceFontProvider* provider) {
  return makeFromFontProvider(std::move(style), provider);
}

// The ellipsis is laid out like other text and needs the same check. A style without one passes.
bool ParagraphBuilder::ellipsisMayLayOut(const ScriptParagraphStyle& style) {
  return style.ellipsisPtr == 0 || mayLayOut(at<char>(style.ellipsisPtr), style.ellipsisLen);
}

ParagraphBuilder* ParagraphBuilder::makeFromFontProvider(ScriptParagraphStyle style, TypefaceFontProvider* provider) {
  // A null result tells the caller that the ellipsis was held back. It comes before any font
  // object is made.
  if (!ellipsisMayLayOut(style)) return nullptr;
  // Each builder made this way gets a private collection with fallback on, around the provider it
  // was given.
  bind::Ref<FontCollection> fonts = FontCollection::make();
  fonts->setDefaultFontManager(provider);
  fonts->enableFontFallback();
  // The raw pointer carries ownership to the caller.
  return std::make_unique<ParagraphBuilder>(style, std::move(fonts)).release();
}

ParagraphBuilder* ParagraphBuilder::makeFromFontCollection(ScriptParagraphStyle style, FontCollection* collection) {
  if (collection == nullptr) tarvo_bind_throw_error(1, "ParagraphBuilder: a font collection is required");
  if (!ellipsisMayLayOut(style)) return nullptr;
  // The collection is shared as it stands, with its own provider and fallback setting.
  return std::make_unique<ParagraphBuilder>(style, bind::Ref<FontCollection>::share(collection)).release();
}

void ParagraphBuilder::addText(std::string utf8) {
  // Text that is held back leaves both the recorded calls and the collected text as they were, so
  // the two still agree.
  if (!mayLayOut(utf8.data(), utf8.size())) return;
  std::u16string units = utf16From(utf8);
  // Empty text records no call.
  if (units.empty()) return;
  wire::Writer out;
  out.put(std::uint8_t(wire::kAddText));
  out.putUnits(units);
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
  // This copy runs parallel to the recorded calls. clientBreaks measures offsets against it, and
  // the finished paragraph receives it.
  text_ += units;
}

// The style is written out in full right away, so the script may change or free its own
// afterwards.
void ParagraphBuilder::pushStyle(ScriptTextStyle style) {
  wire::Writer out;
  out.put(std::uint8_t(wire::kPushStyle));
  wire::putTextStyle(out, textStyleFrom(style));
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
}

void ParagraphBuilder::pushPaintStyle(ScriptTextStyle style, gfx::Paint* foreground, gfx::Paint* background) {
  // The paints replace the style's colours, whatever their alpha; the engine draws text with
  // a paint's colour.
  text::TextStyle native = textStyleFrom(style);
  // Takes nothing but the colour from a paint.
  auto colorOf = [](const gfx::Paint& paint) {
    const gfx::Color4f c = paint.color4f();
    return text::Color{c.r, c.g, c.b, c.a};
  };
  if (foreground != nullptr) {
    native.hasForeground = true;
    native.foreground = colorOf(*foreground);
  }
  if (background != nullptr) {
    native.hasBackground = true;
    native.background = colorOf(*background);
  }
  wire::Writer out;
  out.put(std::uint8_t(wire::kPushStyle));
  wire::putTextStyle(out, native);
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
}

// A pop is its tag alone, with nothing after it.
void ParagraphBuilder::pop() { calls_.push_back(wire::kPop); }

void ParagraphBuilder::addPlaceholder(float width, float height, ScriptPlaceholderAlignment alignment,
                                      ScriptTextBaseline baseline, float offset) {
  text::PlaceholderStyle placeholder;
  placeholder.width = width;
  placeholder.height = height;
  // The two checks come before anything is recorded, so a refused alignment or baseline leaves no
  // half-added placeholder.
  placeholder.alignment = static_cast<text::PlaceholderAlignment>(checkedEnum(alignment, 5, "PlaceholderAlignment"));
  placeholder.baseline = static_cast<text::TextBaseline>(checkedEnum(baseline, 1, "TextBaseline"));
  placeholder.baselineOffset = offset;
  wire::Writer out;
  out.put(std::uint8_t(wire::kAddPlaceholder));
  wire::putPlaceholder(out, placeholder);
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
  // A placeholder takes one place in the text, U+FFFC. It counts as one UTF-16 unit or three UTF-8
  // bytes when the script's break offsets are converted.
  text_ += char16_t(0xFFFC);
}

// Drops the calls, the text and the script's breaks. The paragraph style and the fonts stay, so
// the builder can start on another paragraph.
void ParagraphBuilder::reset() {
  calls_.clear();
  text_.clear();
  words_.reset();
  graphemes_.reset();
  lineBreaks_.reset();
}

// Copies the numbers out of script memory; a zero address or count gives an empty list.
static std::vector<std::uint32_t> u32List(std::uint32_t address, std::uint32_t count) {
  if (address == 0 || count == 0) return {};
  const std::uint32_t* p = at<std::uint32_t>(address);
  return std::vector<std::uint32_t>(p, p + count);
}

void ParagraphBuilder::setWords(std::uint32_t words, std::uint32_t count, bool utf8) {
  // Replaces any earlier list. An empty list still counts as given, which clientBreaks passes on
  // through hasWords. The flag records whether offsets count UTF-8 bytes or UTF-16 units; they are
  // converted at build, when the text is complete.
  words_.emplace(u32List(words, count), utf8);
}

void ParagraphBuilder::setGraphemes(std::uint32_t breaks, std::uint32_t count, bool utf8) {
  graphemes_.emplace(u32List(breaks, count), utf8);
}

void ParagraphBuilder::setLineBreaks(std::uint32_t breaks, std::uint32_t count, bool utf8) {
  if (count % 2 != 0) tarvo_bind_throw_error(1, "line breaks come in (position, type) pairs");
  std::vector<std::uint32_t> list = u32List(breaks, count);
  // Types sit at the odd places and must be 0 or 100, 100 being the hard break. The list 5, 0, 9,
  // 100 means a soft break at 5 and a hard one at 9.
  for (size_t i = 1; i < list.size(); i += 2) {
    if (list[i] != 0 && list[i] != 100) {
      tarvo_bind_throw_error(1, ("unknown LineBreakType " + std::to_string(list[i])).c_str());
    }
  }
  lineBreaks_.emplace(std::move(list), utf8);
}

// Converts the script's lists to UTF-16 positions in the collected text. It runs at build, so
// lists may be set before or after the text they refer to.
text::ClientBreaks ParagraphBuilder::clientBreaks() const {
  // UTF-8 offsets of the code points of the text; an offset inside a code point names none.
  std::vector<std::int64_t> unitOfByte;
  auto toUnits = [&](std::uint32_t position, bool utf8) -> std::int64_t {
    // UTF-16 offsets need no conversion, just a range check. The end of the text is a valid
    // position; -1 marks one that is not.
    if (!utf8) return position <= text_.size() ? std::int64_t(position) : -1;
    // The table is made at the first UTF-8 offset and then serves all three lists.
    if (unitOfByte.empty()) {
      for (size_t i = 0; i < text_.size(); ++i) {
        const char16_t u = text_[i];
        const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 &&
                          text_[i + 1] <= 0xDFFF;
        const size_t bytes = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        // The first byte of a code point maps to its unit and the others to -1. For the letters a,
        // é, b the table reads 0, 1, -1, 2 and then 3 for the end.
        unitOfByte.push_back(std::int64_t(i));
        for (size_t k = 1; k < bytes; ++k) unitOfByte.push_back(-1);
        // The second half of a surrogate pair was counted in the four bytes.
        if (pair) ++i;
      }
      // One entry past the last byte, so that a break at the very end of the text is found.
      unitOfByte.push_back(std::int64_t(text_.size()));
    }
    return position < unitOfByte.size() ? unitOfByte[position] : -1;
  };
  text::ClientBreaks out;
  // The flag is set as soon as a list was given, even if none of its offsets names a position, so
  // the engine can tell an empty list from a missing one.
  auto positions = [&](const auto& given, bool* has, std::vector<size_t>* list) {
    if (!given) return;
    *has = true;
    for (std::uint32_t p : given->first) {
      // Offsets beyond the text or inside a code point are left out without an error.
      if (const std::int64_t u = toUnits(p, given->second); u >= 0) list->push_back(size_t(u));
    }
  };
  positions(words_, &out.hasWords, &out.words);
  positions(graphemes_, &out.hasGraphemes, &out.graphemes);
  if (lineBreaks_) {
    out.hasLines = true;
    // Walks the pairs. A pair whose position is left out takes its type with it.
    for (size_t i = 0; i + 1 < lineBreaks_->first.size(); i += 2) {
      if (const std::int64_t u = toUnits(lineBreaks_->first[i], lineBreaks_->second); u >= 0) {
        out.lines.push_back({size_t(u), lineBreaks_->first[i + 1] == 100});
      }
    }
  }
  return out;
}

// Whether a script value is null or undefined (its byte form is the one tag 0).
static bool nullOrUndefined(const bind::Value& value) {
  std::uint8_t* block = tarvo_bind_value_encode(value.handle());
  // If the value has no byte form, it is not counted as null.
  if (block == nullptr) return false;
  // The tag is at byte 4, behind four bytes that are not looked at here.
  const bool nothing = block[4] == 0;
  std::free(block);
  return nothing;
}

// Shapes one text set in consecutive blocks, each with a face, a size and a length in UTF-8 bytes.
// It checks the blocks, builds an ordinary paragraph from them and returns its shaped lines.
// Lengths that do not match the text come back as a message string, a wrong typeface raises an
// error, and text held back by the guard gives undefined.
bind::Value ParagraphBuilder::shapeText(std::string text, bind::Value blocks, float width) {
  bind::ValueBlock out;
  if (!mayLayOut(text.data(), text.size())) return out.undefined().take();
  struct Block {
    drawing::Typeface* face;  // the script's object, alive for the call; null for the default
    float size;
    // A view into the text parameter, which stays in place until the function returns.
    std::string_view text;
  };
  std::vector<Block> parts;
  std::string_view rest(text);
  const std::uint32_t count = tarvo_bind_value_length(blocks.handle());
  for (std::uint32_t i = 0; i < count; ++i) {
    const bind::Value block = bind::Value::share(tarvo_bind_value_element(blocks.handle(), i));
    // The element came with a reference and share took another, so one is dropped here. member
    // does the same.
    tarvo_bind_value_decref(block.handle());
    const auto member = [&](const char* name) {
      bind::Value value = bind::Value::share(tarvo_bind_value_member(block.handle(), name));
      tarvo_bind_value_decref(value.handle());
      return value;
    };
    const bind::Value faceValue = member("typeface");
    auto* face = static_cast<drawing::Typeface*>(
        tarvo_bind_value_object(faceValue.handle(), bind::typeId<drawing::Typeface>()));
    // Null and undefined choose the default face. Any other value that is not a Typeface is
    // refused, rather than quietly shaped with the default.
    if (face == nullptr && !nullOrUndefined(faceValue)) {
      tarvo_bind_throw_error(1, "ShapeText: a block's typeface is not a live Typeface");
    }
    const double length = glass::entryNumber(glass::readScript(member("length")));
    // Written as a negation so that NaN is refused along with negative lengths.
    if (!(length >= 0) || length > double(rest.size())) return out.string("block runs exceed text length!").take();
    // A fractional length is cut down: 3.7 takes three bytes. The block's text comes off the front
    // of what is left.
    parts.push_back({face, float(glass::entryNumber(glass::readScript(member("size")))), rest.substr(0, size_t(length))});
    rest.remove_prefix(parts.back().text.size());
  }
  // The lengths must add up to the whole text: five bytes need blocks such as 2 and 3, while 2 and
  // 2 end here.
  if (!rest.empty()) return out.string("Didn't have enough block runs to cover text").take();

  // Each face under a family of its own, so that a block's style finds exactly its face; blocks
  // without one take the system's default face as "sans-serif".
  bind::Ref<TypefaceFontProvider> provider = TypefaceFontProvider::make();
  const gfx::Ref<drawing::Typeface> systemFace = drawing::Typeface::systemDefault();
  std::map<drawing::Typeface*, std::string> families;
  const auto familyOf = [&](drawing::Typeface* face) -> std::string {
    if (face == nullptr) face = systemFace.get();
    if (face == nullptr) return "sans-serif";
    // The number in the name is the size of the map before the insertion. The map only grows, so
    // no two faces get the same name.
    auto [at, added] = families.try_emplace(
        face, face == systemFace.get() ? std::string("sans-serif") : "shaped face " + std::to_string(families.size()));
    // A face used by several blocks is registered once.
    if (added) provider->registerTypeface(*face, at->second);
    return at->second;
  };

  ScriptParagraphStyle style;
  const char* base = "sans-serif";
  // The style holds the address of a local variable. That is enough, because the builder's
  // constructor copies the names.
  style.textStyle.fontFamiliesPtr = addressOf(&base);
  style.textStyle.fontFamiliesLen = 1;
  style.textStyle.fontSize = 32;
  bind::Ref<FontCollection> fonts = FontCollection::make();
  // The provider is still empty here. Faces registered in the loop below are found because the
  // fonts are read at build.
  fonts->setDefaultFontManager(provider.get());
  fonts->enableFontFallback();
  ParagraphBuilder builder(style, std::move(fonts));
  for (const Block& part : parts) {
    // The name has to stay in scope until pushStyle has copied it.
    const std::string name = familyOf(part.face);
    const char* family = name.c_str();
    ScriptTextStyle textStyle;
    textStyle.fontFamiliesPtr = addressOf(&family);
    textStyle.fontFamiliesLen = 1;
    textStyle.fontSize = part.size;
    // Each block is enclosed in its own push and pop, so its style does not carry over into the
    // next.
    builder.pushStyle(textStyle);
    builder.addText(std::string(part.text));
    builder.pop();
  }
  std::unique_ptr<Paragraph> paragraph(builder.build());
  // The paragraph must be laid out before its lines are asked for. The returned value does not
  // depend on it, so the paragraph can go when the function ends.
  paragraph->layout(width);
  return paragraph->getShapedLines();
}

// Puts the engine's input together: the paragraph style, the recorded calls, the script's breaks
// if there are any, and the end mark.
Paragraph* ParagraphBuilder::build() {
  wire::Writer out;
  wire::putParagraphStyle(out, style_);
  // The calls are copied, so the builder keeps them and can build again or take more text.
  out.bytes.insert(out.bytes.end(), calls_.begin(), calls_.end());
  if (words_ || graphemes_ || lineBreaks_) {
    out.put(std::uint8_t(wire::kClientBreaks));
    wire::putClientBreaks(out, clientBreaks());
  }
  out.put(std::uint8_t(wire::kEnd));
  // The bytes are passed by address and need to last just for this call. The font set is chosen
  // here, not when the builder was made.
  const std::uint32_t handle =
      gfx_paragraph_build(fonts_->nativeFonts(), addressOf(out.bytes.data()), std::uint32_t(out.bytes.size()));
  return std::make_unique<Paragraph>(handle, text_).release();
}

// Ties the names scripts use to the members here. The strings are the script interface: a member
// can be renamed in C++ while its string stays.
void registerParagraphBindings() {
  // The paragraph list.
  bind::Class<FontCollection>("FontCollection")
      .staticFunction<&FontCollection::make>("Make")
      .method<&FontCollection::setDefaultFontManager>("setDefaultFontManager")
      .method<&FontCollection::enableFontFallback>("enableFontFallback");
  bind::Class<TypefaceFontProvider>("TypefaceFontProvider")
      .base<drawing::FontMgr>()
      .staticFunction<&TypefaceFontProvider::make>("Make")
      .method<&TypefaceFontProvider::registerFont>("_registerFont");
  // Small results are returned as records, plain script objects with these fields, unlike the
  // classes, whose objects stay on the native side.
  bind::Record<ScriptPositionWithAffinity>("PositionWithAffinity")
      .field<&ScriptPositionWithAffinity::pos>("pos")
      .field<&ScriptPositionWithAffinity::affinity>("affinity");
  bind::Record<ScriptURange>("URange").field<&ScriptURange::start>("start").field<&ScriptURange::end>("end");
  bind::Record<ScriptFontStyle>("FontStyle")
      .field<&ScriptFontStyle::slant>("slant")
      .field<&ScriptFontStyle::weight>("weight")
      .field<&ScriptFontStyle::width>("width");
  // Lists and strings appear as address and length pairs, which textStyleFrom reads. The calling
  // script has to fill both and keep the memory in place during the call.
  bind::Record<ScriptTextStyle>("TextStyle")
      .field<&ScriptTextStyle::colorPtr>("_colorPtr")
      .field<&ScriptTextStyle::foregroundColorPtr>("_foregroundColorPtr")
      .field<&ScriptTextStyle::backgroundColorPtr>("_backgroundColorPtr")
      .field<&ScriptTextStyle::decoration>("decoration")
      .field<&ScriptTextStyle::decorationThickness>("decorationThickness")
      .field<&ScriptTextStyle::decorationColorPtr>("_decorationColorPtr")
      .field<&ScriptTextStyle::decorationStyle>("decorationStyle")
      .field<&ScriptTextStyle::fontFamiliesPtr>("_fontFamiliesPtr")
      .field<&ScriptTextStyle::fontFamiliesLen>("_fontFamiliesLen")
      .field<&ScriptTextStyle::fontSize>("fontSize")
      .field<&ScriptTextStyle::letterSpacing>("letterSpacing")
      .field<&ScriptTextStyle::wordSpacing>("wordSpacing")
      .field<&ScriptTextStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptTextStyle::halfLeading>("halfLeading")
      .field<&ScriptTextStyle::localePtr>("_localePtr")
      .field<&ScriptTextStyle::localeLen>("_localeLen")
      .field<&ScriptTextStyle::fontStyle>("fontStyle")
      .field<&ScriptTextStyle::shadowLen>("_shadowLen")
      .field<&ScriptTextStyle::shadowColorsPtr>("_shadowColorsPtr")
      .field<&ScriptTextStyle::shadowOffsetsPtr>("_shadowOffsetsPtr")
      .field<&ScriptTextStyle::shadowBlurRadiiPtr>("_shadowBlurRadiiPtr")
      .field<&ScriptTextStyle::fontFeatureLen>("_fontFeatureLen")
      .field<&ScriptTextStyle::fontFeatureNamesPtr>("_fontFeatureNamesPtr")
      .field<&ScriptTextStyle::fontFeatureValuesPtr>("_fontFeatureValuesPtr")
      .field<&ScriptTextStyle::fontVariationLen>("_fontVariationLen")
      .field<&ScriptTextStyle::fontVariationAxesPtr>("_fontVariationAxesPtr")
      .field<&ScriptTextStyle::fontVariationValuesPtr>("_fontVariationValuesPtr");
  bind::Record<ScriptStrutStyle>("StrutStyle")
      .field<&ScriptStrutStyle::fontFamiliesPtr>("_fontFamiliesPtr")
      .field<&ScriptStrutStyle::fontFamiliesLen>("_fontFamiliesLen")
      .field<&ScriptStrutStyle::strutEnabled>("strutEnabled")
      .field<&ScriptStrutStyle::fontSize>("fontSize")
      .field<&ScriptStrutStyle::fontStyle>("fontStyle")
      .field<&ScriptStrutStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptStrutStyle::halfLeading>("halfLeading")
      .field<&ScriptStrutStyle::leading>("leading")
      .field<&ScriptStrutStyle::forceStrutHeight>("forceStrutHeight");
  // The nested textStyle and strutStyle use the records registered above, so one script object
  // describes the whole paragraph.
  bind::Record<ScriptParagraphStyle>("ParagraphStyle")
      .field<&ScriptParagraphStyle::disableHinting>("disableHinting")
      .field<&ScriptParagraphStyle::disableSubpixel>("disableSubpixel")
      .field<&ScriptParagraphStyle::coreTextGlyphs>("coreTextGlyphs")
      .field<&ScriptParagraphStyle::coreTextHorizontalPhases>("coreTextHorizontalPhases")
      .field<&ScriptParagraphStyle::localBaselineScale>("localBaselineScale")
      .field<&ScriptParagraphStyle::advanceRoundingScale>("advanceRoundingScale")
      .field<&ScriptParagraphStyle::deferOverlongWords>("deferOverlongWords")
      .field<&ScriptParagraphStyle::ellipsisPtr>("_ellipsisPtr")
      .field<&ScriptParagraphStyle::ellipsisLen>("_ellipsisLen")
      .field<&ScriptParagraphStyle::heightMultiplier>("heightMultiplier")
      .field<&ScriptParagraphStyle::maxLines>("maxLines")
      .field<&ScriptParagraphStyle::replaceTabCharacters>("replaceTabCharacters")
      .field<&ScriptParagraphStyle::textAlign>("textAlign")
      .field<&ScriptParagraphStyle::textDirection>("textDirection")
      .field<&ScriptParagraphStyle::textHeightBehavior>("textHeightBehavior")
      .field<&ScriptParagraphStyle::textStyle>("textStyle")
      .field<&ScriptParagraphStyle::strutStyle>("strutStyle")
      .field<&ScriptParagraphStyle::applyRoundingHack>("applyRoundingHack");
  // visit and draw are not in this list: runs are visited through visitParagraphRuns, and drawing
  // is called from native code with a canvas.
  bind::Class<Paragraph>("Paragraph")
      .method<&Paragraph::didExceedMaxLines>("didExceedMaxLines")
      .method<&Paragraph::getAlphabeticBaseline>("getAlphabeticBaseline")
      .method<&Paragraph::getGlyphPositionAtCoordinate>("getGlyphPositionAtCoordinate")
      .method<&Paragraph::getHeight>("getHeight")
      .method<&Paragraph::getIdeographicBaseline>("getIdeographicBaseline")
      .method<&Paragraph::getLineMetrics>("getLineMetrics")
      .method<&Paragraph::getLineMetricsAt>("getLineMetricsAt")
      .method<&Paragraph::getLineNumberAt>("getLineNumberAt")
      .method<&Paragraph::getLongestLine>("getLongestLine")
      .method<&Paragraph::getMaxIntrinsicWidth>("getMaxIntrinsicWidth")
      .method<&Paragraph::getMaxWidth>("getMaxWidth")
      .method<&Paragraph::getMinIntrinsicWidth>("getMinIntrinsicWidth")
      .method<&Paragraph::getNumberOfLines>("getNumberOfLines")
      .method<&Paragraph::getClosestGlyphInfoAtCoordinate>("_getClosestGlyphInfoAtCoordinate")
      .method<&Paragraph::getGlyphInfoAt>("_getGlyphInfoAt")
      .method<&Paragraph::getRectsForPlaceholders>("_getRectsForPlaceholders")
      .method<&Paragraph::getRectsForRange>("_getRectsForRange")
      .method<&Paragraph::getShapedLines>("getShapedLines")
      .method<&Paragraph::getWordBoundary>("getWordBoundary")
      .method<&Paragraph::layout>("layout")
      .method<&Paragraph::unresolvedCodepoints>("unresolvedCodepoints");
  // Break lists come in a UTF-8 and a UTF-16 form, which differ in how their offsets are counted.
  bind::Class<ParagraphBuilder>("ParagraphBuilder")
      .staticFunction<&ParagraphBuilder::make>("_Make")
      .staticFunction<&ParagraphBuilder::makeFromFontProvider>("_MakeFromFontProvider")
      .staticFunction<&ParagraphBuilder::makeFromFontCollection>("_MakeFromFontCollection")
      .staticFunction<&ParagraphBuilder::shapeText>("_ShapeText")
      .staticFunction<&ParagraphBuilder::requiresClientICU>("RequiresClientICU")
      .method<&ParagraphBuilder::addText>("addText")
      .method<&ParagraphBuilder::build>("build")
      .method<&ParagraphBuilder::pop>("pop")
      .method<&ParagraphBuilder::reset>("reset")
      .method<&ParagraphBuilder::pushStyle>("_pushStyle")
      .method<&ParagraphBuilder::pushPaintStyle>("_pushPaintStyle")
      .method<&ParagraphBuilder::addPlaceholder>("_addPlaceholder")
      .method<&ParagraphBuilder::getText>("getText")
      .method<&ParagraphBuilder::setWordsUtf8>("_setWordsUtf8")
      .method<&ParagraphBuilder::setWordsUtf16>("_setWordsUtf16")
      .method<&ParagraphBuilder::setGraphemeBreaksUtf8>("_setGraphemeBreaksUtf8")
      .method<&ParagraphBuilder::setGraphemeBreaksUtf16>("_setGraphemeBreaksUtf16")
      .method<&ParagraphBuilder::setLineBreaksUtf8>("_setLineBreaksUtf8")
      .method<&ParagraphBuilder::setLineBreaksUtf16>("_setLineBreaksUtf16");
  // The decorations are separate bits that can be added: underline with line-through is 1 + 4 = 5.
  // textStyleFrom passes the sum on unchanged.
  bind::constant("NoDecoration", 0);
  bind::constant("UnderlineDecoration", 1);
  bind::constant("OverlineDecoration", 2);
  bind::constant("LineThroughDecoration", 4);
}

// Registers the enumerations and then installs what text leaves use to paint, measure and
// rasterize paragraphs.
void registerParagraphEnumerations() {
  bind::Enum<ScriptAffinity>("Affinity").value("Upstream", ScriptAffinity::Upstream).value(
      "Downstream", ScriptAffinity::Downstream);
  bind::Enum<ScriptDecorationStyle>("DecorationStyle")
      .value("Solid", ScriptDecorationStyle::Solid)
      .value("Double", ScriptDecorationStyle::Double)
      .value("Dotted", ScriptDecorationStyle::Dotted)
      .value("Dashed", ScriptDecorationStyle::Dashed)
      .value("Wavy", ScriptDecorationStyle::Wavy);
  bind::Enum<ScriptFontSlant>("FontSlant")
      .value("Upright", ScriptFontSlant::Upright)
      .value("Italic", ScriptFontSlant::Italic)
      .value("Oblique", ScriptFontSlant::Oblique);
  {
    bind::Enum<ScriptFontWeight> weight("FontWeight");
    static constexpr std::pair<const char*, int> kWeights[] = {
        {"Invisible", 0}, {"Thin", 100},  {"ExtraLight", 200}, {"Light", 300}, {"Normal", 400}, {"Medium", 500},
        {"SemiBold", 600}, {"Bold", 700}, {"ExtraBold", 800},  {"Black", 900}, {"ExtraBlack", 1000}};
    for (const auto& [name, value] : kWeights) weight.value(name, ScriptFontWeight(value));
    bind::Enum<ScriptFontWidth> width("FontWidth");
    static constexpr const char* kWidths[] = {"UltraCondensed", "ExtraCondensed", "Condensed",
                                              "SemiCondensed",  "Normal",         "SemiExpanded",
                                              "Expanded",       "ExtraExpanded",  "UltraExpanded"};
    // Widths are numbered from 1, so the array index is raised by one: Normal, at index 4, has the
    // value 5.
    for (int i = 0; i < 9; ++i) width.value(kWidths[i], ScriptFontWidth(i + 1));
  }
  bind::Enum<ScriptPlaceholderAlignment>("PlaceholderAlignment")
      .value("Baseline", ScriptPlaceholderAlignment::Baseline)
      .value("AboveBaseline", ScriptPlaceholderAlignment::AboveBaseline)
      .value("BelowBaseline", ScriptPlaceholderAlignment::BelowBaseline)
      .value("Top", ScriptPlaceholderAlignment::Top)
      .value("Bottom", ScriptPlaceholderAlignment::Bottom)
      .value("Middle", ScriptPlaceholderAlignment::Middle);
  bind::Enum<ScriptRectHeightStyle>("RectHeightStyle")
      .value("Tight", ScriptRectHeightStyle::Tight)
      .value("Max", ScriptRectHeightStyle::Max)
      .value("IncludeLineSpacingMiddle", ScriptRectHeightStyle::IncludeLineSpacingMiddle)
      .value("IncludeLineSpacingTop", ScriptRectHeightStyle::IncludeLineSpacingTop)
      .value("IncludeLineSpacingBottom", ScriptRectHeightStyle::IncludeLineSpacingBottom)
      .value("Strut", ScriptRectHeightStyle::Strut);
  bind::Enum<ScriptRectWidthStyle>("RectWidthStyle")
      .value("Tight", ScriptRectWidthStyle::Tight)
      .value("Max", ScriptRectWidthStyle::Max);
  bind::Enum<ScriptTextAlign>("TextAlign")
      .value("Left", ScriptTextAlign::Left)
      .value("Right", ScriptTextAlign::Right)
      .value("Center", ScriptTextAlign::Center)
      .value("Justify", ScriptTextAlign::Justify)
      .value("Start", ScriptTextAlign::Start)
      .value("End", ScriptTextAlign::End);
  bind::Enum<ScriptTextBaseline>("TextBaseline")
      .value("Alphabetic", ScriptTextBaseline::Alphabetic)
      .value("Ideographic", ScriptTextBaseline::Ideographic);
  bind::Enum<ScriptTextDirection>("TextDirection")
      .value("LTR", ScriptTextDirection::LTR)
      .value("RTL", ScriptTextDirection::RTL);
  bind::Enum<ScriptTextHeightBehavior>("TextHeightBehavior")
      .value("All", ScriptTextHeightBehavior::All)
      .value("DisableFirstAscent", ScriptTextHeightBehavior::DisableFirstAscent)
      .value("DisableLastDescent", ScriptTextHeightBehavior::DisableLastDescent)
      .value("DisableAll", ScriptTextHeightBehavior::DisableAll);
  bind::Enum<ScriptLineBreakType>("LineBreakType")
      .value("SoftLineBreak", ScriptLineBreakType::SoftLineBreak)
      .value("HardLineBreak", ScriptLineBreakType::HardLineBreak);

  // Text leaves draw and measure their paragraphs through these, and make their rasters so.
  static ModuleParagraphs paragraphs;
  // The object is static because its address stays in use after this function returns.
  moduleParagraphs() = &paragraphs;
  installParagraphRasterizer([](std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                double x, double y, const gfx::Picture* overlay) -> gfx::Ref<gfx::Image> {
    Paragraph* p = liveParagraph(paragraph);
    // The paragraph may have been deleted since the leaf stored its address; no image is made
    // then, nor if the surface cannot be created.
    if (p == nullptr) return nullptr;
    gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&rasterBackend(), width, height);
    if (!surface) return nullptr;
    gfx::Canvas* canvas = surface->getCanvas();
    // Starts from full transparency, so the image holds nothing but the text and its overlay.
    canvas->clear(gfx::Color4f{0, 0, 0, 0});
    // The scale comes before drawing, so x and y are in unscaled units: at scale 2, an x of 10
    // lands on pixel 20.
    canvas->scale(float(scale), float(scale));
    p->draw(*canvas, x, y, 1);
    if (overlay != nullptr) {
      canvas->save();
      // The overlay is moved to the paragraph's origin, so its own coordinates start where the
      // text does.
      canvas->translate(float(x), float(y));
      canvas->drawPicture(overlay);
      canvas->restore();
    }
    return surface->makeImageSnapshot();
  });
}

}  // namespace tarvo::render
