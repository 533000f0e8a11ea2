// Greedy line breaking over the cluster table (words first, clusters when a word is longer
// than the line), maximum lines with an ellipsis, line extents with the strut, alignment.
#include "text/paragraph.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::render::text {

namespace {

float littleRound(float v) { return std::round(v * 100.0f) / 100.0f; }

// Widths within a quarter pixel of the limit are compared at two decimals.
bool exceeds(float width, float maxWidth) {
  if (width < maxWidth - 0.25f) return false;
  if (width > maxWidth + 0.25f) return true;
  const float v = std::fabs(width);
  float rounded;
  if (v < 10000) {
    rounded = std::round(width * 100) * (1.0f / 100);
  } else if (v < 100000) {
    rounded = std::round(width * 10) * (1.0f / 10);
  } else {
    rounded = std::floor(width);
  }
  return rounded > maxWidth;
}

bool isCleanExtent(const LineExtent& e) { return e.ascent == 0 && e.descent == 0 && e.leading == 0; }

}  // namespace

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
    extent.ascent = std::min(extent.ascent, strut_.ascent - strut_.leading / 2.0f);
    extent.descent = std::max(extent.descent, strut_.descent + strut_.leading / 2.0f);
    extent.rawAscent = std::min(extent.rawAscent, strut_.rawAscent - strut_.rawLeading / 2.0f);
    extent.rawDescent = std::max(extent.rawDescent, strut_.rawDescent + strut_.rawLeading / 2.0f);
  }
}

bool Paragraph::resolveStrut() {
  const StrutStyle& strut = style_.strutStyle;
  if (!strut.strutEnabled || strut.fontSize < 0) return false;
  auto typefaces = fonts_->findTypefaces(strut.fontFamilies, strut.fontStyle);
  if (typefaces.empty()) return false;
  const FontMetrics m = typefaces.front()->metrics(strut.fontSize);
  const float leading = strut.leading < 0 ? 0 : strut.leading * strut.fontSize;
  LineExtent e;
  if (strut.heightOverride) {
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

LineExtent Paragraph::emptyExtent() const {
  const bool emptyParagraph = runs_.empty();
  TextStyle textStyle = style_.textStyle;
  if (emptyParagraph && !blocks_.empty()) textStyle = blocks_.back().style;
  auto typefaces = fonts_->findTypefaces(textStyle.fontFamilies, textStyle.fontStyle);
  std::shared_ptr<Typeface> typeface = typefaces.empty() ? fonts_->defaultTypeface(textStyle.fontStyle)
                                                         : typefaces.front();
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
      e.leading += wanted - intrinsic;
    } else if (intrinsic > 0) {
      const float multiplier = wanted / intrinsic;
      e.ascent *= multiplier;
      e.descent *= multiplier;
      e.leading *= multiplier;
    }
  }
  if (emptyParagraph) {
    const auto behavior = uint8_t(style_.textHeightBehavior);
    if (behavior & uint8_t(TextHeightBehavior::DisableFirstAscent)) e.ascent = e.rawAscent;
    if (behavior & uint8_t(TextHeightBehavior::DisableLastDescent)) e.descent = e.rawDescent;
  }
  if (strutEnabled_) updateWithStrut(e);
  e.clean = false;
  return e;
}

