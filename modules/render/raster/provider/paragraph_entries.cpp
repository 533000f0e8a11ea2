// The paragraph entries of the gfx_* imports: font collections, paragraphs built from the byte
// form the module writes (text/paragraph_wire.h), layout, the queries scripts make and the
// paragraph's drawing as a serialised picture. Results the module copies into its memory wait
// as codec bytes until it takes them with gfx_codec_take. A stale handle, a span outside memory
// or malformed paragraph data is a fault of the module and traps; bytes that are not a font are
// an ordinary 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/picture.h"
#include "gfx/picture_recorder.h"
#include "entry_memory.h"
#include "gfx_provider.h"
#include "raster/module_memory.h"
#include "text/paragraph_bounds.h"
#include "text/paragraph_canvas.h"
#include "text/paragraph_visit.h"
#include "text/paragraph_wire.h"

namespace tarvo::render::raster {

uint32_t ParagraphObjects::next(uint32_t tag) {
  counter_ = (counter_ + 1) & 0x0FFFFFFF;
  if (counter_ == 0) counter_ = 1;
  return tag | counter_;
}

uint32_t ParagraphObjects::addFonts(std::shared_ptr<text::FontCollection> fonts) {
  const uint32_t handle = next(0xB0000000u);
  fonts_[handle] = std::move(fonts);
  return handle;
}

uint32_t ParagraphObjects::addParagraph(std::unique_ptr<text::Paragraph> paragraph,
                                        std::shared_ptr<text::FontCollection> fonts) {
  const uint32_t handle = next(0xC0000000u);
  paragraphs_[handle] = {std::move(paragraph), std::move(fonts)};
  return handle;
}

std::shared_ptr<text::FontCollection> ParagraphObjects::fonts(uint32_t handle) const {
  auto it = fonts_.find(handle);
  return it == fonts_.end() ? nullptr : it->second;
}

text::Paragraph* ParagraphObjects::paragraph(uint32_t handle) const {
  auto it = paragraphs_.find(handle);
  return it == paragraphs_.end() ? nullptr : it->second.paragraph.get();
}

bool ParagraphObjects::release(uint32_t handle) { return fonts_.erase(handle) + paragraphs_.erase(handle) > 0; }

namespace {

using u32 = uint32_t;

std::string stale(const char* entry, const char* what, u32 handle) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", handle);
  return std::string(entry) + ": stale or foreign " + what + " handle " + text;
}

// Hands bytes to the module: their length into lengthOut, a codec handle as the result.
u32 hand(GfxBinding& binding, std::string& failure, const char* entry, std::vector<uint8_t> bytes, u32 lengthOut) {
  auto out = span(binding, lengthOut, 4);
  if (!out) {
    failure = outside(entry, "length", lengthOut, 4);
    return 0;
  }
  const u32 length = u32(bytes.size());
  std::memcpy(out.data, &length, 4);
  return binding.codecs.storeBytes(std::move(bytes));
}

template <typename T>
void append(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

void appendBox(std::vector<uint8_t>& out, const text::TextBox& box) {
  append(out, box.left);
  append(out, box.top);
  append(out, box.right);
  append(out, box.bottom);
  append(out, float(box.direction));
}

u32 fontsCreate(void* b, u32 systemFonts) {
  return runEntry(b, [&](GfxBinding& binding, std::string&) -> u32 {
    auto fonts = std::make_shared<text::FontCollection>();
    fonts->setUseSystemFonts(systemFonts != 0);
    return binding.paragraphs.addFonts(std::move(fonts));
  });
}

u32 fontsRegister(void* b, u32 handle, u32 bytes, u32 length, u32 family, u32 familyLength) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto fonts = binding.paragraphs.fonts(handle);
    if (!fonts) {
      failure = stale("gfx_fonts_register", "font collection", handle);
      return 0;
    }
    auto data = span(binding, bytes, length);
    auto name = span(binding, family, familyLength);
    if (!data || !name) {
      failure = !data ? outside("gfx_fonts_register", "bytes", bytes, length)
                      : outside("gfx_fonts_register", "family", family, familyLength);
      return 0;
    }
    return fonts->registerTypeface(std::vector<uint8_t>(data.data, data.data + data.size),
                                   std::string(reinterpret_cast<const char*>(name.data), name.size))
               ? 1
               : 0;
  });
}

