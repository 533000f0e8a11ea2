// A laid-out paragraph: shaped runs, clusters with their break properties, lines, and the
// queries scripts make. Text positions are UTF-16 code units, as scripts count them.
#pragma once

#include "text/font_collection.h"
#include "text/pixel_grid.h"
#include "text/text_style.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::render::text {

struct StyleBlock {
  size_t start = 0, end = 0;
  TextStyle style;
};

struct Placeholder {
  size_t textIndex = 0;  // the U+FFFC that stands for it
  PlaceholderStyle style;
  TextStyle textStyle;
};

struct LineMetricsResult {
  size_t startIndex = 0, endIndex = 0, endExcludingWhitespaces = 0, endIncludingNewline = 0;
  bool hardBreak = false;
  double ascent = 0, descent = 0, height = 0, width = 0, left = 0, baseline = 0;
  size_t lineNumber = 0;
};

struct TextBox {
  float left = 0, top = 0, right = 0, bottom = 0;
  TextDirection direction = TextDirection::LTR;
  bool operator==(const TextBox&) const = default;
};

struct GlyphInfo {
  TextBox bounds;             // the grapheme's box on its line
  size_t start = 0, end = 0;  // the grapheme's text range
  TextDirection direction = TextDirection::LTR;
  bool isEllipsis = false;
};

struct ShapedRun;

// A line's glyphs run by run in screen order, as a script's glyph visitor sees them:
// positions in paragraph coordinates on the line's baseline (rounded to whole pixels).
struct ShapedLine {
  size_t lineNumber = 0;
  size_t textStart = 0, textEnd = 0;
  float baseline = 0;
  struct Run {
    const ShapedRun* run = nullptr;
    float originX = 0;        // the left edge of the run's piece of the line
    float advance = 0;        // the piece's width
    bool whitespace = false;  // every glyph is of a space
    std::vector<uint32_t> glyphs;
    std::vector<float> x, y;        // per glyph
    std::vector<uint32_t> offsets;  // per glyph: its cluster's text index
  };
  std::vector<Run> runs;
};

struct PositionWithAffinity {
  int position = 0;
  Affinity affinity = Affinity::Downstream;
};

// The vertical extent of a line or of a run, y down (ascent negative).
struct LineExtent {
  float ascent = 0, descent = 0, leading = 0;
  float rawAscent = 0, rawDescent = 0, rawLeading = 0;
  bool forceStrut = false;
  bool clean = true;
  float height() const;  // rounded to whole pixels
  float baseline() const { return leading / 2 - ascent; }
  float ideographicBaseline() const { return descent - ascent + leading; }
  float delta() const { return height() - ideographicBaseline(); }
};

struct ShapedRun {
  std::shared_ptr<Typeface> typeface;  // null for a placeholder
  float fontSize = 0;
  FontMetrics font;
  uint8_t level = 0;
  size_t start = 0, end = 0;     // text range
  size_t styleIndex = 0;         // the block whose style it carries
  int placeholder = -1;          // index into the placeholders, or -1
  std::vector<uint32_t> glyphs;  // visual order
  std::vector<float> advances;   // per glyph, spacing included
  std::vector<float> offsetX, offsetY;
  std::vector<uint32_t> clusters;  // per glyph: the text index its cluster starts at
  std::vector<float> positions;    // size glyphs + 1: pen x before each glyph
  float correctAscent = 0, correctDescent = 0, correctLeading = 0;
  float baselineShift = 0;
  bool rtl() const { return level & 1; }
  float advance() const { return positions.empty() ? 0 : positions.back(); }
  void computePositions();
};

struct Cluster {
  size_t run = 0;
  size_t glyphStart = 0, glyphEnd = 0;  // visual glyph range inside the run
  size_t textStart = 0, textEnd = 0;
  float width = 0;
  bool whitespaceBreak = false, intraWordBreak = false, softBreak = false, hardBreak = false;
};

struct LinePiece {
  size_t run = 0;
  size_t clusterStart = 0, clusterEnd = 0;  // logical cluster range of this run on the line
  size_t glyphStart = 0, glyphEnd = 0;      // the visual glyphs they cover
  float x = 0;                              // left edge inside the line, for boxes and hits
  float drawX = 0;                          // left edge where its glyphs are drawn
  float width = 0;
  bool ellipsis = false;
};

