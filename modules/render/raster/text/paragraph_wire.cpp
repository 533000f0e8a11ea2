/*
 * Turns styles, placeholders, break positions and builder calls into a flat run of bytes and back.
 * The bytes carry no field names or padding, so each put function and its get partner must handle
 * the same fields in the same order and at the same widths; a change to one needs the same change
 * in the other. Reading stops at the first problem: the Reader keeps the first message and false
 * passes up through the callers. readBuilderCalls continues on the same Reader where
 * getParagraphStyle stopped and replays the calls on a BuilderCalls object.
 */
#include "paragraph_wire.h"

#include <cmath>

namespace tarvo::render::text::wire {
namespace {

// Counts and lengths past these are not a paragraph the builder could have made.
constexpr uint32_t kMaxList = 1u << 16;
// Bounds a string's bytes in getString and a text's UTF-16 units in getUnits.
constexpr uint32_t kMaxText = 1u << 28;

void putColor(Writer& out, const Color& c) {
  out.put(c.r);
  out.put(c.g);
  out.put(c.b);
  out.put(c.a);
}
bool getColor(Reader& in, Color* c) { return in.get(&c->r) && in.get(&c->g) && in.get(&c->b) && in.get(&c->a); }

// `last` is the highest value accepted, so an enumerator added after it is refused until the
// caller passes the new one. On failure *value keeps what it held.
template <typename E>
bool getEnum(Reader& in, E* value, uint8_t last) {
  uint8_t raw;
  if (!in.get(&raw)) return false;
  if (raw > last) return in.fail("an enumeration value is out of range");
  *value = E(raw);
  return true;
}

// Takes any nonzero byte as true, where the flags in getClientBreaks must be exactly 0 or 1.
bool getFlag(Reader& in, bool* value) {
  uint8_t raw;
  if (!in.get(&raw)) return false;
  *value = raw != 0;
  return true;
}

// A list's length. Its entries are made before they are read, so a count that the bytes left
// cannot hold (at `entryBytes` at least each) is refused first: memory stays in proportion to
// the data.
bool getCount(Reader& in, uint32_t* count, size_t entryBytes) {
  if (!in.get(count)) return false;
  if (*count > kMaxList) return in.fail("a list is longer than a paragraph allows");
  // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 100 bytes
  // left and 32 per shadow, 100 / 32 gives 3, so a count of 4 is refused and 3 or fewer pass.
  return *count <= in.remaining() / entryBytes || in.fail("the paragraph data ends inside a list");
}

// The fewest bytes an entry of each list takes: a string's length alone; a shadow's colour,
// offsets and sigma; a feature's or variation's empty tag and value.
constexpr size_t kFamilyBytes = 4, kShadowBytes = 32, kFeatureBytes = 8, kVariationBytes = 8;

// Weight and width go out as 32-bit integers whatever their type in FontStyle, so the byte form
// does not depend on it.
void putFontStyle(Writer& out, const FontStyle& s) {
  out.put(int32_t(s.weight));
  out.put(int32_t(s.width));
  out.put(uint8_t(s.slant));
}
// The slant is read last and the other two wait in locals, so a failed read leaves *s as it was.
bool getFontStyle(Reader& in, FontStyle* s) {
  int32_t weight, width;
  if (!in.get(&weight) || !in.get(&width) || !getEnum(in, &s->slant, uint8_t(FontSlant::Oblique))) return false;
  s->weight = weight;
  s->width = width;
  return true;
}

void putFamilies(Writer& out, const std::vector<std::string>& families) {
  out.put(uint32_t(families.size()));
  for (const std::string& f : families) out.putString(f);
}
bool getFamilies(Reader& in, std::vector<std::string>* families) {
  uint32_t count;
  if (!getCount(in, &count, kFamilyBytes)) return false;
  // getCount has already bounded the count, and each string is then overwritten in place. If one
  // fails, the list keeps its new length with the later entries unread.
  families->resize(count);
  for (std::string& f : *families) {
    if (!in.getString(&f)) return false;
  }
  return true;
}

}  // namespace

// The length in bytes comes first and no terminator follows, so a two-byte string takes 4 + 2
// bytes and an empty one takes 4.
void Writer::putString(const std::string& text) {
  put(uint32_t(text.size()));
  const size_t at = bytes.size();
  bytes.resize(at + text.size());
  if (!text.empty()) std::memcpy(bytes.data() + at, text.data(), text.size());
}

// The length counts UTF-16 units, not bytes: three units write the number 3 and then 6 bytes.
void Writer::putUnits(const std::u16string& text) {
  put(uint32_t(text.size()));
  const size_t at = bytes.size();
  bytes.resize(at + text.size() * 2);
  if (!text.empty()) std::memcpy(bytes.data() + at, text.data(), text.size() * 2);
}

bool Reader::getString(std::string* text) {
  uint32_t length;
  if (!get(&length)) return false;
  // The length is compared with what is left, not added to at_, so a huge length cannot wrap
  // around and pass.
  if (length > kMaxText || size_ - at_ < length) return fail("the paragraph data ends inside a string");
  text->assign(reinterpret_cast<const char*>(data_ + at_), length);
  at_ += length;
  return true;
}

bool Reader::getUnits(std::u16string* text) {
  uint32_t length;
  if (!get(&length)) return false;
  // Halving the bytes left avoids doubling the length. An odd byte does not count: 5 bytes left
  // hold at most 2 units.
  if (length > kMaxText || (size_ - at_) / 2 < length) return fail("the paragraph data ends inside a text");
  text->resize(length);
  // Copied bytewise because the text can start at any offset, where reading char16_t through a
  // cast pointer could be misaligned.
  if (length) std::memcpy(text->data(), data_ + at_, size_t(length) * 2);
  at_ += size_t(length) * 2;
  return true;
}

// Fields passed to put without a cast are written at their own size, so changing such a field's
// type in TextStyle changes the byte form too.
void putTextStyle(Writer& out, const TextStyle& s) {
  putColor(out, s.color);
  out.put(uint8_t(s.hasForeground));
  // The foreground and background colours are written even when their flags are false, which keeps
  // this part a fixed layout the reader need not branch on.
  putColor(out, s.foreground);
  out.put(uint8_t(s.hasBackground));
  putColor(out, s.background);
  out.put(s.decoration);
  out.put(uint8_t(s.decorationStyle));
  putColor(out, s.decorationColor);
  out.put(s.decorationThickness);
  putFamilies(out, s.fontFamilies);
  out.put(s.fontSize);
  putFontStyle(out, s.fontStyle);
  out.put(s.letterSpacing);
  out.put(s.wordSpacing);
  out.put(s.heightMultiplier);
  out.put(uint8_t(s.heightOverride));
  out.put(uint8_t(s.halfLeading));
  out.put(s.baselineShift);
  out.putString(s.locale);
  out.put(uint32_t(s.shadows.size()));
  for (const Shadow& shadow : s.shadows) {
    putColor(out, shadow.color);
    out.put(shadow.offsetX);
    out.put(shadow.offsetY);
    out.put(shadow.blurSigma);
  }
  out.put(uint32_t(s.fontFeatures.size()));
  for (const FontFeature& f : s.fontFeatures) {
    out.putString(f.tag);
    out.put(int32_t(f.value));
  }
  out.put(uint32_t(s.fontVariations.size()));
  for (const FontVariation& v : s.fontVariations) {
    out.putString(v.axis);
    out.put(v.value);
  }
}

bool getTextStyle(Reader& in, TextStyle* s) {
  uint32_t count;
  // The || chain runs left to right, so its order is the read order and must match putTextStyle.
  // It stops at the first failure, leaving the fields before it already set. The last step reads
  // the shadow count used below.
  if (!getColor(in, &s->color) || !getFlag(in, &s->hasForeground) || !getColor(in, &s->foreground) ||
      !getFlag(in, &s->hasBackground) || !getColor(in, &s->background) || !in.get(&s->decoration) ||
      !getEnum(in, &s->decorationStyle, uint8_t(DecorationStyle::Wavy)) || !getColor(in, &s->decorationColor) ||
      !in.get(&s->decorationThickness) || !getFamilies(in, &s->fontFamilies) || !in.get(&s->fontSize) ||
      !getFontStyle(in, &s->fontStyle) || !in.get(&s->letterSpacing) || !in.get(&s->wordSpacing) ||
      !in.get(&s->heightMultiplier) || !getFlag(in, &s->heightOverride) || !getFlag(in, &s->halfLeading) ||
      !in.get(&s->baselineShift) || !in.getString(&s->locale) || !getCount(in, &count, kShadowBytes)) {
    return false;
  }
  s->shadows.resize(count);
  for (Shadow& shadow : s->shadows) {
    if (!getColor(in, &shadow.color) || !in.get(&shadow.offsetX) || !in.get(&shadow.offsetY) ||
        !in.get(&shadow.blurSigma)) {
      return false;
    }
  }
  if (!getCount(in, &count, kFeatureBytes)) return false;
  s->fontFeatures.resize(count);
  for (FontFeature& f : s->fontFeatures) {
    // Read at the 32-bit width putTextStyle writes, then converted to the field's own type.
    int32_t value;
    if (!in.getString(&f.tag) || !in.get(&value)) return false;
    f.value = value;
  }
  if (!getCount(in, &count, kVariationBytes)) return false;
  s->fontVariations.resize(count);
  for (FontVariation& v : s->fontVariations) {
    if (!in.getString(&v.axis) || !in.get(&v.value)) return false;
  }
  return true;
}

void putParagraphStyle(Writer& out, const ParagraphStyle& s) {
  putTextStyle(out, s.textStyle);
  const StrutStyle& strut = s.strutStyle;
  putFamilies(out, strut.fontFamilies);
  putFontStyle(out, strut.fontStyle);
  out.put(strut.fontSize);
  out.put(strut.heightMultiplier);
  out.put(uint8_t(strut.heightOverride));
  out.put(uint8_t(strut.halfLeading));
  out.put(strut.leading);
  out.put(uint8_t(strut.strutEnabled));
  out.put(uint8_t(strut.forceStrutHeight));
  out.put(uint8_t(s.textAlign));
  out.put(uint8_t(s.textDirection));
  // Written as 64 bits so that sides with a different size_t agree on the length of the field.
  out.put(uint64_t(s.maxLines));
  out.putUnits(s.ellipsis);
  out.put(s.heightMultiplier);
  out.put(uint8_t(s.textHeightBehavior));
  out.put(uint8_t(s.replaceTabCharacters));
  out.put(uint8_t(s.applyRoundingHack));
  out.put(uint8_t(s.hintingEnabled));
  out.put(uint8_t(s.subpixelEnabled));
  out.put(uint8_t(s.coreTextGlyphs));
  out.put(s.coreTextHorizontalPhases);
  out.put(s.localBaselineScale);
  out.put(s.advanceRoundingScale);
  out.put(uint8_t(s.deferOverlongWords));
}

bool getParagraphStyle(Reader& in, ParagraphStyle* s) {
  StrutStyle& strut = s->strutStyle;
  uint64_t maxLines;
  // Reads in the order of putParagraphStyle: the text style, the strut, then the paragraph's own
  // fields. maxLines goes through a local because its width in the bytes is fixed at 64 bits.
  if (!getTextStyle(in, &s->textStyle) || !getFamilies(in, &strut.fontFamilies) ||
      !getFontStyle(in, &strut.fontStyle) || !in.get(&strut.fontSize) || !in.get(&strut.heightMultiplier) ||
      !getFlag(in, &strut.heightOverride) || !getFlag(in, &strut.halfLeading) || !in.get(&strut.leading) ||
      !getFlag(in, &strut.strutEnabled) || !getFlag(in, &strut.forceStrutHeight) ||
      !getEnum(in, &s->textAlign, uint8_t(TextAlign::End)) ||
      !getEnum(in, &s->textDirection, uint8_t(TextDirection::LTR)) || !in.get(&maxLines) ||
      !in.getUnits(&s->ellipsis) || !in.get(&s->heightMultiplier) ||
      !getEnum(in, &s->textHeightBehavior, uint8_t(TextHeightBehavior::DisableAll)) ||
      !getFlag(in, &s->replaceTabCharacters) || !getFlag(in, &s->applyRoundingHack) ||
      !getFlag(in, &s->hintingEnabled) || !getFlag(in, &s->subpixelEnabled) || !getFlag(in, &s->coreTextGlyphs) ||
      !in.get(&s->coreTextHorizontalPhases) || !in.get(&s->localBaselineScale) || !in.get(&s->advanceRoundingScale) ||
      !getFlag(in, &s->deferOverlongWords)) {
    return false;
  }
  // Clamped because a plain cast to a 32-bit size_t would drop the high bits: 2^32 + 1 lines would
  // become 1 instead of the largest value.
  s->maxLines = maxLines > SIZE_MAX ? SIZE_MAX : size_t(maxLines);
  return true;
}

void putPlaceholder(Writer& out, const PlaceholderStyle& p) {
  out.put(p.width);
  out.put(p.height);
  out.put(uint8_t(p.alignment));
  out.put(uint8_t(p.baseline));
  out.put(p.baselineOffset);
}

bool getPlaceholder(Reader& in, PlaceholderStyle* p) {
  return in.get(&p->width) && in.get(&p->height) && getEnum(in, &p->alignment, uint8_t(PlaceholderAlignment::Middle)) &&
         getEnum(in, &p->baseline, uint8_t(TextBaseline::Ideographic)) && in.get(&p->baselineOffset);
}

void putClientBreaks(Writer& out, const ClientBreaks& b) {
  // An absent list is a single 0 byte, while a present but empty one is a 1 and a zero count, so
  // the reader can tell them apart. Two positions take 1 + 4 + 8 = 13 bytes.
  auto positions = [&](bool has, const std::vector<size_t>& list) {
    out.put(uint8_t(has));
    if (!has) return;
    out.put(uint32_t(list.size()));
    for (size_t p : list) out.put(uint32_t(p));
  };
  positions(b.hasWords, b.words);
  positions(b.hasGraphemes, b.graphemes);
  out.put(uint8_t(b.hasLines));
  if (b.hasLines) {
    out.put(uint32_t(b.lines.size()));
    for (const ClientBreaks::LineBreak& l : b.lines) {
      out.put(uint32_t(l.position));
      out.put(uint8_t(l.hard));
    }
  }
}

bool getClientBreaks(Reader& in, ClientBreaks* b) {
  auto flag = [&](bool* has) {
    uint8_t v = 0;
    // fail keeps the first message, so data that runs out is still reported as ending early and
    // this text shows only for a byte above 1.
    if (!in.get(&v) || v > 1) return in.fail("bad client break data");
    *has = v != 0;
    return true;
  };
  auto positions = [&](bool* has, std::vector<size_t>* list) {
    // Stays 0 when the list is absent, so the loop below does not run.
    uint32_t count = 0;
    if (!flag(has) || (*has && !in.get(&count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t p = 0;
      if (!in.get(&p)) return false;
      // Entries are appended as they are read, not sized from the count, so the list grows only
      // with bytes that are present. Appending also means the ClientBreaks passed in should start
      // empty.
      list->push_back(p);
    }
    return true;
  };
  uint32_t count = 0;
  if (!positions(&b->hasWords, &b->words) || !positions(&b->hasGraphemes, &b->graphemes) || !flag(&b->hasLines) ||
      (b->hasLines && !in.get(&count))) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t position = 0;
    uint8_t hard = 0;
    if (!in.get(&position) || !in.get(&hard) || hard > 1) return in.fail("bad client break data");
    b->lines.push_back({position, hard != 0});
  }
  return true;
}

// Each call is made as soon as its data is decoded, so when this returns false the calls before
// the problem have already reached `calls`.
bool readBuilderCalls(Reader& in, BuilderCalls& calls) {
  for (;;) {
    uint8_t op;
    if (!in.get(&op)) return false;
    switch (op) {
      // The only successful way out: kEnd has to be the last byte, and data that runs out before
      // it fails in the read above.
      case kEnd: return in.atEnd() || in.fail("bytes follow the end of the paragraph data");
      case kPushStyle: {
        TextStyle pushed;
        if (!getTextStyle(in, &pushed)) return false;
        calls.pushStyle(pushed);
        break;
      }
      // Carries no data of its own; matching pops to pushes is left to the receiver.
      case kPop: calls.pop(); break;
      case kAddText: {
        std::u16string units;
        if (!in.getUnits(&units)) return false;
        calls.addText(units);
        break;
      }
      case kAddPlaceholder: {
        PlaceholderStyle placeholder;
        if (!getPlaceholder(in, &placeholder)) return false;
        calls.addPlaceholder(placeholder);
        break;
      }
      case kClientBreaks: {
        ClientBreaks breaks;
        if (!getClientBreaks(in, &breaks)) return false;
        calls.setClientBreaks(std::move(breaks));
        break;
      }
      // The bytes give no length for a call's data, so an unknown one cannot be skipped.
      default: return in.fail("an unknown builder call");
    }
  }
}

}  // namespace tarvo::render::text::wire