// A script's typeface registered under a family name: the face itself, not a copy of its bytes.
u32 fontsRegisterFace(void* b, u32 handle, u32 face, u32 family, u32 familyLength) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto fonts = binding.paragraphs.fonts(handle);
    auto typeface = binding.typefaces.typeface(face);
    auto name = span(binding, family, familyLength);
    if (!fonts || !typeface) {
      failure = !fonts ? stale("gfx_fonts_register_face", "font collection", handle)
                       : stale("gfx_fonts_register_face", "typeface", face);
      return 0;
    }
    if (!name) {
      failure = outside("gfx_fonts_register_face", "family", family, familyLength);
      return 0;
    }
    fonts->registerTypeface(typeface, std::string(reinterpret_cast<const char*>(name.data), name.size),
                            binding.typefaces.libraryOwner(face));
    return 1;
  });
}

u32 fontsFallback(void* b, u32 handle, u32 enabled) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto fonts = binding.paragraphs.fonts(handle);
    if (!fonts) {
      failure = stale("gfx_fonts_fallback", "font collection", handle);
      return 0;
    }
    fonts->enableFontFallback(enabled != 0);
    return 0;
  });
}

// Replays the builder's calls into the engine's builder.
class EngineCalls final : public text::wire::BuilderCalls {
 public:
  explicit EngineCalls(text::ParagraphBuilder& builder) : builder_(builder) {}
  void pushStyle(const text::TextStyle& style) override { builder_.pushStyle(style); }
  void pop() override { builder_.pop(); }
  void addText(const std::u16string& units) override { builder_.addText(units); }
  void addPlaceholder(const text::PlaceholderStyle& placeholder) override { builder_.addPlaceholder(placeholder); }
  void setClientBreaks(text::ClientBreaks breaks) override { builder_.setClientBreaks(std::move(breaks)); }

 private:
  text::ParagraphBuilder& builder_;
};

std::unique_ptr<text::Paragraph> buildFrom(text::wire::Reader& in, std::shared_ptr<text::FontCollection> fonts) {
  text::ParagraphStyle style;
  if (!text::wire::getParagraphStyle(in, &style)) return nullptr;
  text::ParagraphBuilder builder(style, std::move(fonts));
  EngineCalls calls(builder);
  if (!text::wire::readBuilderCalls(in, calls)) return nullptr;
  return builder.build();
}

u32 paragraphBuild(void* b, u32 fontsHandle, u32 data, u32 length) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto fonts = binding.paragraphs.fonts(fontsHandle);
    if (!fonts) {
      failure = stale("gfx_paragraph_build", "font collection", fontsHandle);
      return 0;
    }
    auto bytes = span(binding, data, length);
    if (!bytes) {
      failure = outside("gfx_paragraph_build", "data", data, length);
      return 0;
    }
    text::wire::Reader in(bytes.data, bytes.size);
    std::unique_ptr<text::Paragraph> paragraph = buildFrom(in, fonts);
    if (!paragraph) {
      failure = "gfx_paragraph_build: " + in.error;
      return 0;
    }
    return binding.paragraphs.addParagraph(std::move(paragraph), std::move(fonts));
  });
}

u32 paragraphLayout(void* b, u32 handle, double width) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    text::Paragraph* paragraph = binding.paragraphs.paragraph(handle);
    if (paragraph == nullptr) {
      failure = stale("gfx_paragraph_layout", "paragraph", handle);
      return 0;
    }
    paragraph->layout(float(width));
    return 1;
  });
}

// The query kinds, as the module's paragraph asks them.
enum Query : u32 {
  kMetrics = 0,        // 9 f64: max width, height, longest line, min and max intrinsic width,
                       // alphabetic and ideographic baseline, exceeded max lines, line count
  kLineMetrics = 1,    // per line 12 f64 (see below)
  kRectsForRange = 2,  // i, j: range; a, b: height and width style → per box 5 f32
  kRectsForPlaceholders = 3,
  kPositionAt = 4,        // a, b: point → 2 i32 (position, affinity)
  kWordBoundary = 5,      // i → 2 u32
  kLineNumberAt = 6,      // i (UTF-8 index) → 1 i32
  kGlyphInfoAt = 7,       // i → nothing, or box (5 f32), start, end (u32), direction, ellipsis (u32)
  kClosestGlyphInfo = 8,  // a, b → as kGlyphInfoAt
  kUnresolved = 9,        // u32 per code point
  kVisualBounds = 10,     // 4 f32
  kGlyphInk = 11,         // nothing, or 4 f32
  kRuns = 12,             // the laid-out runs line by line (runBytes)
};