struct Line {
  size_t clusterStart = 0, clusterEnd = 0, ghostEnd = 0;
  size_t textStart = 0, textEndExcludingSpaces = 0, textEnd = 0, textEndIncludingNewline = 0;
  float width = 0, widthWithSpaces = 0;
  float offsetX = 0, offsetY = 0, height = 0;
  LineExtent extent, maxRunExtent;
  bool hardBreak = false;
  bool ellipsized = false;
  std::vector<LinePiece> pieces;
  // Justification: the shift of each cluster (index from clusterStart), empty when none.
  std::vector<float> shifts, prevShifts;  // prevShifts: the shift of the cluster before on screen
  float shiftOf(size_t cluster) const {
    return cluster >= clusterStart && cluster - clusterStart < shifts.size() ? shifts[cluster - clusterStart] : 0;
  }
  float prevShiftOf(size_t cluster) const {
    return cluster >= clusterStart && cluster - clusterStart < prevShifts.size() ? prevShifts[cluster - clusterStart]
                                                                                 : 0;
  }
  float baseline() const { return extent.baseline(); }
};

class Paragraph {
 public:
  Paragraph(std::shared_ptr<FontCollection> fonts, ParagraphStyle style, std::u16string text,
            std::vector<StyleBlock> blocks, std::vector<Placeholder> placeholders);

  void layout(float width);
  // Steers word boundaries and line breaks by a script's own data; before the first layout.
  void setClientBreaks(ClientBreaks breaks) { client_ = std::move(breaks); }

  float maxWidth() const { return maxWidth_; }
  float height() const { return height_; }
  float longestLine() const { return longestLine_; }
  float minIntrinsicWidth() const { return minIntrinsicWidth_; }
  float maxIntrinsicWidth() const { return maxIntrinsicWidth_; }
  float alphabeticBaseline() const { return alphabeticBaseline_; }
  float ideographicBaseline() const { return ideographicBaseline_; }
  bool didExceedMaxLines() const { return exceededMaxLines_; }
  size_t lineCount() const { return lines_.size(); }
  std::vector<LineMetricsResult> lineMetrics() const;
  int lineNumberAt(size_t utf16Index) const;
  // The same for a position counted in UTF-8 bytes of the text, as the script API's
  // getLineNumberAt counts it.
  int lineNumberAtUtf8(size_t utf8Index) const;
  // The UTF-8 offset of each UTF-16 position of the text, and of its end (a lone surrogate
  // counts three bytes, as its replacement does).
  std::vector<size_t> utf8Offsets() const;
  std::vector<TextBox> rectsForRange(size_t start, size_t end, RectHeightStyle heightStyle,
                                     RectWidthStyle widthStyle) const;
  std::vector<TextBox> rectsForPlaceholders() const;
  PositionWithAffinity glyphPositionAtCoordinate(float x, float y) const;
  std::pair<size_t, size_t> wordBoundary(size_t offset) const;
  std::vector<ShapedLine> shapedLines() const;
  // The grapheme at a text position; false when the position is past the text or the
  // grapheme is on no line.
  bool glyphInfoAt(size_t index, GlyphInfo* info) const;
  // The grapheme nearest a point: the one whose side the position at that point lies on.
  bool closestGlyphInfoAtCoordinate(float x, float y, GlyphInfo* info) const;
  // Code points that no typeface covered.
  const std::vector<uint32_t>& unresolvedCodepoints() const { return unresolved_; }

  const std::u16string& text() const { return text_; }
  // The cluster a text position belongs to, or -1.
  int clusterAt(size_t index) const { return index < clusterOfUnit_.size() ? clusterOfUnit_[index] : -1; }
  const std::vector<ShapedRun>& runs() const { return runs_; }
  const std::vector<Cluster>& clusters() const { return clusters_; }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<StyleBlock>& blocks() const { return blocks_; }
  const std::vector<Placeholder>& placeholders() const { return placeholders_; }
  const ParagraphStyle& style() const { return style_; }

 private:
  friend class LineBreaker;

