// Itemisation and shaping: bidi levels and scripts per code unit, font runs with fallback
// per code point, HarfBuzz shaping, then the cluster table with its break properties.
#include "text/paragraph.h"
#include "text/paragraph_cache.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace tarvo::render::text {

namespace {

// Text longer than this is shaped in pieces so that one call stays bounded.
constexpr size_t kMaxShapeSpan = 1 << 14;

uint32_t codePointAt(const std::u16string& text, size_t i) {
  UChar32 c = 0;
  int32_t index = int32_t(i);
  U16_NEXT(text.data(), index, int32_t(text.size()), c);
  return uint32_t(c);
}

bool isHardBreakAt(const std::u16string& text, size_t i);

bool isHardBreakChar(uint32_t c) {
  const auto lb = u_getIntPropertyValue(UChar32(c), UCHAR_LINE_BREAK);
  return lb == U_LB_LINE_FEED || lb == U_LB_CARRIAGE_RETURN || lb == U_LB_MANDATORY_BREAK || lb == U_LB_NEXT_LINE;
}

// A carriage return followed by a line feed breaks once, at the line feed.
bool isHardBreakAt(const std::u16string& text, size_t i) {
  const uint32_t c = codePointAt(text, i);
  if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return false;
  return isHardBreakChar(c);
}

bool isNoBreakSpace(uint32_t c) { return c == 0x00A0 || c == 0x2007 || c == 0x202F || c == 0xFEFF; }

bool isControlOrSpace(uint32_t c) {
  return U_IS_SURROGATE(c) || u_isUWhiteSpace(UChar32(c)) || u_iscntrl(UChar32(c)) || isHardBreakChar(c) ||
         u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Scripts per code unit, with Common and Inherited taking the script around them.
std::vector<hb_script_t> resolveScripts(const std::u16string& text) {
  std::vector<hb_script_t> scripts(text.size(), HB_SCRIPT_COMMON);
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  hb_script_t last = HB_SCRIPT_INVALID;
  size_t firstReal = text.size();
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = codePointAt(text, i);
    const size_t n = U16_LENGTH(c);
    const hb_script_t script = hb_unicode_script(unicode, c);
    if (script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN) {
      if (firstReal == text.size()) firstReal = i;
      last = script;
    }
    for (size_t k = 0; k < n && i + k < text.size(); ++k) scripts[i + k] = last;
    i += n;
  }
  const hb_script_t first = firstReal < text.size() ? scripts[firstReal] : HB_SCRIPT_LATIN;
  for (size_t i = 0; i < firstReal && i < text.size(); ++i) scripts[i] = first;
  return scripts;
}

}  // namespace

float LineExtent::height() const { return float(std::round(double(descent) - ascent + leading)); }

void ShapedRun::computePositions() {
  positions.assign(glyphs.size() + 1, 0);
  float x = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    positions[i] = x;
    x += advances[i];
  }
  positions[glyphs.size()] = x;
}

Paragraph::Paragraph(std::shared_ptr<FontCollection> fonts, ParagraphStyle style, std::u16string text,
                     std::vector<StyleBlock> blocks, std::vector<Placeholder> placeholders)
    : fonts_(std::move(fonts)),
      style_(std::move(style)),
      text_(std::move(text)),
      blocks_(std::move(blocks)),
      placeholders_(std::move(placeholders)) {
  // Sizes a script may pass that no font can take: NaN and negative sizes draw nothing, as
  // size 0; sizes past the largest HarfBuzz can scale are held there.
  auto sane = [](float& size) {
    if (!(size >= 0)) size = 0;
    size = std::min(size, kMaxFontSize);
  };
  // Tabs become spaces when the style asks: fonts rarely have a glyph for them, and the
  // space's width and breaks are what a tab gets then.
  if (style_.replaceTabCharacters) std::replace(text_.begin(), text_.end(), u'\t', u' ');
  sane(style_.textStyle.fontSize);
  sane(style_.strutStyle.fontSize);
  for (auto& block : blocks_) sane(block.style.fontSize);
  for (auto& placeholder : placeholders_) {
    if (!std::isfinite(placeholder.style.width) || placeholder.style.width < 0) placeholder.style.width = 0;
    if (!std::isfinite(placeholder.style.height) || placeholder.style.height < 0) placeholder.style.height = 0;
    if (!std::isfinite(placeholder.style.baselineOffset)) placeholder.style.baselineOffset = 0;
  }
}