// The runs a glyph visitor sees: u32 line count, u32 count of lines with runs; per such line
// u32 line number, u32 text start and end (UTF-16), u32 text end in UTF-8, f32 top, bottom, baseline, u32 run count;
// per run f32 size, u32 flags (1: spaces only), u32 fake bold, u32 fake italic, u32 typeface
// handle (for the module to release), f32 origin x
// and y, f32 advance width and height, u32 glyph count; per glyph u32 id, f32 x and y from the
// origin, f32 left, top, right, bottom of its outline from its position, u32 UTF-8 start.
template <typename Handle>
std::vector<uint8_t> runBytes(const text::Paragraph& p, Handle&& typefaceHandle) {
  std::vector<uint8_t> out;
  const std::vector<text::ShapedLine> lines = p.shapedLines();
  const std::vector<size_t> utf8 = p.utf8Offsets();
  append(out, u32(p.lineCount()));
  append(out, u32(lines.size()));
  for (const text::ShapedLine& line : lines) {
    const text::Line& laid = p.lines()[line.lineNumber];
    append(out, u32(line.lineNumber));
    append(out, u32(line.textStart));
    append(out, u32(line.textEnd));
    append(out, u32(utf8[std::min(line.textEnd, utf8.size() - 1)]));
    for (float v : {laid.offsetY, laid.offsetY + laid.height, line.baseline}) append(out, v);
    // A run no face was found for (a collection with no fonts at all) has no glyphs to hand out.
    const auto faced = [](const text::ShapedLine::Run& run) { return run.run->typeface != nullptr; };
    append(out, u32(std::count_if(line.runs.begin(), line.runs.end(), faced)));
    for (const text::ShapedLine::Run& run : line.runs) {
      if (!faced(run)) continue;
      const text::TextStyle& style = p.blocks()[run.run->styleIndex].style;
      const text::GlyphLook look = text::syntheticLook(style, *run.run->typeface, p.style().hintingEnabled);
      append(out, run.run->fontSize);
      append(out, u32(run.whitespace ? 1 : 0));
      append(out, u32(look.embolden));
      append(out, u32(look.oblique));
      append(out, typefaceHandle(run.run->typeface));
      for (float v : {run.originX, line.baseline, run.advance, 0.0f}) append(out, v);
      append(out, u32(run.glyphs.size()));
      for (size_t g = 0; g < run.glyphs.size(); ++g) {
        append(out, u32(run.glyphs[g]));
        append(out, run.x[g] - run.originX);
        append(out, run.y[g] - line.baseline);
        const text::TextBounds box =
            text::outlineBounds(*run.run->typeface, run.run->fontSize, run.glyphs[g]).value_or(text::TextBounds{});
        for (float v : {box.left, box.top, box.right, box.bottom}) append(out, v);
        append(out, u32(run.offsets[g] < utf8.size() ? utf8[run.offsets[g]] : utf8.back()));
      }
    }
  }
  return out;
}

std::vector<uint8_t> glyphInfoBytes(bool found, const text::GlyphInfo& info) {
  std::vector<uint8_t> out;
  if (!found) return out;
  appendBox(out, info.bounds);
  append(out, u32(info.start));
  append(out, u32(info.end));
  append(out, u32(info.direction));
  append(out, u32(info.isEllipsis));
  return out;
}

