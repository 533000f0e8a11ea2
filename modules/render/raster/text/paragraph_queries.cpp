// What scripts ask of a laid-out paragraph: line metrics, boxes for a text range and for
// placeholders, the text position at a point, word boundaries.
#include "text/paragraph.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::render::text {

namespace {
double littleRound(double v) { return std::round(v * 100.0) / 100.0; }
}  // namespace

std::vector<LineMetricsResult> Paragraph::lineMetrics() const {
  std::vector<LineMetricsResult> out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    LineMetricsResult m;
    m.startIndex = line.textStart;
    m.endExcludingWhitespaces = line.textEndExcludingSpaces;
    m.endIndex = line.textEnd;
    m.endIncludingNewline = line.textEndIncludingNewline;
    m.hardBreak = line.hardBreak;
    m.ascent = -line.maxRunExtent.ascent;
    m.descent = line.maxRunExtent.descent;
    m.height = line.height;
    m.width = line.width;  // the ellipsis is not counted
    if (style_.applyRoundingHack) {
      m.height = littleRound(m.height);
      m.width = littleRound(m.width);
    }
    m.left = line.offsetX;
    m.baseline = double(line.offsetY) + line.height - line.extent.descent;
    m.lineNumber = i;
    out.push_back(m);
  }
  return out;
}

int Paragraph::lineNumberAt(size_t index) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (index >= lines_[i].textStart && index < lines_[i].textEndIncludingNewline) return int(i);
  }
  return -1;
}

std::vector<size_t> Paragraph::utf8Offsets() const {
  std::vector<size_t> utf8(text_.size() + 1, 0);
  size_t bytes = 0;
  for (size_t i = 0; i < text_.size();) {
    const char16_t u = text_[i];
    size_t units = 1, length;
    if (U16_IS_LEAD(u) && i + 1 < text_.size() && U16_IS_TRAIL(text_[i + 1])) {
      units = 2;
      length = 4;
    } else {
      length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    for (size_t k = 0; k < units; ++k) utf8[i + k] = bytes;
    bytes += length;
    i += units;
  }
  utf8[text_.size()] = bytes;
  return utf8;
}

int Paragraph::lineNumberAtUtf8(size_t utf8Index) const {
  const std::vector<size_t> utf8 = utf8Offsets();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (utf8Index >= utf8[lines_[i].textStart] && utf8Index < utf8[lines_[i].textEndIncludingNewline]) return int(i);
  }
  return -1;
}

