/*
 * Pins the exact text and numbers that a recording and a measuring run produce. Frame times in
 * seconds become an ffconcat list and a span; measured rows become a JSON document, a summary and
 * one-line reports. The functions take and return plain values, so the expected strings here are
 * the output format itself.
 */
#include <gtest/gtest.h>

#include "tarvo/desktop/capture/measure_records.h"
#include "tarvo/desktop/capture/recording_manifest.h"

using namespace tarvo;

TEST(RecordingManifest, ListsEachFrameWithTheTimeUntilTheNextAndRepeatsTheLast) {
  // The gap to the next time gives each duration, 10.25 − 10.0 = 0.25. The last frame has no next
  // and gets 0.1, which the span of 0.3125 leaves out.
  EXPECT_EQ(framesManifest({10.0, 10.25, 10.3125}),
            "ffconcat version 1.0\n"
            "file 00000.png\nduration 0.2500\n"
            "file 00001.png\nduration 0.0625\n"
            "file 00002.png\nduration 0.1000\n"
            "file 00002.png\n");
  EXPECT_DOUBLE_EQ(recordedSpan({10.0, 10.25, 10.3125}), 0.3125);
}

TEST(RecordingManifest, OneFrameShowsForATenthAndSpansNothing) {
  EXPECT_EQ(framesManifest({3.5}), "ffconcat version 1.0\nfile 00000.png\nduration 0.1000\nfile 00000.png\n");
  EXPECT_DOUBLE_EQ(recordedSpan({3.5}), 0);
  EXPECT_EQ(framesManifest({}), "ffconcat version 1.0\n");
  EXPECT_EQ(recordedFrameName(123456), "123456.png") << "five digits at least, never cut";
}

TEST(MeasureRecords, DocumentKeepsTheRecordsAsGiven) {
  MeasureRecords records{{{1, 2, 1000.5}}, {{999, 7}}, {1000.25, 1016.5}};
  auto document = measureDocument(records);
  // Whole numbers print as 1.0 because the rows hold floating-point values.
  EXPECT_EQ(document.dump(), R"({"native":[[1.0,2.0,1000.5]],"ticks":[[999.0,7.0]],"web":[1000.25,1016.5]})");
  EXPECT_EQ(measureDocument({}).dump(), R"({"native":[],"ticks":[],"web":[]})");
}

TEST(MeasureRecords, SummaryOfATickListFromSeveralProcesses) {
  struct Case {
    const char* name;
    MeasureRows ticks;
    std::size_t count;
    double mean, shortest, longest;
  };
  // Intervals are taken in time order across processes: 0, 50, 10, 20 counts as 0, 10, 20, 50,
  // with gaps 10, 10 and 30.
  const Case cases[] = {
      {"no ticks", {}, 0, 0, 0, 0},
      {"one tick", {{5, 1}}, 1, 0, 0, 0},
      {"steady 60 Hz", {{0, 1}, {16.5, 1}, {33, 1}, {49.5, 1}}, 4, 16.5, 16.5, 16.5},
      // Two processes' lists arrive one after the other; a dropped frame shows as the longest.
      {"interleaved with a gap", {{0, 1}, {50, 1}, {10, 2}, {20, 2}}, 4, 50.0 / 3, 10, 30},
      {"empty rows count but carry no time", {{0, 1}, {}, {8, 1}}, 3, 8, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = summarizeMeasure({{{1}, {2}}, c.ticks, {1, 2, 3}});
    EXPECT_EQ(summary.ticks, c.count);
    EXPECT_NEAR(summary.tickIntervalMeanMs, c.mean, 1e-9);
    EXPECT_NEAR(summary.tickIntervalShortestMs, c.shortest, 1e-9);
    EXPECT_NEAR(summary.tickIntervalLongestMs, c.longest, 1e-9);
    EXPECT_EQ(measureLine(summary, "/run/m.json"), "[measure] 2 native presents, 3 web commits -> /run/m.json\n");
  }
  EXPECT_EQ(tickLine(summarizeMeasure({{}, {{0}, {16.5}}, {}})),
            "[measure] 2 ticks, interval mean 16.50 ms, shortest 16.50 ms, longest 16.50 ms\n");
}
