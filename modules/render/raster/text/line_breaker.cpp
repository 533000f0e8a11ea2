/*
 * Breaks a shaped paragraph's clusters into lines and adds them to the Paragraph, along with its
 * height and intrinsic widths. For each line, gatherWords collects whole words in words_ and the
 * unfinished one in pending_, takeGathered moves what fits into line_, and finishLine trims it,
 * records it and sets line_ to the start of the next. These stretches are shared state, so the
 * steps depend on that order. Clusters left when the lines run out are only measured, and a
 * closing hard break adds an empty line.
 */
#include "text/line_breaker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::render::text {

namespace {

// Widths within a quarter pixel of the limit are compared at two decimals.
bool exceeds(float width, float maxWidth) {
  // An infinite limit ends here for any finite width, so endless lines do not overflow.
  if (width < maxWidth - 0.25f) return false;
  if (width > maxWidth + 0.25f) return true;
  const float v = std::fabs(width);
  float rounded;
  // Larger widths are compared more coarsely: one decimal from 10000, whole pixels from 100000.
  // Against a limit of 100, 100.004 rounds to 100 and fits, while 100.006 rounds to 100.01 and
  // does not.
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

// The intrinsic widths start from the smallest positive float and only grow by std::max, so they
// end above zero even for an empty paragraph. end_ is the cluster count taken once; clusters must
// not be added or removed while breaking.
LineBreaker::LineBreaker(Paragraph& paragraph, float maxWidth)
    : p_(paragraph),
      maxWidth_(maxWidth),
      end_(long(paragraph.clusters_.size())),
      minIntrinsic_(std::numeric_limits<float>::min()),
      maxIntrinsic_(std::numeric_limits<float>::min()),
      maxLines_(paragraph.style_.maxLines),
      unlimited_(maxLines_ == std::numeric_limits<size_t>::max()),
      endless_(!std::isfinite(maxWidth)),
      hasEllipsis_(paragraph.style_.ellipsized()) {
  const auto behavior = uint8_t(paragraph.style_.textHeightBehavior);
  disableFirstAscent_ = behavior & uint8_t(TextHeightBehavior::DisableFirstAscent);
  disableLastDescent_ = behavior & uint8_t(TextHeightBehavior::DisableLastDescent);
  // Only the line itself ignores its runs under a forced strut: the words gathered for it
  // keep their runs' extents, which the line metrics report.
  line_.extent.forceStrut = paragraph.strutEnabled_ && paragraph.strut_.forceStrut;
}

// This and the lookups below accept any index: outside 0…end_ − 1 they give null, false, zero or
// the end of the text. Loops can thus look one past the last cluster, and a position of end_ needs
// no special case.
const ShapedRun* LineBreaker::runOf(long c) const {
  return c >= 0 && c < end_ ? &p_.runs_[p_.clusters_[size_t(c)].run] : nullptr;
}
bool LineBreaker::isPlaceholder(long c) const {
  return c >= 0 && c < end_ && p_.runs_[p_.clusters_[size_t(c)].run].placeholder >= 0;
}
float LineBreaker::widthOf(long c) const { return c >= 0 && c < end_ ? p_.clusters_[size_t(c)].width : 0.0f; }
bool LineBreaker::isWhitespace(long c) const { return c >= 0 && c < end_ && p_.clusters_[size_t(c)].whitespaceBreak; }
bool LineBreaker::isHard(long c) const { return c >= 0 && c < end_ && p_.clusters_[size_t(c)].hardBreak; }
bool LineBreaker::isSoft(long c) const { return c >= 0 && c < end_ && p_.clusters_[size_t(c)].softBreak; }
size_t LineBreaker::textStartOf(long c) const {
  return c >= 0 && c < end_ ? p_.clusters_[size_t(c)].textStart : p_.text_.size();
}
size_t LineBreaker::textEndOf(long c) const {
  return c >= 0 && c < end_ ? p_.clusters_[size_t(c)].textEnd : p_.text_.size();
}

void LineBreaker::clean(Stretch& s) {
  s.start = s.stop = ClusterPos{};
  s.width = 0;
  resetExtent(s);
}

// forceStrut is a setting, not a measurement, so it outlives the reset; otherwise the line would
// lose it as soon as gatherWords cleared its extent.
void LineBreaker::resetExtent(Stretch& s) {
  const bool force = s.extent.forceStrut;
  s.extent = LineExtent{};
  s.extent.forceStrut = force;
}

void LineBreaker::addRun(Stretch& s, long c) const {
  if (auto* r = runOf(c)) p_.addRunToExtent(s.extent, *r);
}

// Makes an empty stretch at c that already carries the extent of c's run, so it has a height
// before any cluster is added.
void LineBreaker::startFrom(Stretch& s, long c) const {
  s.start = s.stop = ClusterPos{c, false};
  if (!isPlaceholder(c)) addRun(s, c);
  s.width = 0;
}

// A hard break or placeholder adds its width but not its run's extent; placeholders are fitted
// later, in finishLine, against the extent of the whole line.
void LineBreaker::extendCluster(Stretch& s, long c) const {
  if (s.start.cluster < 0) s.start = ClusterPos{c, false};
  s.stop = ClusterPos{c, true};
  if (!isHard(c) && !isPlaceholder(c)) addRun(s, c);
  s.width += widthOf(c);
}

// Appends other to s and empties other, so its values must be read before the call. s.start is
// left alone, so s must already be placed. Ascents are negative going up, hence min for them and
// max for descents.
void LineBreaker::extendStretch(Stretch& s, Stretch& other) {
  s.extent.ascent = std::min(s.extent.ascent, other.extent.ascent);
  s.extent.descent = std::max(s.extent.descent, other.extent.descent);
  s.extent.leading = std::max(s.extent.leading, other.extent.leading);
  s.extent.rawAscent = std::min(s.extent.rawAscent, other.extent.rawAscent);
  s.extent.rawDescent = std::max(s.extent.rawDescent, other.extent.rawDescent);
  s.stop = other.stop;
  s.width += other.width;
  clean(other);
}

// Fills, from the back, what overflowAt needs to know about the rest of a word. For clusters 5 and
// 6 wide and then a space of 3, stop is 2, 2, 2, 3, maxWidth is 6, 6, 0, 0 and prefix is 0, 5, 11,
// 14, so the word from cluster 0 measures prefix[2] − prefix[0] = 11. The extra entry at the end
// spares the last cluster a bounds test.
void LineBreaker::buildWordTables() {
  const size_t count = p_.clusters_.size();
  rest_.stop.assign(count + 1, count);
  rest_.nextIntraWordBreak.assign(count + 1, count);
  rest_.maxWidth.assign(count + 1, 0);
  rest_.prefix.assign(count + 1, 0);
  for (size_t i = 0; i < count; ++i) rest_.prefix[i + 1] = rest_.prefix[i] + p_.clusters_[i].width;
  for (size_t i = count; i-- > 0;) {
    const long li = long(i);
    const bool stopsWord = isSoft(li) || isHard(li) || isWhitespace(li) || isPlaceholder(li);
    rest_.stop[i] = stopsWord ? i : rest_.stop[i + 1];
    rest_.maxWidth[i] = stopsWord ? 0 : std::max(p_.clusters_[i].width, rest_.maxWidth[i + 1]);
    rest_.nextIntraWordBreak[i] = p_.clusters_[i].intraWordBreak ? i : rest_.nextIntraWordBreak[i + 1];
  }
}

// The pending word's width for the minimum intrinsic width. Walking backwards drops whitespace up
// to the first other cluster; whitespace further in counts. Clusters of 9, 9 and a space of 4 give
// 18, less any letter spacing at the edges.
float LineBreaker::trimmedWidth() const {
  float w = 0;
  bool trailing = true;
  for (long c = pending_.stop.cluster; c >= pending_.start.cluster && c >= 0; --c) {
    if (isPlaceholder(c)) continue;
    if (trailing) {
      if (!isWhitespace(c)) {
        w += widthOf(c);
        trailing = false;
      }
      continue;
    }
    w += widthOf(c);
  }
  if (pending_.start.cluster >= 0 && pending_.stop.cluster >= pending_.start.cluster) {
    w -= p_.edgeLetterSpacing(size_t(pending_.start.cluster), size_t(pending_.stop.cluster) + 1);
  }
  return w;
}

// Works out an ascent and descent that place the box as its alignment asks, then grows the line's
// extent by them. With height 20 and baseline offset 15, Baseline gives −15 and 5 when adjust is
// 0.
void LineBreaker::placeholderExtent(LineExtent& extent, long c) {
  const ShapedRun& run = *runOf(c);
  const Placeholder& p = p_.placeholders_[size_t(run.placeholder)];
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
    case PlaceholderAlignment::Top: m.descent = h + m.ascent; break;
    case PlaceholderAlignment::Bottom: m.ascent = m.descent - h; break;
    case PlaceholderAlignment::Middle: {
      // The middle of the run's own font box, measured upwards. For ascent −12 and descent 4 it is
      // 4, so a box 10 high gets ascent −9 and descent 1, centred on the same point.
      const float mid = (-m.descent - m.ascent) / 2;
      m.descent = h / 2 - mid;
      m.ascent = -h / 2 - mid;
      break;
    }
  }
  probe.correctAscent = m.ascent;
  probe.correctDescent = m.descent;
  probe.correctLeading = 0;
  // The placeholder's run keeps the metrics it was placed with, for the line's queries.
  ShapedRun& placed = p_.runs_[p_.clusters_[size_t(c)].run];
  placed.font = m;
  placed.correctAscent = m.ascent;
  placed.correctDescent = m.descent;
  p_.addRunToExtent(extent, probe);
}

void LineBreaker::run() {
  buildWordTables();
  line_.start = ClusterPos{0, false};
  line_.stop = ClusterPos{0, true};
  addRun(line_, 0);
  // A paragraph without clusters skips the loop, as stop and end_ are both 0; measureRest then
  // supplies its height.
  while (line_.stop.cluster != end_) {
    gatherWords();
    // With an ellipsis and no line limit, every line counts as a possible last one, because the
    // first that has to wrap gets the ellipsis.
    const bool lastLine = (hasEllipsis_ && unlimited_) || lineNumber_ >= maxLines_;
    needEllipsis_ = hasEllipsis_ && !endless_ && lastLine;
    takeGathered();
    // Decided only after the words are taken: a line that reached the last cluster has nothing to
    // cut.
    needEllipsis_ = needEllipsis_ && line_.stop.cluster < end_ - 1;
    if (!finishLine(lastLine)) break;
    ++lineNumber_;
  }
  measureRest();
  // Still set here only if the text ended in a hard break within the line limit; finishLine clears
  // it when the limit stops the layout.
  if (hardLineBreak_) addEmptyLastLine();
  p_.height_ = height_;
  p_.minIntrinsicWidth_ = minIntrinsic_;
  p_.maxIntrinsicWidth_ = maxIntrinsic_;
}

void LineBreaker::gatherWords() {
  words_ = Stretch{};
  pending_ = Stretch{};
  tooLongWord_ = false;
  resetExtent(line_);
  startFrom(words_, line_.start.cluster);
  startFrom(pending_, line_.start.cluster);
  long nextNonBreakingSpace = -1;
  for (long c = line_.stop.cluster; c < end_; ++c) {
    // A hard break is taken without a width test, so it stays on the line it ends however full
    // that line is.
    if (isHard(c)) {
    } else if (exceeds(words_.width + pending_.width + widthOf(c) -
                           p_.edgeLetterSpacing(size_t(std::max(line_.start.cluster, 0L)), size_t(c) + 1),
                       maxWidth_)) {
      if (overflowAt(c, nextNonBreakingSpace)) continue;
      break;
    }
    if (isPlaceholder(c)) {
      // A placeholder is a word of its own: the word before it is closed first, then it joins
      // words_ through a temporary stretch.
      if (!empty(pending_) && pending_.start.cluster >= 0) {
        minIntrinsic_ = std::max(minIntrinsic_, trimmedWidth());
        extendStretch(words_, pending_);
      }
      minIntrinsic_ = std::max(minIntrinsic_, widthOf(c));
      Stretch one;
      extendCluster(one, c);
      extendStretch(words_, one);
    } else {
      extendCluster(pending_, c);
      if (endOfWord(pending_)) {
        minIntrinsic_ = std::max(minIntrinsic_, trimmedWidth());
        extendStretch(words_, pending_);
      }
    }
    if ((hardLineBreak_ = isHard(c))) break;
  }
}

// Handles a cluster that does not fit. Returns true if c was taken and gathering goes on, false if
// the line ends. Whitespace is taken past the limit, since finishLine trims it from the line's
// width.
bool LineBreaker::overflowAt(long c, long& nextNonBreakingSpace) {
  if (isWhitespace(c)) {
    extendCluster(pending_, c);
    minIntrinsic_ = std::max(minIntrinsic_, trimmedWidth());
    extendStretch(words_, pending_);
    return true;
  }
  if (isPlaceholder(c)) {
    if (!empty(pending_) && pending_.start.cluster >= 0) {
      minIntrinsic_ = std::max(minIntrinsic_, trimmedWidth());
      extendStretch(words_, pending_);
    }
    // Wider than any line and with nothing before it, the placeholder is taken anyway, as no later
    // line could hold it.
    if (widthOf(c) - p_.edgeLetterSpacing(size_t(c), size_t(c) + 1) > maxWidth_ && empty(words_)) {
      extendCluster(pending_, c);
      tooLongWord_ = true;
    }
    return false;
  }
  float nextWordLength = pending_.width, nextShortWordLength = nextWordLength;
  // The rest of the word, from tables made once per layout; only a word with a no-break space
  // inside is walked cluster by cluster.
  const size_t stop = rest_.stop[size_t(c)];
  const bool walk = rest_.nextIntraWordBreak[size_t(c)] < stop;
  size_t wordEnd = walk ? size_t(c) : stop;  // past the last cluster of the word looked at
  // At a maximum width of 0 a word can break between any clusters, so its widest cluster is what
  // counts: 5, 7 and 6 give 7 rather than 18.
  if (!walk) {
    nextWordLength = maxWidth_ == 0 ? std::max(nextWordLength, rest_.maxWidth[size_t(c)])
                                    : nextWordLength + float(rest_.prefix[stop] - rest_.prefix[size_t(c)]);
  }
  for (long f = c; walk && f != end_; ++f) {
    if (isSoft(f) || isHard(f) || isWhitespace(f)) break;
    if (isPlaceholder(f)) break;
    // Remembers the last no-break space from c onwards whose preceding part of the word would fit
    // a line by itself; the short length leaves out the space.
    if (nextWordLength > 0 && nextWordLength <= maxWidth_ && p_.clusters_[size_t(f)].intraWordBreak) {
      nextNonBreakingSpace = f;
      nextShortWordLength = nextWordLength;
    }
    if (maxWidth_ == 0) {
      nextWordLength = std::max(nextWordLength, widthOf(f));
    } else {
      nextWordLength += widthOf(f);
    }
    wordEnd = size_t(f) + 1;
  }
  const size_t wordStart = size_t(pending_.start.cluster >= 0 ? pending_.start.cluster : c);
  const float wordMeasure = nextWordLength - p_.edgeLetterSpacing(wordStart, std::max(wordEnd, size_t(c) + 1));
  // The word fits no line, not even alone. With a limit of 100, words of 70, a pending 28, then a
  // no-break space of 5 and 80 more, the word measures 113. Its first part makes 70 + 28 = 98, so
  // it stays on this line and the break falls at the no-break space. A word that passes this test
  // is left in pending_ and moves whole to the next line.
  if (wordMeasure > maxWidth_) {
    if (nextNonBreakingSpace >= 0) {
      if (!exceeds(words_.width + nextShortWordLength -
                       p_.edgeLetterSpacing(size_t(std::max(line_.start.cluster, 0L)), size_t(nextNonBreakingSpace)),
                   maxWidth_)) {
        // The short word up to the no-break space fits this line.
        Stretch shortWord;
        shortWord.start = pending_.start;
        shortWord.stop = ClusterPos{nextNonBreakingSpace, true};
        for (long k = pending_.start.cluster; k <= nextNonBreakingSpace; ++k) {
          addRun(shortWord, k);
          // The no-break space belongs to the stretch but adds no width, as a space at the line's
          // end would not.
          if (k < nextNonBreakingSpace) shortWord.width += widthOf(k);
        }
        pending_ = shortWord;
        minIntrinsic_ = std::max(minIntrinsic_,
                                 nextShortWordLength - p_.edgeLetterSpacing(wordStart, size_t(nextNonBreakingSpace)));
        extendStretch(words_, pending_);
      } else {
        // Clearing the word keeps takeGathered from adding any of it, so the line ends after
        // words_.
        clean(pending_);
      }
      return false;
    }
    minIntrinsic_ = std::max(minIntrinsic_, wordMeasure);
    // A stop that is not whole leaves its cluster out: from 4 to a whole 7 is four clusters, to a
    // 7 that is not whole three.
    const long pendingCount = pending_.start.cluster < 0
                                  ? 0
                                  : (pending_.stop.cluster - pending_.start.cluster) + (pending_.stop.whole ? 1 : 0);
    // Deferring over-long words ends a line that holds words before the word.
    if ((!p_.style_.deferOverlongWords && pendingCount > 1) || empty(words_)) tooLongWord_ = true;
  }
  // A single cluster wider than the line is taken all the same, so that breaking moves forward.
  if (widthOf(c) - p_.edgeLetterSpacing(size_t(c), size_t(c) + 1) > maxWidth_) {
    extendCluster(pending_, c);
    tooLongWord_ = true;
  }
  return false;
}

// Whole words, else the clusters of a word too long for any line; a line that gets the ellipsis
// takes the clusters that fit too, and the ellipsis replaces some.
void LineBreaker::takeGathered() {
  if (!empty(words_) && words_.start.cluster >= 0) {
    extendStretch(line_, words_);
    // The pending word is not lost: finishLine starts the next line after words_, and gatherWords
    // collects it again from there.
    if (!tooLongWord_ && !needEllipsis_) return;
  }
  if (!empty(pending_) && pending_.start.cluster >= 0) extendStretch(line_, pending_);
}

// Returns whether run() should go on to another line. Trimming and the next start come first, then
// the extent, because the recorded text ranges and height depend on both.
bool LineBreaker::finishLine(bool lastLine) {
  Stretch& line = line_;
  // Trim trailing spaces, remembering where the break was.
  line.widthWithGhosts = line.width;
  line.brk = line.stop;
  // The last cluster that widthWithGhosts counts: brk may move on to the cluster after it.
  const ClusterPos lastCounted = line.stop;
  for (long c = line.stop.cluster; c >= line.start.cluster && c >= 0 && isWhitespace(c); --c) {
    if (line.stop.cluster > line.start.cluster) {
      line.stop = ClusterPos{line.stop.cluster - 1, true};
      line.width -= widthOf(c);
    } else {
      // A line of nothing but spaces shrinks to an empty stretch at its first cluster instead of
      // moving stop before start.
      line.stop = ClusterPos{line.stop.cluster, line.start.whole};
      line.width = 0;
    }
  }

  // The next line starts after the spaces that follow a soft break.
  long startLine;
  float widthWithSpaces;
  if (hardLineBreak_) {
    widthWithSpaces = line.width;
    long c = line.stop.cluster + 1;
    while (c < line.brk.cluster && isWhitespace(c)) {
      widthWithSpaces += widthOf(c);
      ++c;
    }
    startLine = line.brk.cluster + 1;
  } else {
    widthWithSpaces = line.widthWithGhosts;
    long c = line.brk.cluster + 1;
    while (c < end_ && isWhitespace(c)) {
      widthWithSpaces += widthOf(c);
      ++c;
    }
    if (isWhitespace(line.brk.cluster) && line.brk.cluster < end_) line.brk = ClusterPos{line.brk.cluster + 1, false};
    startLine = c;
  }
  const bool ellipsized = needEllipsis_ && !hardLineBreak_;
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
    line.extent = p_.emptyExtent();
    line.extent.forceStrut = force;
  }
  // Placeholders on the line grow it to fit.
  {
    // Neighbouring clusters of one run are skipped, so a placeholder's run is fitted once. As this
    // follows the fallback above, a line of placeholders alone grows from the paragraph style's
    // extent.
    const ShapedRun* lastRun = nullptr;
    for (long c = line.start.cluster; c <= line.stop.cluster && c >= 0 && c < end_; ++c) {
      const ShapedRun* r = runOf(c);
      if (r == lastRun) continue;
      lastRun = r;
      if (r->placeholder >= 0) placeholderExtent(line.extent, c);
    }
  }
  // Kept before the height behaviour and strut change the extent, so the line can report what its
  // runs and placeholders needed.
  maxRunExtent_ = line.extent;
  maxRunExtent_.forceStrut = false;