void Paragraph::layout(float rawWidth) {
  shape();
  // A new layout makes its own ellipses.
  runs_.erase(runs_.begin() + std::ptrdiff_t(shapedRunCount_), runs_.end());
  const float width = style_.applyRoundingHack && std::isfinite(rawWidth) ? std::floor(rawWidth) : rawWidth;
  maxWidth_ = width;
  lines_.clear();
  height_ = longestLine_ = minIntrinsicWidth_ = maxIntrinsicWidth_ = 0;
  maxWidthWithTrailingSpaces_ = 0;
  exceededMaxLines_ = false;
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

namespace {

// A stretch of clusters: [start, end], the end cluster counted whole when endWhole.
struct ClusterPos {
  long cluster = -1;
  bool whole = false;
};

}  // namespace

void Paragraph::breakLines(float maxWidth) {
  const long end = long(clusters_.size());  // a sentinel past the last cluster
  const bool forceStrut = strutEnabled_ && strut_.forceStrut;
  auto runOf = [&](long c) -> const ShapedRun* { return c >= 0 && c < end ? &runs_[clusters_[size_t(c)].run] : nullptr; };
  auto isPlaceholder = [&](long c) { return c >= 0 && c < end && runs_[clusters_[size_t(c)].run].placeholder >= 0; };
  auto widthOf = [&](long c) { return c >= 0 && c < end ? clusters_[size_t(c)].width : 0.0f; };
  auto isWs = [&](long c) { return c >= 0 && c < end && clusters_[size_t(c)].whitespaceBreak; };
  auto isHard = [&](long c) { return c >= 0 && c < end && clusters_[size_t(c)].hardBreak; };
  auto isSoft = [&](long c) { return c >= 0 && c < end && clusters_[size_t(c)].softBreak; };
  auto textStartOf = [&](long c) { return c >= 0 && c < end ? clusters_[size_t(c)].textStart : text_.size(); };
  auto textEndOf = [&](long c) { return c >= 0 && c < end ? clusters_[size_t(c)].textEnd : text_.size(); };

  struct Stretch {
    ClusterPos start, stop, brk;
    LineExtent extent;
    float width = 0, widthWithGhosts = 0;
  };
  auto clean = [](Stretch& s) {
    const bool force = s.extent.forceStrut;
    s.start = s.stop = ClusterPos{};
    s.width = 0;
    s.extent = LineExtent{};
    s.extent.forceStrut = force;
  };
  auto addRun = [&](Stretch& s, long c) {
    if (auto* r = runOf(c)) addRunToExtent(s.extent, *r);
  };
  auto empty = [](const Stretch& s) { return s.start.cluster == s.stop.cluster && s.start.whole == s.stop.whole; };
  auto startFrom = [&](Stretch& s, long c) {
    s.start = s.stop = ClusterPos{c, false};
    if (!isPlaceholder(c)) addRun(s, c);
    s.width = 0;
  };
  auto extendCluster = [&](Stretch& s, long c) {
    if (s.start.cluster < 0) s.start = ClusterPos{c, false};
    s.stop = ClusterPos{c, true};
    if (!isHard(c) && !isPlaceholder(c)) addRun(s, c);
    s.width += widthOf(c);
  };
  auto extendStretch = [&](Stretch& s, Stretch& other) {
    s.extent.ascent = std::min(s.extent.ascent, other.extent.ascent);
    s.extent.descent = std::max(s.extent.descent, other.extent.descent);
    s.extent.leading = std::max(s.extent.leading, other.extent.leading);
    s.extent.rawAscent = std::min(s.extent.rawAscent, other.extent.rawAscent);
    s.extent.rawDescent = std::max(s.extent.rawDescent, other.extent.rawDescent);
    s.stop = other.stop;
    s.width += other.width;
    clean(other);
  };
  auto endOfWord = [&](const Stretch& s) { return s.stop.whole && (isHard(s.stop.cluster) || isSoft(s.stop.cluster)); };

  // Only the line itself ignores its runs under a forced strut: the words gathered for it
  // keep their runs' extents, which the line metrics report.
  Stretch words, pending, line;
  line.extent.forceStrut = forceStrut;

  // Per cluster: where its word stops (the next space, break, placeholder), the widest
  // cluster up to there, the next no-break space, and running widths.
  struct {
    std::vector<size_t> stop, nextIntraWordBreak;
    std::vector<float> maxWidth;
    std::vector<double> prefix;
  } rest;
  const size_t count = clusters_.size();
  rest.stop.assign(count + 1, count);
  rest.nextIntraWordBreak.assign(count + 1, count);
  rest.maxWidth.assign(count + 1, 0);
  rest.prefix.assign(count + 1, 0);
  for (size_t i = 0; i < count; ++i) rest.prefix[i + 1] = rest.prefix[i] + clusters_[i].width;
  for (size_t i = count; i-- > 0;) {
    const long li = long(i);
    const bool stopsWord = isSoft(li) || isHard(li) || isWs(li) || isPlaceholder(li);
    rest.stop[i] = stopsWord ? i : rest.stop[i + 1];
    rest.maxWidth[i] = stopsWord ? 0 : std::max(clusters_[i].width, rest.maxWidth[i + 1]);
    rest.nextIntraWordBreak[i] = clusters_[i].intraWordBreak ? i : rest.nextIntraWordBreak[i + 1];
  }
  line.start = ClusterPos{0, false};
  line.stop = ClusterPos{0, true};
  addRun(line, 0);
  float height = 0;
  float minIntrinsic = std::numeric_limits<float>::min(), maxIntrinsic = std::numeric_limits<float>::min();
  float softLineMax = 0;
  size_t lineNumber = 1;
  bool hardLineBreak = false, tooLongWord = false, tooLongCluster = false;
  const size_t maxLines = style_.maxLines;
  const bool unlimited = maxLines == std::numeric_limits<size_t>::max();
  const bool endless = !std::isfinite(maxWidth);
  const bool hasEllipsis = style_.ellipsized();
  const auto behavior = uint8_t(style_.textHeightBehavior);
  const bool disableFirstAscent = behavior & uint8_t(TextHeightBehavior::DisableFirstAscent);
  const bool disableLastDescent = behavior & uint8_t(TextHeightBehavior::DisableLastDescent);
  bool firstLine = true;
  LineExtent maxRunExtent;
  bool needEllipsis = false;

  auto trimmedWidth = [&]() {
    float w = 0;
    bool trailing = true;
    for (long c = pending.stop.cluster; c >= pending.start.cluster && c >= 0; --c) {
      if (isPlaceholder(c)) continue;
      if (trailing) {
        if (!isWs(c)) {
          w += widthOf(c);
          trailing = false;
        }
        continue;
      }
      w += widthOf(c);
    }
    if (pending.start.cluster >= 0 && pending.stop.cluster >= pending.start.cluster) {
      w -= edgeLetterSpacing(size_t(pending.start.cluster), size_t(pending.stop.cluster) + 1);
    }
    return w;
  };

  auto placeholderExtent = [&](LineExtent& extent, long c) {
    const ShapedRun& run = *runOf(c);
    const Placeholder& p = placeholders_[size_t(run.placeholder)];
    float adjust = 0;
    if (p.style.baseline == TextBaseline::Ideographic) adjust = (extent.leading / 2 + extent.descent) / 2;
    const float h = p.style.height, offset = p.style.baselineOffset;
    ShapedRun probe = run;
    FontMetrics& m = probe.font;
    m.leading = 0;
    switch (p.style.alignment) {
      case PlaceholderAlignment::Baseline:
        m.ascent = adjust - offset;
        m.descent = adjust + h - offset;
        break;
      case PlaceholderAlignment::AboveBaseline:
        m.ascent = adjust - h;
        m.descent = adjust;
        break;
      case PlaceholderAlignment::BelowBaseline:
        m.ascent = adjust;
        m.descent = adjust + h;
        break;
      case PlaceholderAlignment::Top:
        m.descent = h + m.ascent;
        break;
      case PlaceholderAlignment::Bottom:
        m.ascent = m.descent - h;
        break;
      case PlaceholderAlignment::Middle: {
        const float mid = (-m.descent - m.ascent) / 2;
        m.descent = h / 2 - mid;
        m.ascent = -h / 2 - mid;
        break;
      }
    }
    probe.correctAscent = m.ascent;
    probe.correctDescent = m.descent;
    probe.correctLeading = 0;
    const_cast<ShapedRun&>(run).font = m;
    const_cast<ShapedRun&>(run).correctAscent = m.ascent;
    const_cast<ShapedRun&>(run).correctDescent = m.descent;
    addRunToExtent(extent, probe);
  };

  while (line.stop.cluster != end) {
    // Look ahead: collect whole words (and clusters of a word too long) that fit.
    words = Stretch{};
    pending = Stretch{};
    tooLongWord = tooLongCluster = false;
    {
      const bool force = line.extent.forceStrut;
      line.extent = LineExtent{};
      line.extent.forceStrut = force;
    }
    startFrom(words, line.start.cluster);
    startFrom(pending, line.start.cluster);
    long nextNonBreakingSpace = -1;
    for (long c = line.stop.cluster; c < end; ++c) {
      if (isHard(c)) {
      } else if (exceeds(words.width + pending.width + widthOf(c) -
                             edgeLetterSpacing(size_t(std::max(line.start.cluster, 0L)), size_t(c) + 1),
                         maxWidth)) {
        if (isWs(c)) {
          extendCluster(pending, c);
          minIntrinsic = std::max(minIntrinsic, trimmedWidth());
          extendStretch(words, pending);
          continue;
        }
        if (isPlaceholder(c)) {
          if (!empty(pending) && pending.start.cluster >= 0) {
            minIntrinsic = std::max(minIntrinsic, trimmedWidth());
            extendStretch(words, pending);
          }
          if (widthOf(c) - edgeLetterSpacing(size_t(c), size_t(c) + 1) > maxWidth && empty(words)) {
            extendCluster(pending, c);
            tooLongCluster = tooLongWord = true;
          }
          break;
        }
        float nextWordLength = pending.width, nextShortWordLength = nextWordLength;
        // The rest of the word, from tables made once per layout; only a word with a no-break
        // space inside is walked cluster by cluster.
        const size_t stop = rest.stop[size_t(c)];
        const bool walk = rest.nextIntraWordBreak[size_t(c)] < stop;
        size_t wordEnd = walk ? size_t(c) : stop;  // past the last cluster of the word looked at
        if (!walk) {
          nextWordLength = maxWidth == 0 ? std::max(nextWordLength, rest.maxWidth[size_t(c)])
                                         : nextWordLength + float(rest.prefix[stop] - rest.prefix[size_t(c)]);
        }
        for (long f = c; walk && f != end; ++f) {
          if (isSoft(f) || isHard(f) || isWs(f)) break;
          if (isPlaceholder(f)) break;
          if (nextWordLength > 0 && nextWordLength <= maxWidth && clusters_[size_t(f)].intraWordBreak) {
            nextNonBreakingSpace = f;
            nextShortWordLength = nextWordLength;
          }
          if (maxWidth == 0) {
            nextWordLength = std::max(nextWordLength, widthOf(f));
          } else {
            nextWordLength += widthOf(f);
          }
          wordEnd = size_t(f) + 1;
        }
        const size_t wordStart = size_t(pending.start.cluster >= 0 ? pending.start.cluster : c);
        if (nextWordLength - edgeLetterSpacing(wordStart, std::max(wordEnd, size_t(c) + 1)) > maxWidth) {
          if (nextNonBreakingSpace >= 0) {
            if (!exceeds(words.width + nextShortWordLength -
                             edgeLetterSpacing(size_t(std::max(line.start.cluster, 0L)), size_t(nextNonBreakingSpace)),
                         maxWidth)) {
              // The short word up to the no-break space fits this line.
              Stretch shortWord;
              shortWord.start = pending.start;
              shortWord.stop = ClusterPos{nextNonBreakingSpace, true};
              for (long k = pending.start.cluster; k <= nextNonBreakingSpace; ++k) {
                addRun(shortWord, k);
                if (k < nextNonBreakingSpace) shortWord.width += widthOf(k);
              }
              pending = shortWord;
              minIntrinsic = std::max(minIntrinsic, nextShortWordLength);
              extendStretch(words, pending);
            } else {
              clean(pending);
            }
            break;
          }
          minIntrinsic = std::max(minIntrinsic, nextWordLength);
          const long pendingCount = pending.start.cluster < 0
                                        ? 0
                                        : (pending.stop.cluster - pending.start.cluster) + (pending.stop.whole ? 1 : 0);
          // Deferring over-long words ends a line that holds words before the word.
          if ((!style_.deferOverlongWords && pendingCount > 1) || empty(words)) tooLongWord = true;
        }
        if (widthOf(c) - edgeLetterSpacing(size_t(c), size_t(c) + 1) > maxWidth) {
          extendCluster(pending, c);
          tooLongCluster = tooLongWord = true;
        }
        break;
      }
      if (isPlaceholder(c)) {
        if (!empty(pending) && pending.start.cluster >= 0) {
          minIntrinsic = std::max(minIntrinsic, trimmedWidth());
          extendStretch(words, pending);
        }
        minIntrinsic = std::max(minIntrinsic, widthOf(c));
        Stretch one;
        extendCluster(one, c);
        extendStretch(words, one);
      } else {
        extendCluster(pending, c);
        if (endOfWord(pending)) {
          minIntrinsic = std::max(minIntrinsic, trimmedWidth());
          extendStretch(words, pending);
        }
      }
      if ((hardLineBreak = isHard(c))) break;
    }

    const bool lastLine = (hasEllipsis && unlimited) || lineNumber >= maxLines;
    needEllipsis = hasEllipsis && !endless && lastLine;

    // Move forward: whole words, else the clusters of a word too long for any line; a line
    // that gets the ellipsis takes the clusters that fit too, and the ellipsis replaces some.
    [&] {
      if (!empty(words) && words.start.cluster >= 0) {
        extendStretch(line, words);
        if (!tooLongWord && !needEllipsis) return;
      }
      if (!empty(pending) && pending.start.cluster >= 0) {
        extendStretch(line, pending);
      }
    }();
    needEllipsis = needEllipsis && line.stop.cluster < end - 1;

    // Trim trailing spaces, remembering where the break was.
    line.widthWithGhosts = line.width;
    line.brk = line.stop;
    // The last cluster that widthWithGhosts counts: brk may move on to the cluster after it.
    const ClusterPos lastCounted = line.stop;
    for (long c = line.stop.cluster; c >= line.start.cluster && c >= 0 && isWs(c); --c) {
      if (line.stop.cluster > line.start.cluster) {
        line.stop = ClusterPos{line.stop.cluster - 1, true};
        line.width -= widthOf(c);
      } else {
        line.stop = ClusterPos{line.stop.cluster, line.start.whole};
        line.width = 0;
      }
    }

    // The next line starts after the spaces that follow a soft break.
    long startLine;
    float widthWithSpaces;
    if (hardLineBreak) {
      widthWithSpaces = line.width;
      long c = line.stop.cluster + 1;
      while (c < line.brk.cluster && isWs(c)) {
        widthWithSpaces += widthOf(c);
        ++c;
      }
      startLine = line.brk.cluster + 1;
    } else {
      widthWithSpaces = line.widthWithGhosts;
      long c = line.brk.cluster + 1;
      while (c < end && isWs(c)) {
        widthWithSpaces += widthOf(c);
        ++c;
      }
      if (isWs(line.brk.cluster) && line.brk.cluster < end) line.brk = ClusterPos{line.brk.cluster + 1, false};
      startLine = c;
    }
    const bool ellipsized = needEllipsis && !hardLineBreak;
    if (ellipsized) {
      // The line to be ellipsized keeps its trailing spaces: exactly the clusters its width
      // counts, so that taking clusters off for the ellipsis subtracts what they added.
      line.width = line.widthWithGhosts;
      line.stop = lastCounted;
      widthWithSpaces = line.widthWithGhosts;
    }
    // An empty line takes the paragraph style's height.
    if (isCleanExtent(line.extent)) {
      const bool force = line.extent.forceStrut;
      line.extent = emptyExtent();
      line.extent.forceStrut = force;
    }
    // Placeholders on the line grow it to fit.
    {
      const ShapedRun* lastRun = nullptr;
      for (long c = line.start.cluster; c <= line.stop.cluster && c >= 0 && c < end; ++c) {
        const ShapedRun* r = runOf(c);
        if (r == lastRun) continue;
        lastRun = r;
        if (r->placeholder >= 0) placeholderExtent(line.extent, c);
      }
    }
    maxRunExtent = line.extent;
    maxRunExtent.forceStrut = false;

    size_t textStart = textStartOf(line.start.cluster);
    size_t textEndExcl = textEndOf(line.stop.cluster);
    size_t textEnd = textStartOf(line.brk.cluster);
    size_t textWithNewlines = textStartOf(startLine);
    if (startLine == end) textWithNewlines = textEnd = text_.size();
    long clusterEnd = line.stop.cluster + 1;
    if (disableFirstAscent && firstLine) line.extent.ascent = line.extent.rawAscent;
    if (disableLastDescent && (lastLine || (startLine == end && !hardLineBreak))) {
      line.extent.descent = line.extent.rawDescent;
    }
    if (strutEnabled_) updateWithStrut(line.extent);
    const float lineHeight = lineHeightOf(line.extent);
    firstLine = false;
    if (empty(line)) {
      textEndExcl = textStart;
      clusterEnd = line.start.cluster;
    }
    textEnd = std::max(textEnd, textEndExcl);

    // The ellipsis is taken off from the end of the counted clusters, not from the spaces
    // that follow them.
    const size_t lineEnd = size_t(std::max(clusterEnd, line.start.cluster));
    addLine(size_t(line.start.cluster), lineEnd, ellipsized ? lineEnd : size_t(startLine), textEnd, textWithNewlines,
            line.width, widthWithSpaces, height, line.extent, hardLineBreak, ellipsized);
    lines_.back().textStart = textStart;
    if (!lines_.back().ellipsized) lines_.back().textEndExcludingSpaces = textEndExcl;
    lines_.back().maxRunExtent = maxRunExtent;

    // Intrinsic widths measure lines as the lines do (at device size without the end spacing).
    const float measuredWithSpaces = lines_.back().widthWithSpaces;
    softLineMax += measuredWithSpaces;
    maxIntrinsic = std::max(maxIntrinsic, softLineMax);
    if (hardLineBreak) softLineMax = 0;
    height += lineHeight;
    if (!hardLineBreak || startLine != end) {
      const bool force = line.extent.forceStrut;
      line.start = line.stop = line.brk = ClusterPos{};
      line.width = 0;
      line.extent = LineExtent{};
      line.extent.forceStrut = force;
    }
    startFrom(line, startLine);
    maxWidthWithTrailingSpaces_ = std::max(maxWidthWithTrailingSpaces_, measuredWithSpaces);
    if (hasEllipsis && unlimited) {
      if (!hardLineBreak) break;
    } else if (lastLine) {
      hardLineBreak = false;
      break;
    }
    ++lineNumber;
  }

  // The text past the last line still counts for the intrinsic widths.
  // Words and soft lines are measured as the lines are: without the spacing at their ends.
  if (line.stop.cluster >= 0) {
    float lastWord = 0;
    size_t wordStart = size_t(line.stop.cluster), softLineStart = wordStart;
    auto endWord = [&](long c) {
      minIntrinsic = std::max(minIntrinsic, lastWord - edgeLetterSpacing(wordStart, size_t(c)));
      lastWord = 0;
      wordStart = size_t(c) + 1;
    };
    auto softLineWidth = [&](long c) { return softLineMax - edgeLetterSpacing(softLineStart, size_t(c)); };
    for (long c = line.stop.cluster; c < end; ++c) {
      exceededMaxLines_ = true;
      if (isHard(c)) {
        maxIntrinsic = std::max(maxIntrinsic, softLineWidth(c));
        softLineMax = 0;
        softLineStart = size_t(c) + 1;
        endWord(c);
      } else if (isWs(c)) {
        softLineMax += widthOf(c);
        endWord(c);
      } else if (isPlaceholder(c)) {
        endWord(c);
        softLineMax += widthOf(c);
        minIntrinsic = std::max(minIntrinsic, widthOf(c) - edgeLetterSpacing(size_t(c), size_t(c) + 1));
      } else {
        softLineMax += widthOf(c);
        lastWord += widthOf(c);
      }
    }
    endWord(end);
    maxIntrinsic = std::max(maxIntrinsic, softLineWidth(end));
    if (lines_.empty()) {
      if (disableFirstAscent) line.extent.ascent = line.extent.rawAscent;
      if (disableLastDescent && !hardLineBreak) line.extent.descent = line.extent.rawDescent;
      height = std::max(height, lineHeightOf(line.extent));
    }
  }
  if (hardLineBreak) {
    // The text ends with a line break: an empty last line.
    if (disableLastDescent) line.extent.descent = line.extent.rawDescent;
    if (strutEnabled_) updateWithStrut(line.extent);
    // Its text is the break itself; it holds no cluster to draw or box.
    addLine(size_t(line.stop.cluster), size_t(line.stop.cluster), size_t(line.stop.cluster),
            textEndOf(line.brk.cluster), text_.size(), 0, 0, height, line.extent, false, needEllipsis);
    lines_.back().textStart = textStartOf(line.brk.cluster);
    lines_.back().textEndExcludingSpaces = textEndOf(line.brk.cluster);
    lines_.back().maxRunExtent = maxRunExtent;
    height += lineHeightOf(line.extent);
  }
  height_ = height;
  minIntrinsicWidth_ = minIntrinsic;
  maxIntrinsicWidth_ = maxIntrinsic;
}

void Paragraph::addLine(size_t clusterStart, size_t clusterEnd, size_t ghostEnd, size_t breakTextEnd,
                        size_t nextStart, float width, float widthWithSpaces, float offsetY,
                        const LineExtent& extent, bool hardBreak, bool ellipsis) {
  Line line;
  line.clusterStart = clusterStart;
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
  if (ellipsis) ellipsize(line, maxWidth_);
  // A line counts as ending in a hard break when its last cluster is one, when it carries
  // the ellipsis, and when it is the last line of the text.
  line.hardBreak = (line.ghostEnd > line.clusterStart && line.ghostEnd <= clusters_.size() &&
                    clusters_[line.ghostEnd - 1].hardBreak) ||
                   line.ellipsized || line.ghostEnd >= clusters_.size();
  const float ellipsisWidth = line.ellipsized && !line.pieces.empty() ? line.pieces.back().width : 0;
  longestLine_ = std::max(longestLine_,
                          std::fabs(line.width) < 1e-6f ? line.widthWithSpaces : line.width + ellipsisWidth);
  lines_.push_back(std::move(line));
}

ShapedRun Paragraph::shapeEllipsis(const TextStyle& style, const std::shared_ptr<Typeface>& typeface) const {
  ShapedRun run;
  run.typeface = typeface;
  run.fontSize = style.fontSize;
  run.font = typeface->metrics(style.fontSize);
  auto font = makeHbFont(*typeface, style.fontSize, style.fontVariations);
  app::TextUniquePtr<hb_buffer_t> buffer(hb_buffer_create());
  hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(style_.ellipsis.data()),
                      int(style_.ellipsis.size()), 0, int(style_.ellipsis.size()));
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), nullptr);
  for (unsigned i = 0; i < count; ++i) {
    run.glyphs.push_back(info[i].codepoint);
    run.advances.push_back(float(pos[i].x_advance) / kHbUnitsPerPixel + style.letterSpacing);
    run.offsetX.push_back(float(pos[i].x_offset) / kHbUnitsPerPixel);
    run.offsetY.push_back(-float(pos[i].y_offset) / kHbUnitsPerPixel);
    run.clusters.push_back(0);
  }
  run.computePositions();
  run.correctAscent = run.font.ascent - run.font.leading / 2;
  run.correctDescent = run.font.descent + run.font.leading / 2;
  return run;
}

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
        lastRun = -1;
        continue;
      }
      lastRun = long(cluster.run);
    }
    if (width + ellipsisRun.advance() > maxWidth) {
      width -= cluster.width;
      continue;
    }
    line.width = width;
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
    p.glyphStart = std::min(p.glyphStart, cluster.glyphStart);
    p.glyphEnd = std::max(p.glyphEnd, cluster.glyphEnd);
    p.width += cluster.width;
  }
  std::vector<UBiDiLevel> levels;
  for (const auto& p : logical) levels.push_back(runs_[p.run].level);
  std::vector<int32_t> order(logical.size());
  if (!logical.empty()) ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
  // The spaces after a soft break hang off a right-to-left run on its left, over what comes
  // before it; in a left-to-right run they follow its text like any other cluster.
  // Glyphs are drawn as if no run had trailing spaces: those of a left-to-right run take no
  // room there either.
  float x = 0, drawX = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    LinePiece p = logical[size_t(order[i])];
    float ghost = 0;
    for (size_t c = std::max(p.clusterStart, line.clusterEnd); c < p.clusterEnd; ++c) ghost += clusters_[c].width;
    if (runs_[p.run].rtl()) {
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
    if (!std::isfinite(maxWidth) || delta <= 0) continue;
    if (align == TextAlign::Right) {
      line.offsetX += delta;
    } else if (align == TextAlign::Center) {
      line.offsetX += delta / 2;
    } else if (align == TextAlign::Justify) {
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
  if (inPatch) --patches;
  if (patches <= 0) {
    if (style_.textDirection == TextDirection::RTL) line.offsetX = maxWidth - textLength;
    return;
  }
  const float step = (maxWidth - textLength + spaceLength) / float(patches);
  line.shifts.assign(line.ghostEnd - line.clusterStart, 0);
  line.prevShifts.assign(line.ghostEnd - line.clusterStart, 0);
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
        shift += step;
        inPatch = true;
      }
      shift -= cluster.width;
    } else {
      inPatch = leading = false;
    }
    line.shifts[visual[i] - line.clusterStart] = shift;
    line.prevShifts[visual[i] - line.clusterStart] = previous;
    previous = shift;
  }
  line.width = maxWidth;
}

