// Laying lines out: extents with the strut, the lines the line breaker finds, maximum lines with
// an ellipsis, alignment and justification.
#include "text/paragraph.h"

#include "text/line_breaker.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::render::text {

namespace {

// Rounds to hundredths: 12.346 becomes 12.35.
float littleRound(float v) { return std::round(v * 100.0f) / 100.0f; }

}  // namespace

// Widens the extent to take in a run. Ascents are negative, as y grows downwards, so the taller
// one is the minimum. A forced strut ignores the runs, since updateWithStrut sets the whole extent
// from the strut.
void Paragraph::addRunToExtent(LineExtent& extent, const ShapedRun& run) const {
  if (extent.forceStrut) return;
  extent.ascent = std::min(extent.ascent, run.correctAscent);
  extent.descent = std::max(extent.descent, run.correctDescent);
  extent.leading = std::max(extent.leading, run.correctLeading);
  extent.rawAscent = std::min(extent.rawAscent, run.font.ascent + run.baselineShift);
  extent.rawDescent = std::max(extent.rawDescent, run.font.descent + run.baselineShift);
  extent.rawLeading = std::max(extent.rawLeading, run.font.leading);
}

void Paragraph::updateWithStrut(LineExtent& extent) const {
  if (extent.forceStrut) {
    extent.ascent = strut_.ascent;
    extent.descent = strut_.descent;
    extent.leading = strut_.leading;
    extent.rawAscent = strut_.rawAscent;
    extent.rawDescent = strut_.rawDescent;
    extent.rawLeading = strut_.rawLeading;
  } else {
    // An unforced strut is a minimum: it can enlarge the line but not shrink it, and half its
    // leading goes on each side. A line ascent of -10 with a strut ascent of -12 and leading 4
    // gives min(-10, -14) = -14.
    extent.ascent = std::min(extent.ascent, strut_.ascent - strut_.leading / 2.0f);
    extent.descent = std::max(extent.descent, strut_.descent + strut_.leading / 2.0f);
    extent.rawAscent = std::min(extent.rawAscent, strut_.rawAscent - strut_.rawLeading / 2.0f);
    extent.rawDescent = std::max(extent.rawDescent, strut_.rawDescent + strut_.rawLeading / 2.0f);
  }
}

// Works out strut_ from the first typeface found for the strut's families. When it returns false,
// strut_ keeps its former value, so callers have to go by the result, which layout() stores in
// strutEnabled_.
bool Paragraph::resolveStrut() {
  const StrutStyle& strut = style_.strutStyle;
  if (!strut.strutEnabled || strut.fontSize < 0) return false;
  auto typefaces = fonts_->findTypefaces(strut.fontFamilies, strut.fontStyle);
  if (typefaces.empty()) return false;
  const FontMetrics m = typefaces.front()->metrics(strut.fontSize);
  const float leading = strut.leading < 0 ? 0 : strut.leading * strut.fontSize;
  LineExtent e;
  if (strut.heightOverride) {
    // Both branches below make the strut as high as wanted but split it differently. With ascent
    // -8, descent 2 and a wanted height of 14, half leading adds 2 on each side (-10 and 4), while
    // scaling keeps the proportions (-11.2 and 2.8).
    const float strutHeight = m.descent - m.ascent;
    const float wanted = strut.heightMultiplier * strut.fontSize;
    if (strut.halfLeading) {
      const float extra = (wanted - strutHeight) / 2;
      e.ascent = m.ascent - extra;
      e.descent = m.descent + extra;
    } else {
      e.ascent = m.ascent / strutHeight * wanted;
      e.descent = m.descent / strutHeight * wanted;
    }
  } else {
    e.ascent = m.ascent;
    e.descent = m.descent;
  }
  e.leading = leading;
  e.rawAscent = m.ascent;
  e.rawDescent = m.descent;
  e.rawLeading = m.leading;
  e.forceStrut = strut.forceStrutHeight;
  strut_ = e;
  return true;
}