  // Three ends are tracked: after the trimmed text, at the break, and at the next line's start. On
  // the paragraph's last line the break can still point at the last cluster, so textEnd is moved
  // to the end of the text.
  size_t textStart = textStartOf(line.start.cluster);
  size_t textEndExcl = textEndOf(line.stop.cluster);
  size_t textEnd = textStartOf(line.brk.cluster);
  size_t textWithNewlines = textStartOf(startLine);
  if (startLine == end_) textWithNewlines = textEnd = p_.text_.size();
  long clusterEnd = line.stop.cluster + 1;
  // The raw metrics must be in place before the strut and the line height, which both read this
  // extent.
  if (disableFirstAscent_ && firstLine_) line.extent.ascent = line.extent.rawAscent;
  if (disableLastDescent_ && (lastLine || (startLine == end_ && !hardLineBreak_))) {
    line.extent.descent = line.extent.rawDescent;
  }
  if (p_.strutEnabled_) p_.updateWithStrut(line.extent);
  const float lineHeight = p_.lineHeightOf(line.extent);
  firstLine_ = false;
  if (empty(line)) {
    textEndExcl = textStart;
    clusterEnd = line.start.cluster;
  }
  // When a line breaks inside a word, brk and stop are the same cluster: one covering text 10 to
  // 11 gives textEnd 10 but textEndExcl 11, and the larger is right.
  textEnd = std::max(textEnd, textEndExcl);