  // Shapes the text, or takes what the collection's cache holds for the same input.
  void shape();
  void shapeText();
  void buildClusters();
  void breakLines(float width);
  void formatLines(float width);
  void addLine(size_t clusterStart, size_t clusterEnd, size_t ghostEnd, size_t breakTextEnd, size_t nextStart,
               float width, float widthWithSpaces, float offsetY, const LineExtent& extent, bool hardBreak,
               bool ellipsis);
  void placePieces(Line& line) const;
  std::vector<size_t> graphemeStarts(size_t start, size_t end) const;
  // Grapheme boundaries (every position before shaping): whether one is at i, the first one
  // after i (the text's end at the most), the last one before i (0 at the least).
  bool graphemeBoundaryAt(size_t i) const { return i >= graphemeBoundary_.size() || graphemeBoundary_[i] != 0; }
  size_t nextGrapheme(size_t i) const {
    for (++i; i < text_.size() && !graphemeBoundaryAt(i); ++i) {
    }
    return std::min(i, text_.size());
  }
  size_t previousGrapheme(size_t i) const {
    while (i > 0) {
      if (graphemeBoundaryAt(--i)) return i;
    }
    return 0;
  }
  void justify(Line& line, float maxWidth) const;
  // Left and right edge of a cluster inside its piece, justification included.
  std::pair<float, float> clusterEdges(const Line& line, const LinePiece& piece, size_t cluster) const;
  void ellipsize(Line& line, float maxWidth);
  LineExtent emptyExtent() const;
  // Device advance mode: the half letter spacing at both ends of the clusters [start, end)
  // that take room (placeholders and cursive scripts excluded); 0 outside that mode.
  float edgeLetterSpacing(size_t start, size_t end) const;
  // A line metric's height under the paragraph's hinting switch and advance rounding scale.
  float lineHeightOf(const LineExtent& extent) const {
    return float(roundedLineHeight(double(extent.descent) - extent.ascent + extent.leading, style_.hintingEnabled,
                                   style_.advanceRoundingScale));
  }
  void addRunToExtent(LineExtent& extent, const ShapedRun& run) const;
  void updateWithStrut(LineExtent& extent) const;
  bool resolveStrut();
  ShapedRun shapeEllipsis(const TextStyle& style, const std::shared_ptr<Typeface>& typeface) const;

  std::shared_ptr<FontCollection> fonts_;
  ParagraphStyle style_;
  std::u16string text_;
  std::vector<StyleBlock> blocks_;
  std::vector<Placeholder> placeholders_;
  ClientBreaks client_;

  bool shaped_ = false;
  std::vector<uint8_t> levels_;            // per UTF-16 unit
  std::vector<uint8_t> graphemeBoundary_;  // per UTF-16 position and the end: 1 at a boundary
  std::vector<ShapedRun> runs_;            // logical order; ellipsis runs of the last layout after the shaped ones
  size_t shapedRunCount_ = 0;
  std::vector<Cluster> clusters_;
  std::vector<int> clusterOfUnit_;  // per UTF-16 unit: its cluster
  std::vector<Line> lines_;
  std::vector<uint32_t> unresolved_;
  LineExtent strut_;
  bool strutEnabled_ = false;

  float maxWidth_ = 0, height_ = 0, longestLine_ = 0;
  float minIntrinsicWidth_ = 0, maxIntrinsicWidth_ = 0;
  float alphabeticBaseline_ = 0, ideographicBaseline_ = 0;
  float maxWidthWithTrailingSpaces_ = 0;
  bool exceededMaxLines_ = false;
};

class ParagraphBuilder {
 public:
  ParagraphBuilder(ParagraphStyle style, std::shared_ptr<FontCollection> fonts);
  void pushStyle(const TextStyle& style);
  void pop();
  const TextStyle& peekStyle() const;
  void addText(const std::u16string& text);
  void addText(const std::string& utf8);
  void addPlaceholder(const PlaceholderStyle& placeholder);
  // Break data of the script's own for the paragraphs built next (positions in the text).
  void setClientBreaks(ClientBreaks breaks) { client_ = std::move(breaks); }
  std::unique_ptr<Paragraph> build();
  void reset();
  const std::u16string& text() const { return text_; }

 private:
  void startBlock();
  ParagraphStyle style_;
  std::shared_ptr<FontCollection> fonts_;
  std::vector<TextStyle> stack_;
  std::u16string text_;
  std::vector<StyleBlock> blocks_;
  std::vector<Placeholder> placeholders_;
  ClientBreaks client_;
};

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf8ToUtf16(const std::string& utf8);

}  // namespace tarvo::render::text