// The extent of a line that has no runs to measure. Without any runs in the paragraph the last
// block's style decides, otherwise the paragraph's own text style; the default typeface stands in
// when none of the families is found.
LineExtent Paragraph::emptyExtent() const {
  const bool emptyParagraph = runs_.empty();
  TextStyle textStyle = style_.textStyle;
  if (emptyParagraph && !blocks_.empty()) textStyle = blocks_.back().style;
  auto typefaces = fonts_->findTypefaces(textStyle.fontFamilies, textStyle.fontStyle);
  std::shared_ptr<Typeface> typeface =
      typefaces.empty() ? fonts_->defaultTypeface(textStyle.fontStyle) : typefaces.front();
  LineExtent e;
  e.forceStrut = style_.strutStyle.forceStrutHeight;
  if (typeface) {
    const FontMetrics m = typeface->metrics(textStyle.fontSize);
    e.ascent = e.rawAscent = m.ascent;
    e.descent = e.rawDescent = m.descent;
    e.leading = e.rawLeading = m.leading;
  }
  if (!style_.strutStyle.forceStrutHeight && textStyle.heightOverride && textStyle.heightMultiplier > 0) {
    const float intrinsic = lineHeightOf(e);
    const float wanted = textStyle.heightMultiplier * textStyle.fontSize;
    if (style_.strutStyle.halfLeading) {
      // The missing height goes into the leading alone, leaving ascent and descent as the font has
      // them; the other branch scales all three, by 1.5 for an intrinsic height of 20 and a wanted
      // one of 30.
      e.leading += wanted - intrinsic;
    } else if (intrinsic > 0) {
      const float multiplier = wanted / intrinsic;
      e.ascent *= multiplier;
      e.descent *= multiplier;
      e.leading *= multiplier;
    }
  }
  // The single line of an empty paragraph is both its first and its last, so both height switches
  // apply to it here, before the strut is joined in.
  if (emptyParagraph) {
    const auto behavior = uint8_t(style_.textHeightBehavior);
    if (behavior & uint8_t(TextHeightBehavior::DisableFirstAscent)) e.ascent = e.rawAscent;
    if (behavior & uint8_t(TextHeightBehavior::DisableLastDescent)) e.descent = e.rawDescent;
  }
  if (strutEnabled_) updateWithStrut(e);
  e.clean = false;
  return e;
}

// Shapes, then breaks and places the lines for a width. It can be called again with another width:
// results of the previous layout are cleared first, and the runs beyond shapedRunCount_, which
// ellipsize() appended, are removed.
void Paragraph::layout(float rawWidth) {
  shape();
  // A new layout makes its own ellipses.
  runs_.erase(runs_.begin() + std::ptrdiff_t(shapedRunCount_), runs_.end());
  // Rounding down turns 100.7 into 100; an infinite width is passed on unchanged and later leaves
  // the lines unaligned.
  const float width = style_.applyRoundingHack && std::isfinite(rawWidth) ? std::floor(rawWidth) : rawWidth;
  maxWidth_ = width;
  lines_.clear();
  height_ = longestLine_ = minIntrinsicWidth_ = maxIntrinsicWidth_ = 0;
  maxWidthWithTrailingSpaces_ = 0;
  exceededMaxLines_ = false;
  // The strut comes before emptyExtent(), which reads both strutEnabled_ and strut_.
  strutEnabled_ = resolveStrut();
  const LineExtent empty = emptyExtent();
  if (clusters_.empty()) {
    // No text: one empty line of the style's height.
    Line line;
    line.extent = line.maxRunExtent = empty;
    line.height = lineHeightOf(empty);
    line.hardBreak = true;
    lines_.push_back(line);
    height_ = line.height;
    alphabeticBaseline_ = empty.baseline();
    ideographicBaseline_ = empty.ideographicBaseline();
    return;
  }
  breakLines(width);
  // Placing needs the finished lines, because alignment depends on each line's final width and on
  // whether it ends in a hard break.
  formatLines(width);
  alphabeticBaseline_ = lines_.empty() ? empty.baseline() : lines_.front().extent.baseline();
  ideographicBaseline_ = lines_.empty() ? empty.ideographicBaseline() : lines_.front().extent.ideographicBaseline();
  if (style_.maxLines == 1 || (style_.maxLines == std::numeric_limits<size_t>::max() && style_.ellipsized())) {
    minIntrinsicWidth_ = maxIntrinsicWidth_;
  }
  if (style_.applyRoundingHack) {
    minIntrinsicWidth_ = littleRound(minIntrinsicWidth_);
    maxIntrinsicWidth_ = littleRound(maxIntrinsicWidth_);
  }
}

void Paragraph::breakLines(float maxWidth) { LineBreaker(*this, maxWidth).run(); }