  // The ellipsis is taken off from the end of the counted clusters, not from the spaces that
  // follow them.
  const size_t lineEnd = size_t(std::max(clusterEnd, line.start.cluster));
  p_.addLine(size_t(line.start.cluster), lineEnd, ellipsized ? lineEnd : size_t(startLine), textEnd, textWithNewlines,
             line.width, widthWithSpaces, height_, line.extent, hardLineBreak_, ellipsized);
  p_.lines_.back().textStart = textStart;
  if (!p_.lines_.back().ellipsized) p_.lines_.back().textEndExcludingSpaces = textEndExcl;
  p_.lines_.back().maxRunExtent = maxRunExtent_;

  // Intrinsic widths measure lines as the lines do (at device size without the end spacing).
  const float measuredWithSpaces = p_.lines_.back().widthWithSpaces;
  // Soft-wrapped lines add up to the width the text would have unwrapped: 94 and then 80 give 174.
  // A hard break starts the sum again.
  softLineMax_ += measuredWithSpaces;
  maxIntrinsic_ = std::max(maxIntrinsic_, softLineMax_);
  if (hardLineBreak_) softLineMax_ = 0;
  height_ += lineHeight;
  // When a hard break ends the text, brk and the extent are kept, because addEmptyLastLine takes
  // its text range and height from them.
  if (!hardLineBreak_ || startLine != end_) {
    line.start = line.stop = line.brk = ClusterPos{};
    line.width = 0;
    resetExtent(line);
  }
  startFrom(line, startLine);
  p_.maxWidthWithTrailingSpaces_ = std::max(p_.maxWidthWithTrailingSpaces_, measuredWithSpaces);
  // Without a line limit, only a hard break lets the layout go on; a line that had to wrap was the
  // last.
  if (hasEllipsis_ && unlimited_) return hardLineBreak_;
  if (lastLine) {
    hardLineBreak_ = false;
    return false;
  }
  return true;
}

