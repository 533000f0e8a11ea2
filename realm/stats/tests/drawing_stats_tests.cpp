/*
 * Checks the drawing recorder, its ring list, the percentile rule, the summary text, the clock
 * offset and the memory figures. Tests that switch recording share one process-wide recorder, so
 * their fixture switches it off after each test, which also empties the lists. Summary checks
 * compare whole lines where the numbers follow from the records, and only the fixed wording where
 * they depend on the running process.
 */
#include "realm/stats/drawing_stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "realm/layers/media_time.h"
#include "realm/stats/process_footprint.h"

namespace tarvo::realm {
namespace {

// Splits at newlines and keeps what follows the last one, so a text that ends in a newline gives
// an extra empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

class DrawingStatsTest : public ::testing::Test {
 protected:
  void TearDown() override { setDrawingStatsRecording(false); }
};

TEST_F(DrawingStatsTest, RecordsOnlyWhileOnAndEverySwitchStartsAfresh) {
  // Relies on recording being off at the start, which holds at program start and after the
  // fixture's TearDown.
  recordDrawingTick(1, 1);  // off: dropped
  setDrawingStatsRecording(true);
  recordDrawingTick(10, 2);
  recordDrawingPresent(3, 20, 21, 19);
  // The copies can be dereferenced because recording has been switched at least once; before that
  // they hold no value.
  ASSERT_EQ(copyDrawingTicks()->size(), 1u);
  EXPECT_EQ((*copyDrawingTicks())[0], (TickRecord{10, 2}));
  EXPECT_EQ((*copyDrawingPresents())[0], (PresentRecord{3, 20, 21, 19}));

  setDrawingStatsRecording(true);  // on again: emptied
  EXPECT_TRUE(copyDrawingTicks()->empty());
  EXPECT_TRUE(copyDrawingPresents()->empty());

  recordDrawingTick(11, 2);
  setDrawingStatsRecording(false);  // off: emptied and nothing more is taken
  recordDrawingTick(12, 2);
  recordDrawingPresent(1, 1, 1, 1);
  // Switching off leaves empty lists rather than none, so the copy still has a value.
  EXPECT_TRUE(copyDrawingTicks()->empty());
  EXPECT_TRUE(copyDrawingPresents()->empty());
  EXPECT_EQ(drawingStatsSummary(), "native drawing: not recording");
}

TEST_F(DrawingStatsTest, ListsKeepTheNewestRecordsUpToTheLimit) {
  setDrawingStatsRecording(true);
  // The loop runs one time more than the limit, so record 0 is overwritten and the list spans 1 to
  // 32768.
  for (size_t i = 0; i <= kDrawingRecordLimit; ++i) recordDrawingPresent(1, double(i), 0, 0);
  auto presents = *copyDrawingPresents();
  ASSERT_EQ(presents.size(), kDrawingRecordLimit);
  EXPECT_EQ(presents.front()[1], 1);
  EXPECT_EQ(presents.back()[1], double(kDrawingRecordLimit));
}

// A record that counts every copy or move into it.
struct Counted {
  size_t value = 0;
  size_t* writes = nullptr;
  // Plain construction is not counted, so the temporaries passed to appendBounded add nothing.
  Counted(size_t v, size_t* w) : value(v), writes(w) {}
  // Declaring the copy operations leaves the type without a move constructor, so a growing vector
  // has to copy its elements and those copies are counted too.
  Counted(const Counted& other) : value(other.value), writes(other.writes) { ++*writes; }
  Counted& operator=(const Counted& other) {
    value = other.value;
    writes = other.writes;
    ++*writes;
    return *this;
  }
};

// Past the limit the list wraps: after two and a half times the limit it holds the newest
// records, oldest first, and each append made one write (no shifting of the whole list).
TEST(BoundedRecords, AFullListWritesOneRecordPerAppend) {
  size_t writes = 0;
  BoundedRecords<Counted> list;
  // 81920 appends in all: 32768 fill the list and 49152 overwrite. The ring then starts at slot
  // 49152 - 32768 = 16384, so inOrder has to join two non-empty parts.
  const size_t total = kDrawingRecordLimit * 5 / 2;
  for (size_t i = 0; i < kDrawingRecordLimit; ++i) list.appendBounded(Counted(i, &writes));
  // Filling the list also counts the copies made when the vector grows, so counting starts again
  // once it is full.
  writes = 0;
  for (size_t i = kDrawingRecordLimit; i < total; ++i) list.appendBounded(Counted(i, &writes));
  // Checked before inOrder, whose own copies would raise the same counter.
  EXPECT_EQ(writes, total - kDrawingRecordLimit);
  ASSERT_EQ(list.size(), kDrawingRecordLimit);
  // The oldest record left is number 49152, and values rise by one from there.
  const std::vector<Counted> records = list.inOrder();
  for (size_t i = 0; i < records.size(); ++i)
    ASSERT_EQ(records[i].value, total - kDrawingRecordLimit + i) << "record " << i;
}

// The cases cover no numbers, a single number, unsorted input, and p values whose product with the
// size is fractional.
TEST(Percentile, PicksTheFloorIndexOfTheSortedList) {
  struct Case {
    std::vector<double> numbers;
    double p;
    double expected;
  } cases[] = {
      {{}, 0.5, 0},
      {{7}, 0.99, 7},
      {{4, 1, 3, 2}, 0.5, 3},     // index 2 of 1 2 3 4
      {{4, 1, 3, 2}, 0.99, 4},    // floor(3.96) = 3
      {{5, 1, 3, 2, 4}, 0.9, 5},  // floor(4.5) = 4
      {{5, 1, 3, 2, 4}, 0.0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(percentile(c.numbers, c.p), c.expected) << c.p;
}

TEST_F(DrawingStatsTest, SummaryReportsTicksIntervalsAndNeverShown) {
  setDrawingStatsRecording(true);
  // Sorted work is 2, 4, 9, 12: p50 takes index 2, p90 takes floor(3.6) = 3, and 9 and 12 are over
  // 8.3.
  for (double work : {2.0, 4.0, 9.0, 12.0}) recordDrawingTick(0, work);
  recordDrawingPresent(7, 1000, 0, 0);
  recordDrawingPresent(8, 0, 0, 0);       // never shown
  recordDrawingPresent(7, 1016.7, 0, 0);  // 16.7 after the last one of surface 7
  recordDrawingPresent(9, 1010, 0, 0);    // another surface: no interval of its own yet
  recordDrawingPresent(7, 1200, 0, 0);    // a gap of 183.3 ms is left out ...
  recordDrawingPresent(7, 1210, 0, 0);    // ... but 1200 became the last value
  recordDrawingPresent(8, 0, 0, 0);

  auto summary = lines(drawingStatsSummary());
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[0], "native drawing: 4 ticks, work p50 9.00 p90 12.00 p99 12.00 ms, 2 over 8.3 ms");
  // The intervals are 16.7 and 10. Sorted, they are 10 and 16.7, and with two numbers p50, p90 and
  // p99 all pick index 1. Records that were never shown still count among the 7 presents.
  EXPECT_EQ(summary[1], "native drawing: 7 presents, interval p50 16.70 p90 16.70 p99 16.70 ms, 2 never shown");
  // The sizes differ from run to run, so only the start of the line and the wording between the
  // figures are compared.
  EXPECT_EQ(summary[2].rfind("native drawing: app footprint ", 0), 0u);
  EXPECT_NE(summary[2].find(" MB, peak "), std::string::npos);
}

TEST_F(DrawingStatsTest, SummaryWithoutRecordsReportsZeros) {
  setDrawingStatsRecording(true);
  // Recording is on but both lists are empty, so the zeros come from percentile's answer for no
  // numbers.
  auto summary = lines(drawingStatsSummary());
  EXPECT_EQ(summary[0], "native drawing: 0 ticks, work p50 0.00 p90 0.00 p99 0.00 ms, 0 over 8.3 ms");
  EXPECT_EQ(summary[1], "native drawing: 0 presents, interval p50 0.00 p90 0.00 p99 0.00 ms, 0 never shown");
}

TEST_F(DrawingStatsTest, TheLoggedSummaryPrefixesEachLineAndIsSilentWhileOff) {
  // Output is captured separately for the two states, so text logged while off cannot mix with the
  // later lines.
  testing::internal::CaptureStderr();
  logDrawingStatsSummary("[realm process]");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setDrawingStatsRecording(true);
  recordDrawingTick(5, 9);
  testing::internal::CaptureStderr();
  logDrawingStatsSummary("[realm process]");
  auto logged = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(logged.size(), 4u);  // three lines, each ending in a newline
  EXPECT_EQ(logged[0], "[realm process] native drawing: 1 ticks, work p50 9.00 p90 9.00 p99 9.00 ms, 1 over 8.3 ms");
  EXPECT_EQ(logged[1],
            "[realm process] native drawing: 0 presents, interval p50 0.00 p90 0.00 p99 0.00 ms, 0 never shown");
  EXPECT_EQ(logged[2].rfind("[realm process] native drawing: app footprint ", 0), 0u);
  EXPECT_EQ(logged[3], "");
}

TEST(MediaTimeEpochOffset, IsComputedOnceAndPutsMediaTimeOnTheWallClock) {
  double fromThread = 0;
  // Two threads may make the first call at the same time; both must get the one stored value.
  std::thread other([&] { fromThread = mediaTimeEpochOffsetMs(); });
  const double here = mediaTimeEpochOffsetMs();
  // The join comes before fromThread is read, so the other thread's write is complete and visible
  // here.
  other.join();
  EXPECT_EQ(here, fromThread);
  EXPECT_EQ(mediaTimeEpochOffsetMs(), here);

  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The 50 ms allow for the time between the separate clock readings and for small drift since the
  // offset was fixed.
  EXPECT_NEAR(mediaTime() * 1000 + here, wallMs, 50);
}

TEST(ProcessFootprint, ReadsResidentAndPeakInBytes) {
  // The peak line comes first here, which shows that values are found by key and not by position.
  auto parsed = parseProcStatus("Name:\tx\nVmHWM:\t   2048 kB\nVmRSS:\t   1024 kB\n");
  EXPECT_EQ(parsed.currentBytes, 1024u * 1024);
  EXPECT_EQ(parsed.peakBytes, 2048u * 1024);
  EXPECT_EQ(parseProcStatus("Name:\tx\n").currentBytes, 0u);

  // Reads the real status file, so this part needs a system that provides /proc.
  auto live = processFootprint();
  EXPECT_GT(live.currentBytes, 0u);
  EXPECT_GE(live.peakBytes, live.currentBytes);
}

// Holds only for a test program linked without that module; with it the text would be its hash.
TEST(CkgModuleHashText, IsEmptyWithoutTheRenderingModule) { EXPECT_EQ(ckgModuleHashText(), ""); }

}  // namespace
}  // namespace tarvo::realm