// Appends a line. Clusters from clusterStart to clusterEnd are its text, and those from there to
// ghostEnd are the spaces hanging after it. Horizontal placement is left to formatLines().
void Paragraph::addLine(size_t clusterStart, size_t clusterEnd, size_t ghostEnd, size_t breakTextEnd, size_t nextStart,
                        float width, float widthWithSpaces, float offsetY, const LineExtent& extent, bool hardBreak,
                        bool ellipsis) {
  Line line;
  line.clusterStart = clusterStart;
  // The two maxima keep clusterStart <= clusterEnd <= ghostEnd, which the loops and the size of
  // the shift tables rely on.
  line.clusterEnd = std::max(clusterStart, clusterEnd);
  line.ghostEnd = std::max(line.clusterEnd, ghostEnd);
  line.textEnd = breakTextEnd;
  line.textEndIncludingNewline = nextStart;
  // At device size the letter spacing outside the line's first and last glyph takes no room.
  line.width = width - edgeLetterSpacing(line.clusterStart, line.clusterEnd);
  line.widthWithSpaces = widthWithSpaces - edgeLetterSpacing(line.clusterStart, line.ghostEnd);
  line.offsetY = offsetY;
  line.extent = extent;
  line.height = lineHeightOf(extent);
  (void)hardBreak;
  // This must precede the hard break test and the longest line below, because it can change
  // ghostEnd, width and ellipsized.
  if (ellipsis) ellipsize(line, maxWidth_);
  // A line counts as ending in a hard break when its last cluster is one, when it carries
  // the ellipsis, and when it is the last line of the text.
  line.hardBreak = (line.ghostEnd > line.clusterStart && line.ghostEnd <= clusters_.size() &&
                    clusters_[line.ghostEnd - 1].hardBreak) ||
                   line.ellipsized || line.ghostEnd >= clusters_.size();
  // Right after ellipsize() the ellipsis is the line's sole piece, so back() is its width;
  // line.width does not include it.
  const float ellipsisWidth = line.ellipsized && !line.pieces.empty() ? line.pieces.back().width : 0;
  // A line of nothing but spaces has no text width and counts with its spaces instead: width 0 and
  // widthWithSpaces 12 give 12.
  longestLine_ =
      std::max(longestLine_, std::fabs(line.width) < 1e-6f ? line.widthWithSpaces : line.width + ellipsisWidth);
  lines_.push_back(std::move(line));
}

// Shapes the ellipsis text as a run of its own in the given style and typeface. The caller sets
// styleIndex and adds the run to runs_.
ShapedRun Paragraph::shapeEllipsis(const TextStyle& style, const std::shared_ptr<Typeface>& typeface) const {
  ShapedRun run;
  run.typeface = typeface;
  run.fontSize = style.fontSize;
  run.font = typeface->metrics(style.fontSize);
  auto font = makeHbFont(*typeface, style.fontSize, style.fontVariations);
  app::TextUniquePtr<hb_buffer_t> buffer(hb_buffer_create());
  hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(style_.ellipsis.data()),
                      int(style_.ellipsis.size()), 0, int(style_.ellipsis.size()));
  // Sets script, direction and language from the buffer's text; hb_shape needs a direction to be
  // set.
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), nullptr);
  for (unsigned i = 0; i < count; ++i) {
    run.glyphs.push_back(info[i].codepoint);
    run.advances.push_back(float(pos[i].x_advance) / kHbUnitsPerPixel + style.letterSpacing);
    run.offsetX.push_back(float(pos[i].x_offset) / kHbUnitsPerPixel);
    // HarfBuzz offsets grow upwards and the paragraph's downwards, hence the sign.
    run.offsetY.push_back(-float(pos[i].y_offset) / kHbUnitsPerPixel);
    run.clusters.push_back(0);
  }
  run.computePositions();
  run.correctAscent = run.font.ascent - run.font.leading / 2;
  run.correctDescent = run.font.descent + run.font.leading / 2;
  return run;
}