// Words and soft lines are measured as the lines are: without the spacing at their ends.
void LineBreaker::measureRest() {
  Stretch& line = line_;
  if (line.stop.cluster < 0) return;
  float lastWord = 0;
  // Usually the start finishLine set for the next line. softLineMax_ still holds the soft lines
  // before it, so the sum runs on across the cut.
  size_t wordStart = size_t(line.stop.cluster), softLineStart = wordStart;
  auto endWord = [&](long c) {
    minIntrinsic_ = std::max(minIntrinsic_, lastWord - p_.edgeLetterSpacing(wordStart, size_t(c)));
    lastWord = 0;
    wordStart = size_t(c) + 1;
  };
  auto softLineWidth = [&](long c) { return softLineMax_ - p_.edgeLetterSpacing(softLineStart, size_t(c)); };
  for (long c = line.stop.cluster; c < end_; ++c) {
    // Any cluster reached here got no line, which is what marks the paragraph as cut; its width
    // still counts towards the intrinsic widths.
    p_.exceededMaxLines_ = true;
    if (isHard(c)) {
      maxIntrinsic_ = std::max(maxIntrinsic_, softLineWidth(c));
      softLineMax_ = 0;
      softLineStart = size_t(c) + 1;
      endWord(c);
    } else if (isWhitespace(c)) {
      softLineMax_ += widthOf(c);
      endWord(c);
    } else if (isPlaceholder(c)) {
      endWord(c);
      softLineMax_ += widthOf(c);
      minIntrinsic_ = std::max(minIntrinsic_, widthOf(c) - p_.edgeLetterSpacing(size_t(c), size_t(c) + 1));
    } else {
      softLineMax_ += widthOf(c);
      lastWord += widthOf(c);
    }
  }
  // The last word and soft line have no break after them to close them, so the end of the text
  // does.
  endWord(end_);
  maxIntrinsic_ = std::max(maxIntrinsic_, softLineWidth(end_));
  if (p_.lines_.empty()) {
    if (disableFirstAscent_) line.extent.ascent = line.extent.rawAscent;
    if (disableLastDescent_ && !hardLineBreak_) line.extent.descent = line.extent.rawDescent;
    height_ = std::max(height_, p_.lineHeightOf(line.extent));
  }
}

// Text such as "a\n" shows a second, empty line. It has no width or clusters and takes the extent
// kept from the line before, with the last-descent rule and strut applied again.
void LineBreaker::addEmptyLastLine() {
  Stretch& line = line_;
  if (disableLastDescent_) line.extent.descent = line.extent.rawDescent;
  if (p_.strutEnabled_) p_.updateWithStrut(line.extent);
  // Its text is the break itself; it holds no cluster to draw or box.
  p_.addLine(size_t(line.stop.cluster), size_t(line.stop.cluster), size_t(line.stop.cluster),
             textEndOf(line.brk.cluster), p_.text_.size(), 0, 0, height_, line.extent, false, needEllipsis_);
  p_.lines_.back().textStart = textStartOf(line.brk.cluster);
  p_.lines_.back().textEndExcludingSpaces = textEndOf(line.brk.cluster);
  p_.lines_.back().maxRunExtent = maxRunExtent_;
  height_ += p_.lineHeightOf(line.extent);
}

}  // namespace tarvo::render::text