namespace {

struct ShapeContext {
  const std::u16string& text;
  const std::vector<uint8_t>& levels;
  const std::vector<hb_script_t>& scripts;
  const std::vector<uint32_t>& grapheme;  // per code unit: the index of its grapheme
  const ParagraphStyle& paragraph;
};

struct Range {
  size_t start, end;
};

void setRunMetrics(ShapedRun& run, const TextStyle& style) {
  run.correctAscent = run.font.ascent - run.font.leading * 0.5f;
  run.correctDescent = run.font.descent + run.font.leading * 0.5f;
  run.correctLeading = 0;
  run.baselineShift = style.baselineShift;
  if (style.heightOverride && style.heightMultiplier > 0) {
    const float runHeight = style.heightMultiplier * style.fontSize;
    const float intrinsic = run.correctDescent - run.correctAscent;
    if (style.halfLeading) {
      const float extra = (runHeight - intrinsic) / 2;
      run.correctAscent -= extra;
      run.correctDescent += extra;
    } else if (intrinsic > 0) {
      const float multiplier = runHeight / intrinsic;
      run.correctAscent *= multiplier;
      run.correctDescent *= multiplier;
    }
  }
  run.correctAscent += run.baselineShift;
  run.correctDescent += run.baselineShift;
}

// Shapes [range) with one typeface, split where the bidi level or the script changes; the
// clusters the typeface has glyphs for become runs, the others are left in `missing`. With
// `keepAll` every cluster becomes part of a run.
void shapeWith(const ShapeContext& ctx, Range range, const std::shared_ptr<Typeface>& typeface, const TextStyle& style,
               size_t styleIndex, bool keepAll, std::vector<ShapedRun>& runs, std::vector<Range>& missing) {
  // Device advance mode shapes at device size in coarse units and scales the results back;
  // precise shaping keeps more bits of the advances.
  const ParagraphStyle& paragraph = ctx.paragraph;
  const bool deviceAdvance = paragraph.deviceAdvanceMode();
  const float A = paragraph.advanceRoundingScale;
  const float shapeSize = deviceAdvance ? deviceShapingSize(style.fontSize, A) : style.fontSize;
  const float units = shapingUnitsPerPixel(shapeSize, deviceAdvance, paragraph.preciseShaping());
  const float toLogical = deviceAdvance ? 1.0f / A : 1.0f;
  auto font = makeHbFont(*typeface, shapeSize, style.fontVariations, units,
                         deviceAdvance ? unsigned(std::floor(shapeSize + 0.5f)) : 0);
  const FontMetrics metrics = typeface->metrics(style.fontSize);
  std::vector<hb_feature_t> features;
  if (deviceAdvance) features.push_back({HB_TAG('c', 'h', 'w', 's'), 1, 0, ~0u});
  for (const auto& f : style.fontFeatures) {
    if (f.tag.size() != 4) continue;
    features.push_back({HB_TAG(f.tag[0], f.tag[1], f.tag[2], f.tag[3]), uint32_t(f.value), 0, ~0u});
  }
  app::TextUniquePtr<hb_buffer_t> buffer(hb_buffer_create());
  const hb_language_t language =
      style.locale.empty() ? hb_language_get_default() : hb_language_from_string(style.locale.c_str(), -1);
  auto addMissing = [&](size_t s, size_t e) {
    if (!missing.empty() && missing.back().end == s) {
      missing.back().end = e;
    } else {
      missing.push_back({s, e});
    }
  };
  size_t segStart = range.start;
  while (segStart < range.end) {
    size_t segEnd = segStart + 1;
    while (segEnd < range.end && ctx.levels[segEnd] == ctx.levels[segStart] &&
           ctx.scripts[segEnd] == ctx.scripts[segStart] && segEnd - segStart < kMaxShapeSpan) {
      ++segEnd;
    }
    // Never split a surrogate pair.
    if (segEnd < range.end && U16_IS_TRAIL(ctx.text[segEnd]) && U16_IS_LEAD(ctx.text[segEnd - 1])) ++segEnd;
    const bool rtl = ctx.levels[segStart] & 1;
    hb_buffer_clear_contents(buffer.get());
    hb_buffer_set_cluster_level(buffer.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(ctx.text.data()), int(ctx.text.size()),
                        unsigned(segStart), int(segEnd - segStart));
    hb_buffer_set_direction(buffer.get(), rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer.get(), ctx.scripts[segStart]);
    hb_buffer_set_language(buffer.get(), language);
    hb_shape(font.get(), buffer.get(), features.data(), unsigned(features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), nullptr);

    // Clusters in logical order: their start indices ascending.
    std::vector<uint32_t> order;
    order.reserve(count);
    for (unsigned i = 0; i < count; ++i) order.push_back(info[i].cluster);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    auto clusterEnd = [&](size_t k) { return k + 1 < order.size() ? size_t(order[k + 1]) : segEnd; };
    // Clusters with a missing glyph, found in one pass over the glyphs.
    std::vector<bool> hasMissing(order.size(), false);
    for (unsigned i = 0; i < count; ++i) {
      if (info[i].codepoint != 0) continue;
      const size_t k = size_t(std::lower_bound(order.begin(), order.end(), info[i].cluster) - order.begin());
      if (k < order.size()) hasMissing[k] = true;
    }
    std::vector<bool> resolved(order.size(), true);
    for (size_t k = 0; k < order.size(); ++k) {
      if (hasMissing[k] && !keepAll) {
        bool onlyControls = true;
        for (size_t u = order[k]; u < clusterEnd(k);) {
          const uint32_t c = codePointAt(ctx.text, u);
          if (!isControlOrSpace(c)) onlyControls = false;
          u += U16_LENGTH(c);
        }
        resolved[k] = onlyControls;
      }
    }
    // A grapheme takes its font as a whole: one cluster without a glyph leaves all of its
    // grapheme to the next font, so sequences (emoji with joiners, flags) stay together.
    for (size_t k = 0; k < order.size();) {
      size_t k2 = k + 1;
      while (k2 < order.size() && ctx.grapheme[order[k2]] == ctx.grapheme[order[k]]) ++k2;
      bool all = true;
      for (size_t j = k; j < k2; ++j) all = all && resolved[j];
      for (size_t j = k; j < k2; ++j) resolved[j] = all;
      k = k2;
    }
    // Runs of consecutive resolved clusters.
    for (size_t k = 0; k < order.size();) {
      size_t k2 = k;
      while (k2 < order.size() && resolved[k2] == resolved[k]) ++k2;
      const size_t s = order[k], e = clusterEnd(k2 - 1);
      if (!resolved[k]) {
        addMissing(s, e);
      } else {
        ShapedRun run;
        run.typeface = typeface;
        run.fontSize = style.fontSize;
        run.font = metrics;
        run.level = ctx.levels[segStart];
        run.start = s;
        run.end = e;
        run.styleIndex = styleIndex;
        for (unsigned i = 0; i < count; ++i) {
          if (info[i].cluster < s || info[i].cluster >= e) continue;
          run.glyphs.push_back(info[i].codepoint);
          run.advances.push_back(float(pos[i].x_advance) / units * toLogical);
          run.offsetX.push_back(float(pos[i].x_offset) / units * toLogical);
          run.offsetY.push_back(-float(pos[i].y_offset) / units * toLogical);
          run.clusters.push_back(info[i].cluster);
        }
        // Rounded advance mode: a regular-weight face's pen positions land on the grid.
        if (paragraph.roundedAdvanceMode() && typeface->style().weight == 400 && !run.advances.empty()) {
          run.computePositions();
          std::vector<float> x = run.positions;
          roundPositions(x, A);
          for (size_t g = 0; g < run.advances.size(); ++g) run.advances[g] = x[g + 1] - x[g];
        }
        setRunMetrics(run, style);
        runs.push_back(std::move(run));
      }
      k = k2;
    }
    // Code units HarfBuzz gave no glyph at all (none expected) are left missing.
    if (order.empty()) addMissing(segStart, segEnd);
    segStart = segEnd;
  }
}

}  // namespace