// Tries each cut from the end of the line back to its first cluster, shaping the ellipsis anew
// whenever the cluster before the cut belongs to another run, so that it matches the text it
// follows. At least one cluster must remain; if no cut fits, the line keeps its text and is not
// marked as ellipsized.
void Paragraph::ellipsize(Line& line, float maxWidth) {
  // Take clusters off the end until the ellipsis fits after them.
  float width = line.widthWithSpaces;
  long lastRun = -1;
  ShapedRun ellipsisRun;
  bool found = false;
  for (size_t ci = line.ghostEnd; ci > line.clusterStart; --ci) {
    const Cluster& cluster = clusters_[ci - 1];
    if (long(cluster.run) != lastRun) {
      const ShapedRun& run = runs_[cluster.run];
      std::shared_ptr<Typeface> typeface = run.typeface;
      if (!typeface) {
        auto typefaces = fonts_->findTypefaces(style_.textStyle.fontFamilies, style_.textStyle.fontStyle);
        typeface = typefaces.empty() ? fonts_->defaultTypeface(style_.textStyle.fontStyle) : typefaces.front();
      }
      if (!typeface) continue;
      ellipsisRun = shapeEllipsis(blocks_[run.styleIndex].style, typeface);
      ellipsisRun.styleIndex = run.styleIndex;
      if (ellipsisRun.advance() > maxWidth) {
        // Going back to -1 makes the next cluster shape an ellipsis again instead of reusing one
        // wider than the whole line.
        lastRun = -1;
        continue;
      }
      lastRun = long(cluster.run);
    }
    // With maxWidth 100, a text width of 110, clusters of 10 and an ellipsis of 12, the sums are
    // 122, 112, 102 and then 92, so three clusters are dropped and the text width becomes 80.
    if (width + ellipsisRun.advance() > maxWidth) {
      width -= cluster.width;
      continue;
    }
    line.width = width;
    // Clearing the ghost range along with the text means no hanging spaces come between the text
    // and the ellipsis.
    line.clusterEnd = ci;
    line.ghostEnd = ci;
    line.textEnd = line.textEndIncludingNewline = cluster.textEnd;
    line.textEndExcludingSpaces = cluster.textEnd;
    found = true;
    break;
  }
  line.ellipsized = found;
  if (found) {
    line.pieces.clear();
    // The run goes to the end of runs_, past the shaped ones, so cluster run indices stay valid
    // and the next layout can cut it off. The piece reads from runs_.back() because ellipsisRun
    // has been moved from.
    runs_.push_back(std::move(ellipsisRun));
    LinePiece piece;
    piece.run = runs_.size() - 1;
    piece.ellipsis = true;
    piece.glyphStart = 0;
    piece.glyphEnd = runs_.back().glyphs.size();
    piece.width = runs_.back().advance();
    line.pieces.push_back(piece);  // placed after the text by placePieces
  }
}

// Rebuilds the line's text pieces from its clusters, one per run, and sets their places from left
// to right relative to the line's start. Ellipsis pieces belong to no cluster, so they are set
// aside first and put back last, where formatLines() expects them.
void Paragraph::placePieces(Line& line) const {
  std::vector<LinePiece> ellipsis;
  for (const auto& p : line.pieces) {
    if (p.ellipsis) ellipsis.push_back(p);
  }
  line.pieces.clear();
  // Runs on the line in logical order with their cluster ranges, then reordered visually.
  std::vector<LinePiece> logical;
  for (size_t c = line.clusterStart; c < line.ghostEnd && c < clusters_.size(); ++c) {
    const Cluster& cluster = clusters_[c];
    if (logical.empty() || logical.back().run != cluster.run) {
      LinePiece p;
      p.run = cluster.run;
      p.clusterStart = c;
      p.glyphStart = cluster.glyphStart;
      p.glyphEnd = cluster.glyphEnd;
      logical.push_back(p);
    }
    LinePiece& p = logical.back();
    p.clusterEnd = c + 1;
    // Minimum and maximum give the right range even when glyph indices fall as clusters advance,
    // as they do in a right-to-left run.
    p.glyphStart = std::min(p.glyphStart, cluster.glyphStart);
    p.glyphEnd = std::max(p.glyphEnd, cluster.glyphEnd);
    p.width += cluster.width;
  }
  std::vector<UBiDiLevel> levels;
  for (const auto& p : logical) levels.push_back(runs_[p.run].level);
  std::vector<int32_t> order(logical.size());
  // order[i] is the logical index of the piece shown at place i: levels 0, 1, 1, 0 give 0, 2, 1,
  // 3.
  if (!logical.empty()) ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
  // The spaces after a soft break hang off a right-to-left run on its left, over what comes
  // before it; in a left-to-right run they follow its text like any other cluster.
  // Glyphs are drawn as if no run had trailing spaces: those of a left-to-right run take no
  // room there either.
  float x = 0, drawX = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    LinePiece p = logical[size_t(order[i])];
    float ghost = 0;
    // The part of this piece that lies beyond the line's text; it is zero for a piece that ends
    // before clusterEnd.
    for (size_t c = std::max(p.clusterStart, line.clusterEnd); c < p.clusterEnd; ++c) ghost += clusters_[c].width;
    if (runs_[p.run].rtl()) {
      // A right-to-left piece of 50 with 10 of trailing spaces starts at x - 10 and advances x by
      // 40, so its text begins exactly at x. The same piece left to right advances x by 50 but
      // drawX by 40.
      p.width -= ghost;
      p.x = x - ghost;
      p.drawX = drawX - ghost;
      drawX += p.width;
    } else {
      p.x = x;
      p.drawX = drawX;
      drawX += p.width - ghost;
    }
    x += p.width;
    line.pieces.push_back(p);
  }
  for (auto& e : ellipsis) {
    e.x = e.drawX = line.width;
    line.pieces.push_back(e);
  }
}