u32 paragraphQuery(void* b, u32 handle, u32 kind, double x, double y, u32 i, u32 j, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const text::Paragraph* p = binding.paragraphs.paragraph(handle);
    if (p == nullptr) {
      failure = stale("gfx_paragraph_query", "paragraph", handle);
      return 0;
    }
    std::vector<uint8_t> out;
    switch (kind) {
      case kMetrics:
        for (double v :
             {double(p->maxWidth()), double(p->height()), double(p->longestLine()), double(p->minIntrinsicWidth()),
              double(p->maxIntrinsicWidth()), double(p->alphabeticBaseline()), double(p->ideographicBaseline()),
              double(p->didExceedMaxLines()), double(p->lineCount())}) {
          append(out, v);
        }
        break;
      case kLineMetrics:
        for (const text::LineMetricsResult& m : p->lineMetrics()) {
          for (double v : {double(m.startIndex), double(m.endIndex), double(m.endExcludingWhitespaces),
                           double(m.endIncludingNewline), double(m.hardBreak), m.ascent, m.descent, m.height, m.width,
                           m.left, m.baseline, double(m.lineNumber)}) {
            append(out, v);
          }
        }
        break;
      case kRectsForRange:
      case kRectsForPlaceholders: {
        if (kind == kRectsForRange && (!(x >= 0 && x <= double(text::RectHeightStyle::Strut)) || !(y >= 0 && y <= 1))) {
          failure = "gfx_paragraph_query: unknown rectangle style";
          return 0;
        }
        auto boxes = kind == kRectsForPlaceholders
                         ? p->rectsForPlaceholders()
                         : p->rectsForRange(i, j, text::RectHeightStyle(int(x)), text::RectWidthStyle(int(y)));
        for (const text::TextBox& box : boxes) appendBox(out, box);
        break;
      }
      case kPositionAt: {
        text::PositionWithAffinity at = p->glyphPositionAtCoordinate(float(x), float(y));
        append(out, int32_t(at.position));
        append(out, int32_t(at.affinity));
        break;
      }
      case kWordBoundary: {
        auto [start, end] = p->wordBoundary(i);
        append(out, u32(start));
        append(out, u32(end));
        break;
      }
      case kLineNumberAt: append(out, int32_t(p->lineNumberAtUtf8(i))); break;
      case kGlyphInfoAt:
      case kClosestGlyphInfo: {
        text::GlyphInfo info;
        const bool found = kind == kGlyphInfoAt ? p->glyphInfoAt(i, &info)
                                                : p->closestGlyphInfoAtCoordinate(float(x), float(y), &info);
        out = glyphInfoBytes(found, info);
        break;
      }
      case kUnresolved:
        for (uint32_t c : p->unresolvedCodepoints()) append(out, c);
        break;
      case kVisualBounds: {
        text::TextBounds r = text::paragraphVisualBounds(*p);
        for (float v : {r.left, r.top, r.right, r.bottom}) append(out, v);
        break;
      }
      case kGlyphInk:
        if (auto r = text::paragraphGlyphInk(*p)) {
          for (float v : {r->left, r->top, r->right, r->bottom}) append(out, v);
        }
        break;
      case kRuns: {
        // One typeface handle per face of the paragraph in this answer, held with the
        // paragraph's collection, whose FreeType library the face belongs to.
        std::map<const text::Typeface*, u32> handles;
        out = runBytes(*p, [&](const std::shared_ptr<text::Typeface>& typeface) {
          auto [it, added] = handles.try_emplace(typeface.get(), 0);
          if (added) it->second = binding.typefaces.adopt(typeface, binding.paragraphs.fontsOf(handle));
          return it->second;
        });
        break;
      }
      default: failure = "gfx_paragraph_query: unknown query " + std::to_string(kind); return 0;
    }
    return hand(binding, failure, "gfx_paragraph_query", std::move(out), lengthOut);
  });
}

// The paragraph's draws at (x, y), recorded and serialised for the module to play on its own
// canvas; glyph runs name this instance's typeface handles, shadows carry their blur as a
// mask filter. 0 when the picture cannot be serialised, with the reason on standard error.
u32 paragraphPicture(void* b, u32 handle, double x, double y, double pixelScale, u32 lengthOut) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const text::Paragraph* p = binding.paragraphs.paragraph(handle);
    if (p == nullptr) {
      failure = stale("gfx_paragraph_picture", "paragraph", handle);
      return 0;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(pixelScale)) {
      failure = "gfx_paragraph_picture: a position or scale that is not a number";
      return 0;
    }
    gfx::PictureRecorder recorder;
    constexpr float kReach = 1e9f;
    gfx::Canvas* canvas = recorder.beginRecording(gfx::Rect::makeLTRB(-kReach, -kReach, kReach, kReach));
    text::drawParagraph(
        *p, *canvas, float(x), float(y),
        [&](const std::shared_ptr<text::Typeface>& typeface) {
          return binding.paragraphs.typefaceHandle(handle, typeface,
                                                   [&](const auto& t) { return binding.device.addTypeface(t); });
        },
        float(pixelScale));
    gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
    std::vector<uint8_t> bytes;
    std::string error;
    if (!picture || !picture->serialize(&bytes, &error)) {
      std::fprintf(stderr, "[gfx] a paragraph's drawing cannot reach the module: %s\n", error.c_str());
      return 0;
    }
    return hand(binding, failure, "gfx_paragraph_picture", std::move(bytes), lengthOut);
  });
}

void paragraphRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (!binding.paragraphs.release(handle)) failure = stale("gfx_paragraph_release", "paragraph or font", handle);
    return 0;
  });
}

}  // namespace

const std::vector<tarvo_aot::NativeImportEntry>& paragraphImportEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_fonts_create", "i:i", entryFunction(&fontsCreate)},
      {"gfx_fonts_register", "iiiii:i", entryFunction(&fontsRegister)},
      {"gfx_fonts_register_face", "iiii:i", entryFunction(&fontsRegisterFace)},
      {"gfx_fonts_fallback", "ii:i", entryFunction(&fontsFallback)},
      {"gfx_paragraph_build", "iii:i", entryFunction(&paragraphBuild)},
      {"gfx_paragraph_layout", "id:i", entryFunction(&paragraphLayout)},
      {"gfx_paragraph_query", "iiddiii:i", entryFunction(&paragraphQuery)},
      {"gfx_paragraph_picture", "idddi:i", entryFunction(&paragraphPicture)},
      {"gfx_paragraph_release", "i:", entryFunction(&paragraphRelease)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