void Paragraph::shape() {
  if (shaped_) return;
  shaped_ = true;
  // Paragraphs of one collection with the same text, styles and switches shape alike.
  ParagraphCache& cache = fonts_->paragraphCache();
  std::optional<ParagraphCacheKey> key;
  if (cache.isOn()) {
    key.emplace(text_, blocks_, placeholders_, style_, client_);
    if (auto hit = cache.find(*key)) {
      levels_ = hit->levels;
      graphemeBoundary_ = hit->graphemeBoundary;
      runs_ = hit->runs;
      clusters_ = hit->clusters;
      clusterOfUnit_ = hit->clusterOfUnit;
      unresolved_ = hit->unresolved;
      shapedRunCount_ = runs_.size();
      return;
    }
  }
  shapeText();
  shapedRunCount_ = runs_.size();
  if (key) {
    cache.store(std::move(*key), std::make_shared<const ShapedText>(ShapedText{
                                     levels_, graphemeBoundary_, runs_, clusters_, clusterOfUnit_, unresolved_}));
  }
}

void Paragraph::shapeText() {
  const size_t n = text_.size();
  levels_.assign(n, style_.textDirection == TextDirection::RTL ? 1 : 0);
  if (n > 0) {
    UErrorCode error = U_ZERO_ERROR;
    app::TextUniquePtr<UBiDi> bidi(ubidi_openSized(int32_t(n), 0, &error));
    if (bidi && U_SUCCESS(error)) {
      ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text_.data()), int32_t(n),
                    style_.textDirection == TextDirection::RTL ? 1 : 0, nullptr, &error);
      if (U_SUCCESS(error)) {
        for (size_t i = 0; i < n; ++i) levels_[i] = ubidi_getLevelAt(bidi.get(), int32_t(i));
      }
    }
  }
  const auto scripts = resolveScripts(text_);
  // Grapheme boundaries: the script's own when it gave them, else ICU's.
  graphemeBoundary_.assign(n + 1, 0);
  graphemeBoundary_[0] = graphemeBoundary_[n] = 1;
  if (client_.hasGraphemes) {
    for (size_t b : client_.graphemes) {
      if (b <= n) graphemeBoundary_[b] = 1;
    }
  } else if (n > 0) {
    UErrorCode error = U_ZERO_ERROR;
    app::TextUniquePtr<UBreakIterator> chars(
        ubrk_open(UBRK_CHARACTER, "en", reinterpret_cast<const UChar*>(text_.data()), int32_t(n), &error));
    if (U_SUCCESS(error)) {
      for (int32_t p = ubrk_next(chars.get()); p != UBRK_DONE; p = ubrk_next(chars.get())) {
        if (size_t(p) <= n) graphemeBoundary_[size_t(p)] = 1;
      }
    } else {
      std::fill(graphemeBoundary_.begin(), graphemeBoundary_.end(), 1);
    }
  }
  std::vector<uint32_t> grapheme(n + 1, 0);
  for (size_t at = 1; at < n; ++at) grapheme[at] = grapheme[at - 1] + graphemeBoundary_[at];
  ShapeContext ctx{text_, levels_, scripts, grapheme, style_};

  for (size_t b = 0; b < blocks_.size(); ++b) {
    const StyleBlock& block = blocks_[b];
    if (block.start >= block.end) continue;
    if (block.style.isPlaceholder) {
      for (size_t p = 0; p < placeholders_.size(); ++p) {
        if (placeholders_[p].textIndex != block.start) continue;
        ShapedRun run;
        run.level = levels_[block.start];
        run.start = block.start;
        run.end = block.start + 1;
        run.styleIndex = b;
        run.placeholder = int(p);
        // Top, bottom and middle alignment measure from the font of the placeholder's style.
        auto typefaces = fonts_->findTypefaces(block.style.fontFamilies, block.style.fontStyle);
        auto typeface = typefaces.empty() ? fonts_->defaultTypeface(block.style.fontStyle) : typefaces.front();
        if (typeface) run.font = typeface->metrics(block.style.fontSize);
        run.fontSize = block.style.fontSize;
        run.glyphs = {0};
        run.advances = {placeholders_[p].style.width};
        run.offsetX = {0};
        run.offsetY = {0};
        run.clusters = {uint32_t(block.start)};
        runs_.push_back(std::move(run));
      }
      continue;
    }
    auto typefaces = fonts_->findTypefaces(block.style.fontFamilies, block.style.fontStyle);
    if (typefaces.empty()) {
      if (auto fallback = fonts_->defaultTypeface(block.style.fontStyle)) typefaces.push_back(fallback);
    }
    if (typefaces.empty()) {
      // No font at all: the text keeps its place with nothing drawn and no width.
      for (size_t u = block.start; u < block.end;) {
        const uint32_t c = codePointAt(text_, u);
        const size_t len = std::min<size_t>(U16_LENGTH(c), block.end - u);
        unresolved_.push_back(c);
        ShapedRun run;
        run.level = levels_[u];
        run.start = u;
        run.end = u + len;
        run.styleIndex = b;
        run.fontSize = block.style.fontSize;
        run.glyphs = {0};
        run.advances = {0};
        run.offsetX = {0};
        run.offsetY = {0};
        run.clusters = {uint32_t(u)};
        runs_.push_back(std::move(run));
        u += len;
      }
      continue;
    }
    std::vector<Range> pending{{block.start, block.end}};
    std::vector<const Typeface*> tried;
    auto attempt = [&](const std::shared_ptr<Typeface>& typeface) {
      tried.push_back(typeface.get());
      std::vector<Range> missing;
      for (const Range& r : pending) shapeWith(ctx, r, typeface, block.style, b, false, runs_, missing);
      pending = std::move(missing);
    };
    for (const auto& typeface : typefaces) {
      if (pending.empty()) break;
      attempt(typeface);
    }
    // Fallback: the typeface the collection offers for the first uncovered code point.
    std::set<uint32_t> asked;
    while (!pending.empty() && fonts_->fontFallbackEnabled() && tried.size() < 64) {
      std::shared_ptr<Typeface> next;
      for (const Range& r : pending) {
        for (size_t u = r.start; u < r.end && !next;) {
          const uint32_t c = codePointAt(text_, u);
          u += U16_LENGTH(c);
          if (isControlOrSpace(c) || !asked.insert(c).second) continue;
          auto candidate = fonts_->fallbackFor(c, block.style.fontStyle, block.style.locale);
          if (candidate && std::find(tried.begin(), tried.end(), candidate.get()) == tried.end()) next = candidate;
        }
        if (next) break;
      }
      if (!next) break;
      attempt(next);
    }
    for (const Range& r : pending) {
      for (size_t u = r.start; u < r.end;) {
        const uint32_t c = codePointAt(text_, u);
        if (!isControlOrSpace(c)) unresolved_.push_back(c);
        u += U16_LENGTH(c);
      }
      std::vector<Range> ignored;
      shapeWith(ctx, r, typefaces.front(), block.style, b, true, runs_, ignored);
    }
  }
  std::sort(runs_.begin(), runs_.end(), [](const ShapedRun& a, const ShapedRun& b) { return a.start < b.start; });
  buildClusters();
}