// Places each line's pieces and then moves the line as a whole through offsetX. placePieces() has
// to come first, as justify() walks the pieces in visual order.
void Paragraph::formatLines(float maxWidth) {
  const TextAlign align = style_.effectiveAlign();
  for (auto& line : lines_) {
    placePieces(line);
    const float ellipsisWidth = line.ellipsized && !line.pieces.empty() ? line.pieces.back().width : 0;
    const float lineWidth = line.width + ellipsisWidth;
    line.offsetX = 0;
    // Letter spacing puts half of itself before each cluster.
    if (line.clusterStart < line.clusterEnd && !style_.deviceAdvanceMode()) {
      const ShapedRun& first = runs_[clusters_[line.clusterStart].run];
      if (first.placeholder < 0) line.offsetX = blocks_[first.styleIndex].style.letterSpacing / 2;
    }
    const float delta = maxWidth - lineWidth;
    // A line that fills or overflows the width, or has no finite width to align in, stays at its
    // start. Otherwise, with 100 available and a line of 80, right alignment adds 20 and centring
    // 10.
    if (!std::isfinite(maxWidth) || delta <= 0) continue;
    if (align == TextAlign::Right) {
      line.offsetX += delta;
    } else if (align == TextAlign::Center) {
      line.offsetX += delta / 2;
    } else if (align == TextAlign::Justify) {
      // A line ending in a hard break is not stretched; in right-to-left text it moves to the
      // right edge instead.
      if (line.hardBreak) {
        if (style_.textDirection == TextDirection::RTL) line.offsetX = delta;
        continue;
      }
      justify(line, maxWidth);
    }
  }
}

}  // namespace tarvo::render::text