std::vector<TextBox> Paragraph::rectsForRange(size_t start, size_t end, RectHeightStyle heightStyle,
                                              RectWidthStyle widthStyle) const {
  std::vector<TextBox> boxes;
  end = std::min(end, text_.size());
  // Only whole graphemes count: the start moves forward and the end back to a boundary.
  if (start < text_.size() && end > start) {
    // An offset inside a surrogate pair moves to the pair's start first.
    auto pairStart = [&](size_t i) {
      return i > 0 && i < text_.size() && U16_IS_TRAIL(text_[i]) && U16_IS_LEAD(text_[i - 1]) ? i - 1 : i;
    };
    if (!graphemeBoundaryAt(start)) start = nextGrapheme(start);
    if (end < text_.size()) {
      end = pairStart(end);
      if (!graphemeBoundaryAt(end)) end = previousGrapheme(end);
    }
  }
  if (start >= end || start > text_.size()) return boxes;
  for (const Line& line : lines_) {
    if (line.textStart >= end || line.textEndIncludingNewline <= start) continue;
    const ShapedRun* lastRun = nullptr;
    const size_t startBox = boxes.size();
    // Max width: after each run, the line's outer boxes reach out to the line's edges (not on
    // the last line), as Skia's paragraph module extends them.
    auto extendToEdges = [&] {
      if (widthStyle != RectWidthStyle::Max || &line == &lines_.back() || boxes.size() <= startBox) return;
      const float ellipsisWidth = line.ellipsized && !line.pieces.empty() ? line.pieces.back().width : 0;
      const float lineStart = line.offsetX, lineEnd = line.offsetX + line.width + ellipsisWidth;
      TextBox left = boxes[startBox], right = boxes.back();
      if (left.left > lineStart && left.direction == TextDirection::RTL) {
        left.right = left.left;
        left.left = 0;
        boxes.insert(boxes.begin() + std::ptrdiff_t(startBox) + 1, left);
      }
      if (right.direction == TextDirection::LTR && right.right >= lineEnd &&
          right.right < maxWidthWithTrailingSpaces_) {
        right.left = right.right;
        right.right = maxWidthWithTrailingSpaces_;
        boxes.push_back(right);
      }
    };
    const float baseline = line.height - line.extent.descent;
    for (const LinePiece& piece : line.pieces) {
      const ShapedRun& run = runs_[piece.run];
      float left = INFINITY, right = -INFINITY;
      if (piece.ellipsis) {
        // The ellipsis stands for the text from the last kept cluster on.
        if (line.clusterEnd == line.clusterStart || clusters_[line.clusterEnd - 1].textStart >= end) continue;
        left = 0;
        right = piece.width;
      }
      for (size_t c = piece.clusterStart; c < piece.clusterEnd; ++c) {
        const Cluster& cluster = clusters_[c];
        if (cluster.textEnd <= start || cluster.textStart >= end) continue;
        if (c >= line.clusterEnd && !cluster.whitespaceBreak) continue;
        auto [x0, x1] = clusterEdges(line, piece, c);
        // A range that covers part of a cluster (one glyph for several characters) gets the
        // same part of its width, measured from the cluster's logical start.
        const size_t from = std::max(start, cluster.textStart), to = std::min(end, cluster.textEnd);
        if (from > cluster.textStart || to < cluster.textEnd) {
          const float unit = (x1 - x0) / float(cluster.textEnd - cluster.textStart);
          const float a = unit * float(from - cluster.textStart), b = unit * float(to - cluster.textStart);
          if (run.rtl()) {
            const float right = x1;
            x0 = right - b;
            x1 = right - a;
          } else {
            const float left0 = x0;
            x0 = left0 + a;
            x1 = left0 + b;
          }
        }
        left = std::min(left, std::min(x0, x1) - piece.x);
        right = std::max(right, std::max(x0, x1) - piece.x);
      }
      if (!(left <= right)) continue;
      TextBox box;
      box.left = line.offsetX + piece.x + left;
      box.right = line.offsetX + piece.x + right;
      box.direction = run.rtl() ? TextDirection::RTL : TextDirection::LTR;
      if (heightStyle == RectHeightStyle::Tight) {
        // A run with its own line height is boxed by its font's extent around the baseline.
        const bool ownHeight = run.placeholder >= 0 || (blocks_[run.styleIndex].style.heightOverride &&
                                                        blocks_[run.styleIndex].style.heightMultiplier > 0);
        const float ascent = ownHeight ? run.font.ascent : run.correctAscent;
        const float descent = ownHeight ? run.font.descent : run.correctDescent;
        box.top = line.offsetY + baseline + ascent;
        box.bottom = line.offsetY + baseline + descent;
      } else if (heightStyle == RectHeightStyle::Strut) {
        if (strutEnabled_ && style_.strutStyle.fontSize > 0) {
          box.top = line.offsetY + line.extent.baseline() + strut_.ascent;
          box.bottom = line.offsetY + line.extent.baseline() + strut_.descent;
        } else {
          // Without a strut: the run's own extent, typographic (the font's) where the height
          // behaviour dropped the first ascent or the last descent.
          const auto behavior = uint8_t(style_.textHeightBehavior);
          const bool fontAscent =
              run.placeholder >= 0 ||
              (&line == &lines_.front() && (behavior & uint8_t(TextHeightBehavior::DisableFirstAscent)));
          const bool fontDescent =
              run.placeholder >= 0 ||
              (&line == &lines_.back() && (behavior & uint8_t(TextHeightBehavior::DisableLastDescent)));
          const float ascent = fontAscent ? run.font.ascent : run.correctAscent;
          const float descent = fontDescent ? run.font.descent : run.correctDescent;
          box.top = line.offsetY + (line.height - line.extent.ideographicBaseline()) + line.extent.leading / 2 -
                    line.extent.ascent + ascent;
          box.bottom = box.top + (descent - ascent);
        }
      } else {
        // The line's height, less what rounding it to whole pixels added above; the line
        // spacing styles move the box by what the line height added above the text.
        float top = (line.height - line.extent.ideographicBaseline()), bottom = line.height;
        const float shift = line.extent.rawAscent - line.extent.ascent;
        const bool first = &line == &lines_.front(), last = &line == &lines_.back();
        if (heightStyle == RectHeightStyle::IncludeLineSpacingTop) {
          if (first) top += shift;
        } else if (heightStyle == RectHeightStyle::IncludeLineSpacingMiddle) {
          top += shift / 2;
          bottom += shift / 2;
          if (first) top += shift / 2;
          if (last) bottom -= shift / 2;
        } else if (heightStyle == RectHeightStyle::IncludeLineSpacingBottom) {
          top += shift;
          bottom += shift;
          if (last) bottom -= shift;
        }
        box.top = line.offsetY + top;
        box.bottom = line.offsetY + bottom;
      }
      // Boxes of neighbouring runs merge when they share direction, font and line height.
      const bool mergeable =
          lastRun && !boxes.empty() && lastRun->rtl() == run.rtl() && lastRun->placeholder < 0 && run.placeholder < 0 &&
          lastRun->typeface == run.typeface && lastRun->fontSize == run.fontSize &&
          blocks_[lastRun->styleIndex].style.fontVariations == blocks_[run.styleIndex].style.fontVariations &&
          blocks_[lastRun->styleIndex].style.heightMultiplier == blocks_[run.styleIndex].style.heightMultiplier;
      lastRun = &run;
      auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
      if (mergeable && near(boxes.back().top, box.top) && near(boxes.back().bottom, box.bottom) &&
          (near(boxes.back().left, box.right) || near(boxes.back().right, box.left))) {
        boxes.back().left = std::min(boxes.back().left, box.left);
        boxes.back().right = std::max(boxes.back().right, box.right);
        extendToEdges();
        continue;
      }
      boxes.push_back(box);
      extendToEdges();
    }
  }
  return boxes;
}