std::pair<float, float> Paragraph::clusterEdges(const Line& line, const LinePiece& piece, size_t c) const {
  const ShapedRun& run = runs_[piece.run];
  const Cluster& cluster = clusters_[c];
  const float origin = piece.x - run.positions[piece.glyphStart];
  // Under justification a cluster reaches from where the one before it on screen ended to
  // its own shifted end, so that the boxes of a line leave no gaps.
  return {origin + run.positions[cluster.glyphStart] + line.prevShiftOf(c),
          origin + run.positions[cluster.glyphEnd] + line.shiftOf(c)};
}

}  // namespace tarvo::render::text

namespace tarvo::render::text {

float Paragraph::edgeLetterSpacing(size_t start, size_t end) const {
  if (!style_.deviceAdvanceMode()) return 0;
  end = std::min(end, clusters_.size());
  // Half the letter spacing of a cluster, when it is text of a script that is not cursive.
  auto half = [&](size_t c) -> float {
    const Cluster& cluster = clusters_[c];
    const ShapedRun& run = runs_[cluster.run];
    if (run.placeholder >= 0 || cluster.textStart >= text_.size()) return 0;
    uint32_t cp = text_[cluster.textStart];
    if (U16_IS_LEAD(cp) && cluster.textStart + 1 < text_.size() && U16_IS_TRAIL(text_[cluster.textStart + 1])) {
      cp = U16_GET_SUPPLEMENTARY(cp, text_[cluster.textStart + 1]);
    }
    switch (hb_unicode_script(hb_unicode_funcs_get_default(), cp)) {
      case HB_SCRIPT_ARABIC: case HB_SCRIPT_MANDAIC: case HB_SCRIPT_MONGOLIAN: case HB_SCRIPT_NKO:
      case HB_SCRIPT_PHAGS_PA: case HB_SCRIPT_HANIFI_ROHINGYA: case HB_SCRIPT_SYRIAC:
        return 0;
      default:
        break;
    }
    return scaleToShapedSize(blocks_[run.styleIndex].style.letterSpacing, run.fontSize, style_.advanceRoundingScale) / 2;
  };
  size_t first = start;
  while (first < end && clusters_[first].width == 0) ++first;
  if (first >= end) return 0;
  size_t last = end - 1;
  while (last > first && clusters_[last].width == 0) --last;
  return half(first) + half(last);  // a single cluster counts twice
}

}  // namespace tarvo::render::text
