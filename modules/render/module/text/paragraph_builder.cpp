// The paragraph builder: it keeps its calls in the byte form the engine replays
// (raster/text/paragraph_wire.h) and hands them over in one call at build.
#include "module/text/paragraph_bindings.h"

#include <cstring>
#include <memory>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "glass/glass_morph_class.h"
#include "media/data/text_guard.h"
#include "module/text/paragraph_answers.h"
#include "module/text/paragraph_imports.h"
#include "module/text/paragraph_module_memory.h"
#include "module/text/paragraph_styles.h"
#include "raster/text/paragraph_wire.h"
#include "tarvo/unicode/utf.h"

namespace tarvo::render {

using namespace paragraphs;
namespace wire = text::wire;

// The text data guard: text that needs a break dictionary not yet registered stays out of
// layout, so it is never broken into lines without it.
static bool mayLayOut(const char* utf8, size_t length) {
  // The guard takes a signed 32-bit length, so the size is compared first and the cast can't
  // overflow. Zero from the guard means that no data is missing.
  return length <= size_t(INT32_MAX) &&
         media::textLayoutRequire(reinterpret_cast<const std::uint8_t*>(utf8), std::int32_t(length)) == 0;
}

ParagraphBuilder::ParagraphBuilder(const ScriptParagraphStyle& style, bind::Ref<FontCollection> fonts)
    : style_(paragraphStyleFrom(style)), fonts_(std::move(fonts)) {}

ParagraphBuilder* ParagraphBuilder::make(ScriptParagraphStyle style, TypefaceFontProvider* provider) {
  return makeFromFontProvider(std::move(style), provider);
}

// The ellipsis reaches the engine inside the style and never passes through addText, so it needs
// this check of its own. A style without one passes.
bool ParagraphBuilder::ellipsisMayLayOut(const ScriptParagraphStyle& style) {
  return style.ellipsisPtr == 0 || mayLayOut(at<char>(style.ellipsisPtr), style.ellipsisLen);
}

ParagraphBuilder* ParagraphBuilder::makeFromFontProvider(ScriptParagraphStyle style, TypefaceFontProvider* provider) {
  // Null tells the caller that the ellipsis needs text data not registered yet; the other factory
  // answers the same way.
  if (!ellipsisMayLayOut(style)) return nullptr;
  bind::Ref<FontCollection> fonts = FontCollection::make();
  fonts->setDefaultFontManager(provider);
  fonts->enableFontFallback();
  return std::make_unique<ParagraphBuilder>(style, std::move(fonts)).release();
}

ParagraphBuilder* ParagraphBuilder::makeFromFontCollection(ScriptParagraphStyle style, FontCollection* collection) {
  if (collection == nullptr) tarvo_bind_throw_error(1, "ParagraphBuilder: a font collection is required");
  if (!ellipsisMayLayOut(style)) return nullptr;
  // The collection is shared, not copied, and build asks it for its native fonts. A provider or
  // fallback switch set on it after this call still counts, as long as it is set before build.
  return std::make_unique<ParagraphBuilder>(style, bind::Ref<FontCollection>::share(collection)).release();
}

void ParagraphBuilder::addText(std::string utf8) {
  // Refused text is dropped without an error: neither calls_ nor text_ changes, and a caller can
  // see it just by the text missing from getText.
  if (!mayLayOut(utf8.data(), utf8.size())) return;
  std::u16string units = unicode::utf8ToUtf16(utf8);
  if (units.empty()) return;
  wire::Writer out;
  out.put(std::uint8_t(wire::kAddText));
  out.putUnits(units);
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
  // text_ has to grow in step with calls_, because clientBreaks resolves the script's positions
  // against it and the built paragraph receives it.
  text_ += units;
}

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
  auto colorOf = [](const gfx::Paint& paint) {
    const gfx::Color4f c = paint.color4f();
    return text::Color{c.r, c.g, c.b, c.a};
  };
  // A null paint leaves the style's own colour for that side in place.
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

// A pop carries no payload, so the opcode byte is the whole call.
void ParagraphBuilder::pop() { calls_.push_back(wire::kPop); }

void ParagraphBuilder::addPlaceholder(float width, float height, ScriptPlaceholderAlignment alignment,
                                      ScriptTextBaseline baseline, float offset) {
  text::PlaceholderStyle placeholder;
  placeholder.width = width;
  placeholder.height = height;
  // The second argument is the highest value accepted: 5 is Middle, and 1 below is Ideographic.
  // The casts rely on the script and engine enumerations being numbered alike.
  placeholder.alignment = static_cast<text::PlaceholderAlignment>(checkedEnum(alignment, 5, "PlaceholderAlignment"));
  placeholder.baseline = static_cast<text::TextBaseline>(checkedEnum(baseline, 1, "TextBaseline"));
  placeholder.baselineOffset = offset;
  wire::Writer out;
  out.put(std::uint8_t(wire::kAddPlaceholder));
  wire::putPlaceholder(out, placeholder);
  calls_.insert(calls_.end(), out.bytes.begin(), out.bytes.end());
  // U+FFFC, the object replacement character, stands for the placeholder in the text. Positions
  // given by scripts must count it, as one UTF-16 unit or three UTF-8 bytes.
  text_ += char16_t(0xFFFC);
}

// The paragraph style and fonts stay, so the builder can be filled again. The break data has to go
// with the text its positions refer to.
void ParagraphBuilder::reset() {
  calls_.clear();
  text_.clear();
  words_.reset();
  graphemes_.reset();
  lineBreaks_.reset();
}

// Copies the list out of module memory, so the script may free or reuse its buffer after the call.
static std::vector<std::uint32_t> u32List(std::uint32_t address, std::uint32_t count) {
  if (address == 0 || count == 0) return {};
  const std::uint32_t* p = at<std::uint32_t>(address);
  return std::vector<std::uint32_t>(p, p + count);
}

// An empty list still counts as given: it sets the optional, and clientBreaks then reports words
// with no positions in them. A second call replaces the first.
void ParagraphBuilder::setWords(std::uint32_t words, std::uint32_t count, bool utf8) {
  words_.emplace(u32List(words, count), utf8);
}

void ParagraphBuilder::setGraphemes(std::uint32_t breaks, std::uint32_t count, bool utf8) {
  graphemes_.emplace(u32List(breaks, count), utf8);
}

void ParagraphBuilder::setLineBreaks(std::uint32_t breaks, std::uint32_t count, bool utf8) {
  // The count is in u32 words, so three breaks are passed as 6.
  if (count % 2 != 0) tarvo_bind_throw_error(1, "line breaks come in (position, type) pairs");
  std::vector<std::uint32_t> list = u32List(breaks, count);
  // Odd indices hold the types: 0 is a soft break and 100 a hard one.
  for (size_t i = 1; i < list.size(); i += 2) {
    if (list[i] != 0 && list[i] != 100) {
      tarvo_bind_throw_error(1, ("unknown LineBreakType " + std::to_string(list[i])).c_str());
    }
  }
  lineBreaks_.emplace(std::move(list), utf8);
}

text::ClientBreaks ParagraphBuilder::clientBreaks() const {
  // UTF-8 offsets of the code points of the text; an offset inside a code point names none.
  std::vector<std::int64_t> unitOfByte;
  // Gives the UTF-16 position, or -1 when the position lies past the end or, for UTF-8, inside a
  // code point. The end of the text itself is valid.
  auto toUnits = [&](std::uint32_t position, bool utf8) -> std::int64_t {
    if (!utf8) return position <= text_.size() ? std::int64_t(position) : -1;
    // Built at the first UTF-8 position and reused for all three lists. The closing entry keeps it
    // from being empty afterwards, even for empty text.
    if (unitOfByte.empty()) {
      for (size_t i = 0; i < text_.size(); ++i) {
        const char16_t u = text_[i];
        const bool pair =
            u >= 0xD800 && u <= 0xDBFF && i + 1 < text_.size() && text_[i + 1] >= 0xDC00 && text_[i + 1] <= 0xDFFF;
        const size_t bytes = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        // The unit index goes at the code point's first byte and -1 at its other bytes. For "a",
        // "é" and an emoji the table is 0, 1, -1, 2, -1, -1, -1, 4: byte 3 maps to unit 2, byte 7
        // to the end at 4, and byte 2 to nothing.
        unitOfByte.push_back(std::int64_t(i));
        for (size_t k = 1; k < bytes; ++k) unitOfByte.push_back(-1);
        // Steps over the low surrogate, which would otherwise be counted again as a three-byte
        // character.
        if (pair) ++i;
      }
      unitOfByte.push_back(std::int64_t(text_.size()));
    }
    return position < unitOfByte.size() ? unitOfByte[position] : -1;
  };
  text::ClientBreaks out;
  auto positions = [&](const auto& given, bool* has, std::vector<size_t>* list) {
    if (!given) return;
    *has = true;
    for (std::uint32_t p : given->first) {
      // A position that maps to nothing is skipped without an error, while the has flag stays set.
      // Order and duplicates are kept as the script gave them.
      if (const std::int64_t u = toUnits(p, given->second); u >= 0) list->push_back(size_t(u));
    }
  };
  positions(words_, &out.hasWords, &out.words);
  positions(graphemes_, &out.hasGraphemes, &out.graphemes);
  if (lineBreaks_) {
    out.hasLines = true;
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
  if (block == nullptr) return false;
  const bool nothing = block[4] == 0;
  // The encoded block has to be freed here, so the tag is read out of it first.
  std::free(block);
  return nothing;
}

bind::Value ParagraphBuilder::shapeText(std::string text, bind::Value blocks, float width) {
  bind::ValueBlock out;
  if (!mayLayOut(text.data(), text.size())) return out.undefined().take();
  struct Block {
    drawing::Typeface* face;  // the script's object, alive for the call; null for the default
    float size;
    std::string_view text;
  };
  std::vector<Block> parts;
  std::string_view rest(text);
  const std::uint32_t count = tarvo_bind_value_length(blocks.handle());
  for (std::uint32_t i = 0; i < count; ++i) {
    const bind::Value block = bind::Value::share(tarvo_bind_value_element(blocks.handle(), i));
    // The share takes a reference of its own, so the one that came with the element is dropped at
    // once; member does the same below.
    tarvo_bind_value_decref(block.handle());
    const auto member = [&](const char* name) {
      bind::Value value = bind::Value::share(tarvo_bind_value_member(block.handle(), name));
      tarvo_bind_value_decref(value.handle());
      return value;
    };
    const bind::Value faceValue = member("typeface");
    auto* face =
        static_cast<drawing::Typeface*>(tarvo_bind_value_object(faceValue.handle(), bind::typeId<drawing::Typeface>()));
    // A null face is accepted just when the script gave null or undefined. Any other value that
    // yields no Typeface is an error, not a silent switch to the default face.
    if (face == nullptr && !nullOrUndefined(faceValue)) {
      tarvo_bind_throw_error(1, "ShapeText: a block's typeface is not a live Typeface");
    }
    const double length = glass::entryNumber(glass::readScript(member("length")));
    // Written as a negation so that NaN fails as well. The length is compared with what is left,
    // not with the whole text: for 10 bytes, blocks of 4 and 7 stop here because 7 is more than 6,
    // while blocks of 4 and 5 leave one byte and fail after the loop.
    if (!(length >= 0) || length > double(rest.size())) return out.string("block runs exceed text length!").take();
    // The parts are views into text, which must stay unchanged until the builder has copied them.
    // A fractional length is cut down, so 2.7 takes 2 bytes.
    parts.push_back(
        {face, float(glass::entryNumber(glass::readScript(member("size")))), rest.substr(0, size_t(length))});
    rest.remove_prefix(parts.back().text.size());
  }
  if (!rest.empty()) return out.string("Didn't have enough block runs to cover text").take();

  // Each face under a family of its own, so that a block's style finds exactly its face; blocks
  // without one take the system's default face as "sans-serif".
  bind::Ref<TypefaceFontProvider> provider = TypefaceFontProvider::make();
  const gfx::Ref<drawing::Typeface> systemFace = drawing::Typeface::systemDefault();
  // Keyed by face, so a face used by several blocks is registered once under one name.
  std::map<drawing::Typeface*, std::string> families;
  const auto familyOf = [&](drawing::Typeface* face) -> std::string {
    if (face == nullptr) face = systemFace.get();
    if (face == nullptr) return "sans-serif";
    // The map's size before insertion numbers the name, so names can't repeat: if the system face
    // comes first, the next face is "shaped face 1".
    auto [at, added] = families.try_emplace(
        face, face == systemFace.get() ? std::string("sans-serif") : "shaped face " + std::to_string(families.size()));
    if (added) provider->registerTypeface(*face, at->second);
    return at->second;
  };

  ScriptParagraphStyle style;
  const char* base = "sans-serif";
  // The field is the address of an array of C string pointers; a single pointer serves as an array
  // of one. The pointer and its string must outlive the call that reads them, as name and family
  // do in the loop below.
  style.textStyle.fontFamiliesPtr = addressOf(&base);
  style.textStyle.fontFamiliesLen = 1;
  style.textStyle.fontSize = 32;
  bind::Ref<FontCollection> fonts = FontCollection::make();
  fonts->setDefaultFontManager(provider.get());
  fonts->enableFontFallback();
  ParagraphBuilder builder(style, std::move(fonts));
  for (const Block& part : parts) {
    // Registers the face when it is new, which has to happen before build hands the provider's
    // fonts to the engine.
    const std::string name = familyOf(part.face);
    const char* family = name.c_str();
    ScriptTextStyle textStyle;
    textStyle.fontFamiliesPtr = addressOf(&family);
    textStyle.fontFamiliesLen = 1;
    textStyle.fontSize = part.size;
    builder.pushStyle(textStyle);
    builder.addText(std::string(part.text));
    // Popping after each block returns to the base style, so block styles don't nest.
    builder.pop();
  }
  std::unique_ptr<Paragraph> paragraph(builder.build());
  paragraph->layout(width);
  // The paragraph is deleted on return, so the answer has to be made before that, and after
  // layout.
  return paragraph->getShapedLines();
}

Paragraph* ParagraphBuilder::build() {
  wire::Writer out;
  wire::putParagraphStyle(out, style_);
  // The engine replays the bytes in order: the style, the recorded calls, any client breaks, then
  // the end mark. calls_ is copied and not cleared, so another build without a reset makes a
  // second paragraph with the same content.
  out.bytes.insert(out.bytes.end(), calls_.begin(), calls_.end());
  if (words_ || graphemes_ || lineBreaks_) {
    // Converted only now, when the text is complete, so a script may set breaks before it adds the
    // text they refer to.
    out.put(std::uint8_t(wire::kClientBreaks));
    wire::putClientBreaks(out, clientBreaks());
  }
  out.put(std::uint8_t(wire::kEnd));
  const std::uint32_t handle =
      gfx_paragraph_build(fonts_->nativeFonts(), addressOf(out.bytes.data()), std::uint32_t(out.bytes.size()));
  // The Paragraph takes over the native handle, and the caller owns the Paragraph.
  return std::make_unique<Paragraph>(handle, text_).release();
}

}  // namespace tarvo::render