std::vector<TextBox> Paragraph::rectsForPlaceholders() const {
  std::vector<TextBox> boxes;
  for (const auto& p : placeholders_) {
    auto r = rectsForRange(p.textIndex, p.textIndex + 1, RectHeightStyle::Tight, RectWidthStyle::Tight);
    boxes.insert(boxes.end(), r.begin(), r.end());
  }
  return boxes;
}

PositionWithAffinity Paragraph::glyphPositionAtCoordinate(float dx, float dy) const {
  if (lines_.empty()) return {0, Affinity::Downstream};
  const Line* line = &lines_.back();
  for (const Line& l : lines_) {
    if (dy < l.offsetY + l.height) {
      line = &l;
      break;
    }
  }
  // Past the end of a line: after its last cluster, spaces included, its line break not.
  size_t lineEnd = line->textStart;
  bool hasText = false;
  for (size_t c = line->ghostEnd; c > line->clusterStart; --c) {
    if (!clusters_[c - 1].hardBreak) {
      lineEnd = clusters_[c - 1].textEnd;
      hasText = true;
      break;
    }
  }
  if (!hasText) return {int(line->textEndExcludingSpaces), Affinity::Downstream};
  const float x = dx - line->offsetX;
  bool first = true;
  const LinePiece* lastPiece = nullptr;
  for (const LinePiece& piece : line->pieces) {
    if (piece.ellipsis) continue;
    const ShapedRun& run = runs_[piece.run];
    if (first && x < piece.x) {
      return run.rtl() ? PositionWithAffinity{int(clusters_[piece.clusterEnd - 1].textEnd), Affinity::Upstream}
                       : PositionWithAffinity{int(line->textStart), Affinity::Downstream};
    }
    first = false;
    lastPiece = &piece;
    for (size_t c = piece.clusterStart; c < piece.clusterEnd; ++c) {
      const Cluster& cluster = clusters_[c];
      const auto [x0, x1] = clusterEdges(*line, piece, c);
      if (x < x0 || x >= x1) continue;
      // A cluster of several graphemes (a ligature) gives each an equal share of its width.
      const auto starts = graphemeStarts(cluster.textStart, cluster.textEnd);
      const size_t count = starts.size();
      const float share = (x1 - x0) / float(count);
      size_t k = std::min(count - 1, size_t(std::max(0.0f, x - x0) / share));
      const bool leftHalf = x < x0 + share * float(k) + share / 2;
      if (run.rtl()) k = count - 1 - k;
      const size_t gStart = starts[k];
      const size_t gEnd = k + 1 < count ? starts[k + 1] : cluster.textEnd;
      if (leftHalf != run.rtl()) return {int(gStart), Affinity::Downstream};
      return {int(gEnd), Affinity::Upstream};
    }
  }
  if (line->ellipsized) return {int(lineEnd), Affinity::Downstream};
  // Past the right edge of a right-to-left run: its logical start.
  if (lastPiece && runs_[lastPiece->run].rtl()) {
    size_t start = clusters_[lastPiece->clusterStart].textStart;
    // The line's own start stands for the space its soft break took, which belongs to the
    // line before.
    if (start == line->textStart && line != &lines_.front() && !(line - 1)->hardBreak && start > 0) --start;
    return {int(start), Affinity::Downstream};
  }
  return {int(lineEnd), Affinity::Upstream};
}

std::vector<size_t> Paragraph::graphemeStarts(size_t start, size_t end) const {
  std::vector<size_t> starts{start};
  for (size_t p = start + 1; p < end; ++p) {
    if (graphemeBoundaryAt(p)) starts.push_back(p);
  }
  return starts;
}