namespace tarvo::render::text {

// Stretches a line to maxWidth by giving its clusters shifts; the pieces keep their places. The
// first pass counts the gaps and measures the text, the second hands out the shifts.
void Paragraph::justify(Line& line, float maxWidth) const {
  // Clusters of the line in visual order, spaces after the break left out.
  std::vector<size_t> visual;
  for (const auto& piece : line.pieces) {
    if (piece.ellipsis) continue;
    const bool rtl = runs_[piece.run].rtl();
    for (size_t k = 0; k < piece.clusterEnd - piece.clusterStart; ++k) {
      const size_t c = rtl ? piece.clusterEnd - 1 - k : piece.clusterStart + k;
      if (c < line.clusterEnd) visual.push_back(c);
    }
  }
  // Gaps between words: runs of spaces, not counting leading or trailing ones.
  int patches = 0;
  float textLength = 0, spaceLength = 0;
  bool inPatch = false, leading = false;
  for (size_t i = 0; i < visual.size(); ++i) {
    const Cluster& cluster = clusters_[visual[i]];
    if (cluster.whitespaceBreak) {
      if (i == 0) {
        leading = true;
      } else if (!inPatch && !leading) {
        ++patches;
      }
      inPatch = !leading;
      spaceLength += cluster.width;
    } else {
      inPatch = leading = false;
    }
    textLength += cluster.width;
  }
  // A gap still open at the end is trailing space with no word after it, so it gets no share.
  if (inPatch) --patches;
  // With a single word there is nothing to stretch, and this also keeps the division below from
  // meeting zero.
  if (patches <= 0) {
    if (style_.textDirection == TextDirection::RTL) line.offsetX = maxWidth - textLength;
    return;
  }
  // The width not taken by words is shared equally, whatever each gap measured before. Words of
  // 20, 30 and 20 with two spaces of 5 in a width of 100 give (100 - 80 + 10) / 2 = 15 per gap.
  const float step = (maxWidth - textLength + spaceLength) / float(patches);
  line.shifts.assign(line.ghostEnd - line.clusterStart, 0);
  line.prevShifts.assign(line.ghostEnd - line.clusterStart, 0);
  // Hanging spaces of left-to-right runs move with the end of the text. This needs the natural
  // line.width, so it has to come before the width is replaced below.
  for (size_t c = line.clusterEnd; c < line.ghostEnd; ++c) {
    if (!runs_[clusters_[c].run].rtl()) {
      line.shifts[c - line.clusterStart] = line.prevShifts[c - line.clusterStart] = maxWidth - line.width;
    }
  }
  float previous = 0;
  float shift = 0;
  inPatch = leading = false;
  for (size_t i = 0; i < visual.size(); ++i) {
    const Cluster& cluster = clusters_[visual[i]];
    if (cluster.whitespaceBreak) {
      if (i == 0) {
        leading = true;
      } else if (!inPatch && !leading) {
        // A gap adds the step once, and every space in it then takes off its own width, so several
        // spaces together still span one step. In the example above the shifts are 10 after the
        // first gap and 20 after the second, which puts the last word at 80 to 100.
        shift += step;
        inPatch = true;
      }
      shift -= cluster.width;
    } else {
      inPatch = leading = false;
    }
    line.shifts[visual[i] - line.clusterStart] = shift;
    // The shift of the cluster before it on screen, which clusterEdges() uses for the left edge.
    line.prevShifts[visual[i] - line.clusterStart] = previous;
    previous = shift;
  }
  line.width = maxWidth;
}

// Returns a cluster's left and right edges relative to the line's start, without line.offsetX.
std::pair<float, float> Paragraph::clusterEdges(const Line& line, const LinePiece& piece, size_t c) const {
  const ShapedRun& run = runs_[piece.run];
  const Cluster& cluster = clusters_[c];
  // Positions count from the run's start, but a piece may begin in the middle of its run, so the
  // position of its first glyph is taken off.
  const float origin = piece.x - run.positions[piece.glyphStart];
  // Under justification a cluster reaches from where the one before it on screen ended to
  // its own shifted end, so that the boxes of a line leave no gaps.
  return {origin + run.positions[cluster.glyphStart] + line.prevShiftOf(c),
          origin + run.positions[cluster.glyphEnd] + line.shiftOf(c)};
}

}  // namespace tarvo::render::text

namespace tarvo::render::text {

// The letter spacing to take off a line's width in device advance mode: half that of its first
// cluster with any width and half that of its last. With a spacing of 2 at both ends that is 1 + 1
// = 2, when scaling leaves the spacing as it is.
float Paragraph::edgeLetterSpacing(size_t start, size_t end) const {
  if (!style_.deviceAdvanceMode()) return 0;
  end = std::min(end, clusters_.size());
  // Half the letter spacing of a cluster, when it is text of a script that is not cursive.
  auto half = [&](size_t c) -> float {
    const Cluster& cluster = clusters_[c];
    const ShapedRun& run = runs_[cluster.run];
    if (run.placeholder >= 0 || cluster.textStart >= text_.size()) return 0;
    uint32_t cp = text_[cluster.textStart];
    // Characters beyond the basic plane take two units and must be joined before the script
    // lookup: D83D DE00 becomes 1F600.
    if (U16_IS_LEAD(cp) && cluster.textStart + 1 < text_.size() && U16_IS_TRAIL(text_[cluster.textStart + 1])) {
      cp = U16_GET_SUPPLEMENTARY(cp, text_[cluster.textStart + 1]);
    }
    switch (hb_unicode_script(hb_unicode_funcs_get_default(), cp)) {
      case HB_SCRIPT_ARABIC:
      case HB_SCRIPT_MANDAIC:
      case HB_SCRIPT_MONGOLIAN:
      case HB_SCRIPT_NKO:
      case HB_SCRIPT_PHAGS_PA:
      case HB_SCRIPT_HANIFI_ROHINGYA:
      case HB_SCRIPT_SYRIAC: return 0;
      default: break;
    }
    return scaleToShapedSize(blocks_[run.styleIndex].style.letterSpacing, run.fontSize, style_.advanceRoundingScale) /
           2;
  };
  size_t first = start;
  while (first < end && clusters_[first].width == 0) ++first;
  // Covers an empty range as well as one of zero-width clusters, so end - 1 below cannot wrap
  // around.
  if (first >= end) return 0;
  size_t last = end - 1;
  while (last > first && clusters_[last].width == 0) --last;
  return half(first) + half(last);  // a single cluster counts twice
}

}  // namespace tarvo::render::text