void Paragraph::buildClusters() {
  clusters_.clear();
  clusterOfUnit_.assign(text_.size() + 1, -1);
  // Line break opportunities.
  std::vector<uint8_t> breakAt(text_.size() + 1, 0);  // 1 soft, 2 hard
  if (client_.hasLines) {
    for (const ClientBreaks::LineBreak& b : client_.lines) {
      if (b.position <= text_.size()) breakAt[b.position] = b.hard ? 2 : 1;
    }
  } else if (!text_.empty()) {
    UErrorCode error = U_ZERO_ERROR;
    app::TextUniquePtr<UBreakIterator> lines(
        ubrk_open(UBRK_LINE, style_.textStyle.locale.empty() ? "en" : style_.textStyle.locale.c_str(),
                  reinterpret_cast<const UChar*>(text_.data()), int32_t(text_.size()), &error));
    if (U_SUCCESS(error)) {
      for (int32_t p = ubrk_first(lines.get()); p != UBRK_DONE; p = ubrk_next(lines.get())) {
        const int32_t status = ubrk_getRuleStatus(lines.get());
        breakAt[size_t(p)] = (status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT) ? 2 : 1;
      }
    }
  }
  // Device-size shaping keeps a hyphen or dash with the text after it.
  if (style_.deviceAdvanceMode()) {
    for (size_t u = 0; u < text_.size();) {
      const uint32_t cp = codePointAt(text_, u);
      const size_t next = u + U16_LENGTH(cp);
      if (next < text_.size() && isHyphenForBreaks(cp) && breakAt[next] == 1) breakAt[next] = 0;
      u = next;
    }
  }
  for (size_t r = 0; r < runs_.size(); ++r) {
    ShapedRun& run = runs_[r];
    const TextStyle& style = blocks_[run.styleIndex].style;
    // At device size a letter spacing scales with the size the run was shaped at.
    const float letterSpacing = style_.deviceAdvanceMode()
                                    ? scaleToShapedSize(style.letterSpacing, run.fontSize, style_.advanceRoundingScale)
                                    : style.letterSpacing;
    std::vector<uint32_t> order(run.clusters.begin(), run.clusters.end());
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // The visual glyph range of each cluster, in one pass over the glyphs.
    std::vector<std::pair<size_t, size_t>> glyphRange(order.size(), {run.glyphs.size(), 0});
    for (size_t g = 0; g < run.glyphs.size(); ++g) {
      const size_t k = size_t(std::lower_bound(order.begin(), order.end(), run.clusters[g]) - order.begin());
      glyphRange[k].first = std::min(glyphRange[k].first, g);
      glyphRange[k].second = std::max(glyphRange[k].second, g + 1);
    }
    for (size_t k = 0; k < order.size(); ++k) {
      Cluster c;
      c.run = r;
      c.textStart = order[k];
      c.textEnd = k + 1 < order.size() ? order[k + 1] : run.end;
      const size_t lo = glyphRange[k].first, hi = glyphRange[k].second;
      c.glyphStart = lo;
      c.glyphEnd = hi;
      bool whitespace = run.placeholder < 0, nbsp = false, hard = false;
      for (size_t u = c.textStart; u < c.textEnd;) {
        const uint32_t cp = codePointAt(text_, u);
        if (!u_isWhitespace(UChar32(cp)) && !isNoBreakSpace(cp)) whitespace = false;
        if (isNoBreakSpace(cp)) nbsp = true;
        if (isHardBreakAt(text_, u)) hard = true;
        u += U16_LENGTH(cp);
      }
      // A lone surrogate is no character: it takes no room and draws nothing.
      bool loneSurrogates = true;
      for (size_t u = c.textStart; u < c.textEnd; ++u) {
        if (!U16_IS_SURROGATE(text_[u]) || (U16_IS_LEAD(text_[u]) && u + 1 < c.textEnd && U16_IS_TRAIL(text_[u + 1]))) {
          loneSurrogates = false;
        }
      }
      if (hard || loneSurrogates) {
        for (size_t g = lo; g < hi; ++g) run.advances[g] = 0;
      }
      // Spacing: letter spacing after every cluster, word spacing after the space where a
      // line may break (the last of a run of spaces).
      if (run.placeholder < 0 && hi > lo && !hard) {
        const size_t last = run.rtl() ? lo : hi - 1;
        if (style.letterSpacing != 0) run.advances[last] += letterSpacing;
        if (whitespace && !nbsp && breakAt[c.textEnd] != 0 && style.wordSpacing != 0) {
          run.advances[last] += style.wordSpacing;
        }
      }
      c.hardBreak = hard;
      c.whitespaceBreak = whitespace && !nbsp;
      c.intraWordBreak = whitespace && nbsp;
      c.softBreak = !hard && breakAt[c.textEnd] != 0;
      if (hard) c.softBreak = false;
      float width = 0;
      for (size_t g = lo; g < hi; ++g) width += run.advances[g];
      c.width = width;
      for (size_t u = c.textStart; u < c.textEnd; ++u) clusterOfUnit_[u] = int(clusters_.size());
      clusters_.push_back(c);
    }
    run.computePositions();
  }
  clusterOfUnit_[text_.size()] = int(clusters_.size());
}

}  // namespace tarvo::render::text
