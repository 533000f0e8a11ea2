// Greedy line breaking over a paragraph's cluster table: whole words while they fit, the clusters
// of a word longer than any line, trailing spaces trimmed, placeholders growing their lines, the
// ellipsis line, and the intrinsic widths of the text, laid out lines and the rest alike.
#pragma once

#include <cstddef>
#include <vector>

#include "text/paragraph.h"

namespace tarvo::render::text {

class LineBreaker {
 public:
  LineBreaker(Paragraph& paragraph, float maxWidth);
  // Lays the paragraph's lines out and sets its height and intrinsic widths.
  void run();

 private:
  // A position in the cluster table: the cluster, counted whole or only as a start.
  struct ClusterPos {
    long cluster = -1;
    bool whole = false;
  };
  // A stretch of clusters [start, stop] with its extent and widths.
  struct Stretch {
    ClusterPos start, stop, brk;
    LineExtent extent;
    float width = 0, widthWithGhosts = 0;
  };

  // The cluster table, with a sentinel past its end.
  const ShapedRun* runOf(long c) const;
  bool isPlaceholder(long c) const;
  float widthOf(long c) const;
  bool isWhitespace(long c) const;
  bool isHard(long c) const;
  bool isSoft(long c) const;
  size_t textStartOf(long c) const;
  size_t textEndOf(long c) const;

  // Stretches.
  static bool empty(const Stretch& s) { return s.start.cluster == s.stop.cluster && s.start.whole == s.stop.whole; }
  static void clean(Stretch& s);
  static void resetExtent(Stretch& s);
  void addRun(Stretch& s, long c) const;
  void startFrom(Stretch& s, long c) const;
  void extendCluster(Stretch& s, long c) const;
  static void extendStretch(Stretch& s, Stretch& other);
  bool endOfWord(const Stretch& s) const { return s.stop.whole && (isHard(s.stop.cluster) || isSoft(s.stop.cluster)); }

  // Per cluster: where its word stops (the next space, break or placeholder), the widest cluster
  // up to there, the next no-break space, and running widths.
  void buildWordTables();
  // The pending word's width without its trailing spaces and end spacing.
  float trimmedWidth() const;
  // Grows the extent by the placeholder at c, placed by its alignment.
  void placeholderExtent(LineExtent& extent, long c);

  // Collects the whole words (and clusters of a word too long) that fit the line from its start.
  void gatherWords();
  // At cluster c the line would overflow: what of the word there the line still takes. False
  // when the gathering stops.
  bool overflowAt(long c, long& nextNonBreakingSpace);
  // Moves the line on over what was gathered.
  void takeGathered();
  // Trims the line, finds where the next starts and adds it. False when no line follows.
  bool finishLine(bool lastLine);
  // The text past the last line still counts for the intrinsic widths.
  void measureRest();
  // A paragraph that ends with a line break ends with an empty line.
  void addEmptyLastLine();

  Paragraph& p_;
  const float maxWidth_;
  const long end_;  // the sentinel past the last cluster

  Stretch words_, pending_, line_;
  struct {
    std::vector<size_t> stop, nextIntraWordBreak;
    std::vector<float> maxWidth;
    std::vector<double> prefix;
  } rest_;

  float height_ = 0;
  float minIntrinsic_, maxIntrinsic_;
  float softLineMax_ = 0;
  size_t lineNumber_ = 1;
  bool hardLineBreak_ = false, tooLongWord_ = false;
  const size_t maxLines_;
  const bool unlimited_, endless_, hasEllipsis_;
  bool disableFirstAscent_ = false, disableLastDescent_ = false;
  bool firstLine_ = true;
  LineExtent maxRunExtent_;
  bool needEllipsis_ = false;
};

}  // namespace tarvo::render::text