std::pair<size_t, size_t> Paragraph::wordBoundary(size_t offset) const {
  if (offset >= text_.size()) return {text_.size(), text_.size()};
  if (client_.hasWords) {
    // The script's boundaries around the offset: the last at or before it, the first after.
    size_t start = 0, end = text_.size();
    for (size_t b : client_.words) {
      if (b <= offset) start = std::max(start, b);
      if (b > offset) end = std::min(end, b);
    }
    return {start, end};
  }
  UErrorCode error = U_ZERO_ERROR;
  app::TextUniquePtr<UBreakIterator> words(
      ubrk_open(UBRK_WORD, "en", reinterpret_cast<const UChar*>(text_.data()), int32_t(text_.size()), &error));
  if (U_FAILURE(error)) return {offset, offset};
  int32_t end = ubrk_following(words.get(), int32_t(offset));
  if (end == UBRK_DONE) end = int32_t(text_.size());
  int32_t start = ubrk_preceding(words.get(), end);
  if (start == UBRK_DONE) start = 0;
  return {size_t(start), size_t(end)};
}

}  // namespace tarvo::render::text

namespace tarvo::render::text {

bool Paragraph::glyphInfoAt(size_t index, GlyphInfo* info) const {
  if (index >= text_.size()) return false;
  const size_t end = nextGrapheme(index);
  const size_t start = previousGrapheme(end);
  const auto boxes = rectsForRange(size_t(start), size_t(end), RectHeightStyle::Tight, RectWidthStyle::Tight);
  if (boxes.empty()) return false;
  info->bounds = boxes.front();
  for (const auto& box : boxes) {
    info->bounds.left = std::min(info->bounds.left, box.left);
    info->bounds.right = std::max(info->bounds.right, box.right);
    info->bounds.top = std::min(info->bounds.top, box.top);
    info->bounds.bottom = std::max(info->bounds.bottom, box.bottom);
  }
  info->start = size_t(start);
  info->end = size_t(end);
  info->direction = boxes.front().direction;
  info->isEllipsis = false;
  return true;
}

bool Paragraph::closestGlyphInfoAtCoordinate(float x, float y, GlyphInfo* info) const {
  const auto position = glyphPositionAtCoordinate(x, y);
  size_t index = size_t(std::max(0, position.position));
  if (position.affinity == Affinity::Upstream && index > 0) --index;
  return glyphInfoAt(index, info);
}

}  // namespace tarvo::render::text

namespace tarvo::render::text {

std::vector<ShapedLine> Paragraph::shapedLines() const {
  std::vector<ShapedLine> out;
  for (const Line& line : lines_) {
    ShapedLine shaped;
    shaped.lineNumber = size_t(&line - lines_.data());
    shaped.textStart = line.textStart;
    shaped.textEnd = line.textEndExcludingSpaces;
    // Hinting puts baselines on whole pixels; without it they keep their fraction.
    const float baseline = line.offsetY + line.extent.baseline();
    shaped.baseline = style_.hintingEnabled ? std::floor(baseline + 0.5f) : baseline;
    for (const LinePiece& piece : line.pieces) {
      const ShapedRun& run = runs_[piece.run];
      if (run.placeholder >= 0) continue;
      ShapedLine::Run out;
      out.run = &run;
      out.originX = line.offsetX + piece.drawX;
      out.advance = piece.width;
      out.whitespace = true;
      const float origin = line.offsetX + piece.drawX - run.positions[piece.glyphStart];
      // The pens before the first and after the last glyph handed out: spaces left out on
      // either side (after the last glyph left to right, before the first right to left) do
      // not widen the run.
      std::optional<float> firstPen, pen;
      bool leftOut = false;
      for (size_t g = piece.glyphStart; g < piece.glyphEnd; ++g) {
        size_t cluster = 0;
        if (!piece.ellipsis) {
          const int c = clusterAt(run.clusters[g]);
          // Spaces after the break and line breaks are not drawn.
          if (c < 0 || size_t(c) >= line.clusterEnd || clusters_[size_t(c)].hardBreak) {
            leftOut = true;
            continue;
          }
          cluster = size_t(c);
          out.whitespace = out.whitespace && clusters_[cluster].whitespaceBreak;
        } else {
          out.whitespace = false;
        }
        out.glyphs.push_back(run.glyphs[g]);
        out.x.push_back(origin + run.positions[g] + run.offsetX[g] + (piece.ellipsis ? 0 : line.shiftOf(cluster)));
        out.y.push_back(shaped.baseline + run.offsetY[g] + run.baselineShift);
        out.offsets.push_back(run.clusters[g]);
        const float shift = piece.ellipsis ? 0 : line.shiftOf(cluster);
        if (!firstPen) firstPen = origin + run.positions[g] + shift;
        pen = origin + run.positions[g + 1] + shift;
      }
      if (leftOut && pen) {
        out.originX = *firstPen;
        out.advance = *pen - *firstPen;
      }
      if (!out.glyphs.empty()) shaped.runs.push_back(std::move(out));
    }
    // Lines that draw nothing (empty, only spaces, only placeholders) are left out.
    if (!shaped.runs.empty()) out.push_back(std::move(shaped));
  }
  return out;
}

}  // namespace tarvo::render::text
