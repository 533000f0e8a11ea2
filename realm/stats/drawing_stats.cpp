/*
 * Records when drawables were presented and how long ticks worked, and turns those records into a
 * short text summary. Drawing code appends while recording is on, and readers take copies. The
 * recorder is shared by the whole process, and its flag and lists are read and written only under
 * one mutex. Statistics are computed on copies after the mutex is released, so recording threads
 * wait for the copying but not for the sorting.
 */
#include "realm/stats/drawing_stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "aot/host/module_registry.h"
#include "realm/layers/media_time.h"
#include "app/NoDestroy.h"
#include "realm/stats/process_footprint.h"

namespace tarvo::realm {
namespace {

struct Recorder {
  bool recording = false;
  // Empty until recording is first switched, which lets the copy functions tell "never switched"
  // from "switched but no records".
  std::optional<BoundedRecords<PresentRecord>> presents;
  std::optional<BoundedRecords<TickRecord>> ticks;
};

// Built by a static initializer, before any realm or presented handler can run.
app::NoDestroy<std::mutex> statsMutex;
app::NoDestroy<Recorder> recorder;

std::string format(const char* pattern, auto... values) {
  char buffer[256];
  // snprintf cuts a longer text to 255 characters plus the terminator, so one call should format
  // one short line. The values must match the pattern's specifiers exactly.
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

}  // namespace

// The mutex is not recursive: a caller that holds it must not call the functions below that lock
// it themselves.
std::mutex& drawingStatsMutex() { return statsMutex.get(); }

void setDrawingStatsRecording(bool on) {
  std::lock_guard lock(drawingStatsMutex());
  Recorder& state = recorder.get();
  state.recording = on;
  // emplace destroys the old list and builds an empty one, so records of two recording periods
  // never mix.
  state.presents.emplace();
  state.ticks.emplace();
}

bool drawingStatsRecording() {
  std::lock_guard lock(drawingStatsMutex());
  return recorder.get().recording;
}

std::optional<std::vector<TickRecord>> copyDrawingTicks() {
  std::lock_guard lock(drawingStatsMutex());
  const auto& ticks = recorder.get().ticks;
  if (!ticks) return std::nullopt;
  return ticks->inOrder();
}

std::optional<std::vector<PresentRecord>> copyDrawingPresents() {
  std::lock_guard lock(drawingStatsMutex());
  const auto& presents = recorder.get().presents;
  if (!presents) return std::nullopt;
  return presents->inOrder();
}

void recordDrawingPresent(double surfaceId, double presentedAt, double reportedAt, double handedAt) {
  std::lock_guard lock(drawingStatsMutex());
  Recorder& state = recorder.get();
  if (!state.recording || !state.presents) return;
  state.presents->appendBounded(PresentRecord{surfaceId, presentedAt, reportedAt, handedAt});
}

void recordDrawingTick(double frameAt, double workMs) {
  std::lock_guard lock(drawingStatsMutex());
  Recorder& state = recorder.get();
  if (!state.recording || !state.ticks) return;
  state.ticks->appendBounded(TickRecord{frameAt, workMs});
}

double percentile(std::vector<double> numbers, double p) {
  // The early return also protects n - 1 below, which would wrap around for an empty list.
  if (numbers.empty()) return 0;
  std::sort(numbers.begin(), numbers.end());
  const size_t n = numbers.size();
  // For 4 numbers, p 0.5 gives index 2, the upper of the middle two. p = 1 gives n and is cut to n
  // - 1. p must not be negative, since the result is cast to an unsigned index.
  const auto index = static_cast<size_t>(std::floor(double(n) * p));
  return numbers[std::min(n - 1, index)];
}

std::string drawingStatsSummary() {
  std::vector<TickRecord> ticks;
  std::vector<PresentRecord> presents;
  {
    // The flag and both lists are read under one lock, so they belong to the same recording
    // period.
    std::lock_guard lock(drawingStatsMutex());
    const Recorder& state = recorder.get();
    if (!state.recording) return "native drawing: not recording";
    if (state.ticks) ticks = state.ticks->inOrder();
    if (state.presents) presents = state.presents->inOrder();
  }

  std::vector<double> work;
  unsigned long over = 0;
  for (const TickRecord& tick : ticks) {
    work.push_back(tick[1]);
    if (tick[1] > 8.3) ++over;
  }
  std::string summary = format("native drawing: %lu ticks, work p50 %.2f p90 %.2f p99 %.2f ms, %lu over 8.3 ms",
                               static_cast<unsigned long>(ticks.size()), percentile(work, 0.5), percentile(work, 0.9),
                               percentile(work, 0.99), over);

  std::vector<double> intervals;
  std::map<double, double> lastShown;  // surface id -> its last non-zero presentedAt
  unsigned long neverShown = 0;
  for (const PresentRecord& present : presents) {
    // A drawable never shown leaves lastShown alone, so the next interval of its surface runs from
    // the last one that was shown.
    if (present[1] == 0) {
      ++neverShown;
      continue;
    }
    auto last = lastShown.find(present[0]);
    if (last != lastShown.end()) {
      const double gap = present[1] - last->second;
      // Gaps of 100 ms or more are left out of the percentiles, but the present still becomes the
      // start of the next interval. Shown at 1000, 1200 and 1210, a surface yields only the
      // interval 10.
      if (gap < 100) intervals.push_back(gap);
    }
    lastShown[present[0]] = present[1];
  }
  summary += "\n";
  summary += format("native drawing: %lu presents, interval p50 %.2f p90 %.2f p99 %.2f ms, %lu never shown",
                    static_cast<unsigned long>(presents.size()), percentile(intervals, 0.5), percentile(intervals, 0.9),
                    percentile(intervals, 0.99), neverShown);

  const MemoryFootprint memory = processFootprint();
  summary += "\n";
  summary += format("native drawing: app footprint %.0f MB, peak %.0f MB", double(memory.currentBytes) / 1048576.0,
                    double(memory.peakBytes) / 1048576.0);
  return summary;
}

void logDrawingStatsSummary(const char* prefix) {
  if (!drawingStatsRecording()) return;
  const std::string summary = drawingStatsSummary();
  size_t start = 0;
  // The last line has no newline, so end becomes the size and start moves one past it, which ends
  // the loop.
  while (start <= summary.size()) {
    size_t end = summary.find('\n', start);
    if (end == std::string::npos) end = summary.size();
    // The precision prints just this line's characters from the middle of the summary, without a
    // copy.
    std::fprintf(stderr, "%s %.*s\n", prefix, int(end - start), summary.data() + start);
    start = end + 1;
  }
}

double mediaTimeEpochOffsetMs() {
  // A function-local static is initialised exactly once even when threads race to it.
  static const double offset = [] {
    // The two clocks are read one right after the other. Since the result is kept, a later change
    // of the wall clock does not shift records against each other.
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    return wallMs - mediaTime() * 1000.0;
  }();
  return offset;
}

std::string ckgModuleHashText() {
  const char* hash = tarvo_aot::ckgModuleHash();
  // Building a std::string from a null pointer is undefined, so null becomes the empty text.
  return hash ? std::string(hash) : std::string();
}

}  // namespace tarvo::realm
