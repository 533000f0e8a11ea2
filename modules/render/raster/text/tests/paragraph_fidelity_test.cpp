// Our paragraph engine against Skia's CanvasKit on the same font files: every paragraph of
// fidelity_cases.json at each of its widths. Line breaks must be equal; widths, heights,
// baselines and boxes for the whole text agree within half a pixel.
#include "case_builder.h"
#include "text/paragraph.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tarvo::render::text {
namespace {

using nlohmann::json;
// Bound for coordinates and lengths, in layout pixels. Text indexes, flags, glyph ids and the
// numbers of lines and boxes are compared exactly, and a shaped line's baseline has its own, far
// tighter bound of 1e-3.
constexpr double kTolerance = 0.5;

// Differences we accept: the values left unchecked for a case, with the reason.
struct Accepted {
  // Each string is a key that some check passes to accepted(), not a field name of the oracle's
  // answer: "positions" switches off both the position probes and the closest-glyph probes. A
  // misspelt key excuses nothing, because no check asks for it.
  std::set<std::string> values;
  // For the reader of the table only: accepted() looks at the values and no failure message prints
  // this text.
  const char* reason;
};
constexpr const char* kNoCjkDictionary =
    "CanvasKit's ICU carries no CJK dictionary: each Han character is a word of its own, and a run of "
    "Chinese without punctuation gives it no break, so its minimum intrinsic width is the whole run; ours "
    "groups Chinese words by ICU's dictionary and breaks between ideographs";
constexpr const char* kNoThaiDictionary =
    "CanvasKit's ICU carries no Thai break dictionary, so it finds no break inside a Thai run and its "
    "minimum intrinsic width is the whole run; ours breaks between Thai words (the dictionary the "
    "registered text data brings). Line breaks agree: a line too narrow for a run breaks at the "
    "cluster that overflows, which is also a word boundary in these texts.";
constexpr const char* kBidiEdges =
    "a point past the edge of a line that mixes directions (numbers or English inside right-to-left "
    "text) answers another run's boundary in CanvasKit; ours answers the logical end of the run "
    "on that edge. Boxes, breaks and metrics agree";
constexpr const char* kOnCentre =
    "the point lies within a few hundredths of a pixel of the centre or the edge of a cluster (a colour "
    "emoji's advance is rounded differently from its strike; a digit at a line's fifth; tabular digits "
    "meeting at the line's middle), so the half or the cluster it falls in differs";
constexpr const char* kJustifiedGap =
    "a point inside a gap that justification widened: CanvasKit measures the gap's cluster from "
    "its drawn glyph, ours from the end of the cluster before it; boxes agree";
constexpr const char* kTrailingPlaceholder =
    "a line holding only the paragraph's last placeholder: CanvasKit reports the text ascent in "
    "the line's height but 0 as its ascent, and answers a placeholder's start at both of its halves "
    "after a soft break; ours reports the ascent it uses";
constexpr const char* kMaxWidthRuns =
    "boxes reaching to the line's edges (RectWidthStyle::Max) are added after each run CanvasKit "
    "visits; it visits a carriage return, and the spaces after a break between right-to-left words, "
    "as runs of their own where ours has them inside the neighbouring run, so it adds more boxes";
// The key must equal the case's "name" in fidelity_cases.json, letter for letter. An entry holds
// at all widths of its case, and a case without an entry is checked in full. Renaming a case
// without its entry here brings its accepted differences back as failures.
const std::map<std::string, Accepted> kAcceptedDifferences = {
    {"crlf", {{"maxWidth"}, kMaxWidthRuns}},
    {"arabic long", {{"positions"}, kBidiEdges}},
    {"arabic numbers", {{"positions"}, kBidiEdges}},
    {"rtl paragraph with english",
     {{"positions", "maxWidth"},
      "positions past the edges of a line that mixes directions (see arabic numbers), and boxes reaching "
      "to the edges (see crlf): CanvasKit visits the space after the break as a run of its own"}},
    {"emoji large", {{"positions"}, kOnCentre}},
    {"numbers", {{"positions"}, kOnCentre}},
    {"tabular figures", {{"positions"}, kOnCentre}},
    {"justify", {{"positions"}, kJustifiedGap}},
    {"placeholders several", {{"positions", "lineAscent"}, kTrailingPlaceholder}},
    {"thai long", {{"minIntrinsicWidth"}, kNoThaiDictionary}},
    {"cjk", {{"words"}, kNoCjkDictionary}},
    {"cjk japanese", {{"words"}, kNoCjkDictionary}},
    {"cjk with latin", {{"words"}, kNoCjkDictionary}},
    {"fallback cjk", {{"words"}, kNoCjkDictionary}},
    {"cjk size 24", {{"words", "minIntrinsicWidth"}, kNoCjkDictionary}},
    {"thai", {{"minIntrinsicWidth"}, kNoThaiDictionary}},
};

// Both the case and the single value must be listed, so an entry never excuses a whole case. For
// "cjk size 24" the value "minIntrinsicWidth" is accepted, while for "cjk", which lists only
// "words", the same value gives false and the width is still compared.
bool accepted(const std::string& name, const std::string& value) {
  auto it = kAcceptedDifferences.find(name);
  return it != kAcceptedDifferences.end() && it->second.values.count(value);
}

// Holds the cases, the oracle's answers and the fonts as static members, so that the oracle runs
// and the fonts load once for the suite and not once for each test.
class ParagraphFidelity : public ::testing::Test {
 protected:
  // The cases come first, since the oracle and the font table are both taken from them. Nothing is
  // asserted here: a missing font or an oracle that did not run is left in the static members, and
  // the test body reports it with a message of its own.
  static void SetUpTestSuite() {
    cases_ = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json");
    expected_ = runOracle(cases_);
    fonts_ = fontsFrom(cases_["fonts"], &fontsRegistered_);
  }
  // expected_ is indexed by paragraph and then by width, in the order of the cases:
  // expected_[2][1] answers the third paragraph at its second width. Anything but an array means
  // that the oracle gave no answers.
  static inline json cases_, expected_;
  static inline std::shared_ptr<FontCollection> fonts_;
  static inline bool fontsRegistered_ = true;
};

// Each paragraph is built once, laid out at each of its widths and compared with the oracle's
// answer for that pair: lines first, then whole-paragraph metrics, boxes, shaped glyphs, and last
// the queries by point and by offset. EXPECT is used where later checks can go on, ASSERT where
// they would index into lists of different length or read an answer that is not there.
TEST_F(ParagraphFidelity, MatchesCanvasKit) {
  ASSERT_TRUE(fontsRegistered_) << "a font file of the table is missing (tools/apt-packages.txt)";
  ASSERT_TRUE(expected_.is_array()) << "the CanvasKit oracle did not run (node and tools/setup's canvaskit-wasm)";
  const auto& paragraphs = cases_["paragraphs"];
  // Must come before the loop: indexing a non-const json array past its end appends nulls instead
  // of failing, so a short answer would show up later as confusing type errors.
  ASSERT_EQ(expected_.size(), paragraphs.size());
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const json& p = paragraphs[i];
    const std::string name = p["name"];
    // The same object is laid out again for each width, so the test also requires that nothing of
    // the previous width's layout remains in the next one's results.
    auto paragraph = buildParagraph(p, fonts_);
    for (size_t w = 0; w < p["widths"].size(); ++w) {
      const json& want = expected_[i][w];
      const float width = p["widths"][w].get<float>();
      SCOPED_TRACE(name + " at width " + std::to_string(int(width)));
      // Each width on its own, so that one broken case does not hide the others.
      [&] {
        // Comes before all the queries below, which read the result of the latest layout.
        paragraph->layout(width);
        const auto lines = paragraph->lineMetrics();
        // A failed ASSERT returns from the enclosing lambda only: the rest of this width is
        // dropped and the loop goes on to the next one. The equal count also keeps
        // want["lines"][l] in range.
        ASSERT_EQ(lines.size(), want["lines"].size());
        for (size_t l = 0; l < lines.size(); ++l) {
          const json& wl = want["lines"][l];
          SCOPED_TRACE("line " + std::to_string(l));
          // The four indexes have no tolerance, since a break one unit off is another line break.
          // They differ where a line ends in spaces or a newline, so each end is compared on its
          // own.
          EXPECT_EQ(lines[l].startIndex, wl["start"].get<size_t>());
          EXPECT_EQ(lines[l].endIndex, wl["end"].get<size_t>());
          EXPECT_EQ(lines[l].endExcludingWhitespaces, wl["endExcludingWhitespaces"].get<size_t>());
          EXPECT_EQ(lines[l].endIncludingNewline, wl["endIncludingNewline"].get<size_t>());
          EXPECT_EQ(lines[l].hardBreak, wl["hardBreak"].get<bool>());
          // Only the ascent is left out for an accepted case; the descent, height and baseline of
          // the same line are still compared.
          if (!accepted(name, "lineAscent")) {
            EXPECT_NEAR(lines[l].ascent, wl["ascent"].get<double>(), kTolerance);
          }
          EXPECT_NEAR(lines[l].descent, wl["descent"].get<double>(), kTolerance);
          EXPECT_NEAR(lines[l].height, wl["height"].get<double>(), kTolerance);
          EXPECT_NEAR(lines[l].width, wl["width"].get<double>(), kTolerance);
          EXPECT_NEAR(lines[l].left, wl["left"].get<double>(), kTolerance);
          EXPECT_NEAR(lines[l].baseline, wl["baseline"].get<double>(), kTolerance);
        }
        EXPECT_NEAR(paragraph->height(), want["height"].get<double>(), kTolerance);
        EXPECT_NEAR(paragraph->longestLine(), want["longestLine"].get<double>(), kTolerance);
        EXPECT_NEAR(paragraph->maxIntrinsicWidth(), want["maxIntrinsicWidth"].get<double>(), kTolerance);
        if (!accepted(name, "minIntrinsicWidth")) {
          EXPECT_NEAR(paragraph->minIntrinsicWidth(), want["minIntrinsicWidth"].get<double>(), kTolerance);
        }
        EXPECT_NEAR(paragraph->alphabeticBaseline(), want["alphabeticBaseline"].get<double>(), kTolerance);
        EXPECT_NEAR(paragraph->ideographicBaseline(), want["ideographicBaseline"].get<double>(), kTolerance);
        EXPECT_EQ(paragraph->didExceedMaxLines(), want["exceededMaxLines"].get<bool>());
        // Compares two box lists in order, each wanted box being left, top, right, bottom. Its
        // ASSERT returns from this lambda alone, so after a wrong number of boxes the width's
        // later checks still run. The parameter "want" is just the list of boxes and hides the
        // outer "want", the whole answer for the width.
        auto expectBoxes = [&](const std::vector<TextBox>& ours, const json& want, const std::string& what) {
          std::ostringstream text;
          for (const auto& r : ours) text << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "] ";
          ASSERT_EQ(ours.size(), want.size()) << what << " ours: " << text.str() << " want: " << want.dump();
          for (size_t r = 0; r < ours.size(); ++r) {
            SCOPED_TRACE(what + " box " + std::to_string(r) + " ours: " + text.str() + " want: " + want.dump());
            EXPECT_NEAR(ours[r].left, want[r][0].get<double>(), kTolerance);
            EXPECT_NEAR(ours[r].top, want[r][1].get<double>(), kTolerance);
            EXPECT_NEAR(ours[r].right, want[r][2].get<double>(), kTolerance);
            EXPECT_NEAR(ours[r].bottom, want[r][3].get<double>(), kTolerance);
          }
        };
        // Each range is asked for twice with the same width style, so a failure in "max" alone
        // points at the height style and not at the horizontal extent.
        for (const auto& range : want["ranges"]) {
          const size_t a = range["start"], b = range["end"];
          const std::string what = "range " + std::to_string(a) + ".." + std::to_string(b);
          if (!accepted(name, "ranges")) {
            expectBoxes(paragraph->rectsForRange(a, b, RectHeightStyle::Tight, RectWidthStyle::Tight), range["tight"],
                        what + " tight");
            expectBoxes(paragraph->rectsForRange(a, b, RectHeightStyle::Max, RectWidthStyle::Tight), range["max"],
                        what + " max");
          }
        }
        expectBoxes(paragraph->rectsForPlaceholders(), want["placeholders"], "placeholders");
        // Glyph positions: each line's glyphs in screen order, within half a pixel.
        const auto shaped = paragraph->shapedLines();
        ASSERT_EQ(shaped.size(), want["shapedLines"].size());
        for (size_t l = 0; l < shaped.size(); ++l) {
          // On whole pixels with hinting, with their fraction without it.
          EXPECT_NEAR(shaped[l].baseline, want["shapedLines"][l]["baseline"].get<double>(), 1e-3)
              << "baseline of line " << l;
          // The runs are flattened into one list per line, so a line that the two engines cut into
          // different runs can still agree. Coordinates are interleaved as x, y: k = 5 is the y of
          // glyph 2, which is how the message below names it.
          std::vector<uint32_t> glyphs, wantGlyphs;
          std::vector<float> xy, wantXy;
          for (const auto& run : shaped[l].runs) {
            for (size_t g = 0; g < run.glyphs.size(); ++g) {
              glyphs.push_back(run.glyphs[g]);
              xy.push_back(run.x[g]);
              xy.push_back(run.y[g]);
            }
          }
          for (const auto& run : want["shapedLines"][l]["runs"]) {
            for (const auto& g : run["glyphs"]) wantGlyphs.push_back(g.get<uint32_t>());
            for (const auto& v : run["positions"]) wantXy.push_back(v.get<float>());
          }
          // Skips the rest of this line's checks, the run ends included; the baseline above has
          // been compared by then.
          if (accepted(name, "glyphs")) continue;
          // Has to hold before the positions are read: with as many glyphs on both sides, and two
          // coordinates for each in the oracle's answer, wantXy[k] stays in range for every k of
          // ours.
          ASSERT_EQ(glyphs, wantGlyphs) << "glyphs of line " << l;
          for (size_t k = 0; k < xy.size(); ++k) {
            EXPECT_NEAR(xy[k], wantXy[k], kTolerance) << "glyph " << k / 2 << (k % 2 ? " y" : " x") << " of line " << l;
          }
          // Where each run ends: after its last glyph, not after spaces left out (after it left
          // to right, before its first glyph right to left). Lines where CanvasKit splits
          // runs ours keeps whole (a space between directions, a change of letter spacing) are
          // compared by their glyphs only.
          const json& wantRuns = want["shapedLines"][l]["runs"];
          if (wantRuns.size() == shaped[l].runs.size()) {
            for (size_t r = 0; r < wantRuns.size(); ++r) {
              // Only an "end" that is an x, y pair can be compared; a run without one is passed
              // over.
              if (wantRuns[r]["end"].size() != 2) continue;
              const auto& run = shaped[l].runs[r];
              // Only x is compared. A run starting at 10 with an advance of 30 has to end within
              // half a pixel of 40.
              EXPECT_NEAR(run.originX + run.advance, wantRuns[r]["end"][0].get<float>(), kTolerance)
                  << "end of run " << r << " of line " << l;
            }
          }
        }
        // For an accepted case the loop gets an empty array and runs zero times. The conditional
        // yields a json value of its own, which the range-for keeps alive until the loop ends.
        for (const auto& m : accepted(name, "maxWidth") ? json::array() : want["maxWidthRects"]) {
          const size_t a = m["start"], b = m["end"];
          expectBoxes(paragraph->rectsForRange(a, b, RectHeightStyle::Tight, RectWidthStyle::Max), m["rects"],
                      "max width " + std::to_string(a) + ".." + std::to_string(b));
        }
        // The style's number is cast to the enum as it stands, so the values of RectHeightStyle
        // must keep the numbering the oracle uses.
        for (const auto& h : want["heightStyles"]) {
          const int style = h["style"];
          expectBoxes(
              paragraph->rectsForRange(0, paragraph->text().size(), RectHeightStyle(style), RectWidthStyle::Tight),
              h["rects"], "height style " + std::to_string(style));
        }
        if (!accepted(name, "positions")) {
          for (const auto& probe : want["positions"]) {
            // Affinity is compared by number too, so its enum has to follow the oracle's values.
            const auto got = paragraph->glyphPositionAtCoordinate(probe["x"].get<float>(), probe["y"].get<float>());
            EXPECT_EQ(got.position, probe["pos"].get<int>()) << "at " << probe.dump();
            EXPECT_EQ(int(got.affinity), probe["affinity"].get<int>()) << "at " << probe.dump();
          }
        }
        for (const auto& g : want["glyphInfos"]) {
          GlyphInfo info;
          const bool found = paragraph->glyphInfoAt(g["offset"].get<size_t>(), &info);
          // An answer without "start" means CanvasKit found no glyph at that offset, and ours has
          // to report the same. The fields of info are read only when both found one.
          ASSERT_EQ(found, g.contains("start")) << "glyph info at " << g.dump();
          if (!found) continue;
          EXPECT_EQ(info.start, g["start"].get<size_t>()) << "glyph info at " << g.dump();
          EXPECT_EQ(info.end, g["end"].get<size_t>()) << "glyph info at " << g.dump();
          EXPECT_EQ(info.direction == TextDirection::RTL, g["rtl"].get<bool>()) << "glyph info at " << g.dump();
          EXPECT_EQ(info.isEllipsis, g["ellipsis"].get<bool>()) << "glyph info at " << g.dump();
          EXPECT_NEAR(info.bounds.left, g["bounds"][0].get<double>(), kTolerance) << "glyph info at " << g.dump();
          EXPECT_NEAR(info.bounds.top, g["bounds"][1].get<double>(), kTolerance) << "glyph info at " << g.dump();
          EXPECT_NEAR(info.bounds.right, g["bounds"][2].get<double>(), kTolerance) << "glyph info at " << g.dump();
          EXPECT_NEAR(info.bounds.bottom, g["bounds"][3].get<double>(), kTolerance) << "glyph info at " << g.dump();
        }
        // Shares the "positions" key, because a point that falls into another cluster changes this
        // answer as well. Only the cluster's range is compared here, not its bounds.
        for (const auto& g : accepted(name, "positions") ? json::array() : want["closest"]) {
          GlyphInfo info;
          const bool found = paragraph->closestGlyphInfoAtCoordinate(g["x"].get<float>(), g["y"].get<float>(), &info);
          ASSERT_EQ(found, g.contains("start")) << "closest glyph at " << g.dump();
          if (!found) continue;
          EXPECT_EQ(info.start, g["start"].get<size_t>()) << "closest glyph at " << g.dump();
          EXPECT_EQ(info.end, g["end"].get<size_t>()) << "closest glyph at " << g.dump();
        }
        for (const auto& n : want["lineNumbers"]) {
          // The script API counts this position in UTF-8 bytes.
          EXPECT_EQ(paragraph->lineNumberAtUtf8(n["offset"].get<size_t>()), n["line"].get<int>())
              << "line of " << n.dump();
        }
        for (const auto& word : accepted(name, "words") ? json::array() : want["words"]) {
          const auto got = paragraph->wordBoundary(word["offset"].get<size_t>());
          EXPECT_EQ(got.first, word["start"].get<size_t>()) << "word at " << word["offset"];
          EXPECT_EQ(got.second, word["end"].get<size_t>()) << "word at " << word["offset"];
        }
        // The boxes of the whole text come last and have no key in the accepted table, so they are
        // compared for each case whose earlier ASSERTs held.
        const auto rects =
            paragraph->rectsForRange(0, paragraph->text().size(), RectHeightStyle::Tight, RectWidthStyle::Tight);
        std::ostringstream ours;
        for (const auto& r : rects) ours << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "] ";
        ASSERT_EQ(rects.size(), want["rects"].size()) << "ours: " << ours.str() << " want: " << want["rects"].dump();
        for (size_t r = 0; r < rects.size(); ++r) {
          const auto& wr = want["rects"][r];
          EXPECT_NEAR(rects[r].left, wr[0].get<double>(), kTolerance) << "rect " << r;
          EXPECT_NEAR(rects[r].top, wr[1].get<double>(), kTolerance) << "rect " << r;
          EXPECT_NEAR(rects[r].right, wr[2].get<double>(), kTolerance) << "rect " << r;
          EXPECT_NEAR(rects[r].bottom, wr[3].get<double>(), kTolerance) << "rect " << r;
        }
      }();
    }
  }
}

}  // namespace
}  // namespace tarvo::render::text
