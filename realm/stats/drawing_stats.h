// The process-wide recorder of native drawing: one tick record per display-link tick of
// a compositor realm and one present record per presented drawable, kept on the Unix-epoch
// millisecond timeline that the desktop process shares.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::realm {

// [surface id, presentedAt, reportedAt, handedAt]; presentedAt is 0 for a drawable never shown.
using PresentRecord = std::array<double, 4>;
// [frameAt, workMs].
using TickRecord = std::array<double, 2>;

// Most records each list keeps; the oldest one goes first.
inline constexpr std::size_t kDrawingRecordLimit = 32768;

// A list of at most kDrawingRecordLimit records, kept as a ring: once it is full an append
// writes over the oldest record in place, so a record costs one write however long the run.
template <typename Record>
class BoundedRecords {
 public:
  void appendBounded(const Record& record) {
    if (records_.size() < kDrawingRecordLimit) {
      records_.push_back(record);
      return;
    }
    records_[oldest_] = record;
    oldest_ = (oldest_ + 1) % kDrawingRecordLimit;
  }
  std::size_t size() const { return records_.size(); }
  // The records, oldest first.
  std::vector<Record> inOrder() const {
    std::vector<Record> out;
    out.reserve(records_.size());
    const auto oldest = records_.begin() + static_cast<std::ptrdiff_t>(oldest_);
    out.insert(out.end(), oldest, records_.end());
    out.insert(out.end(), records_.begin(), oldest);
    return out;
  }

 private:
  std::vector<Record> records_;
  std::size_t oldest_ = 0;  // where the next append writes once the list is full
};

// Guards the recording flag and both lists; exists from program start.
std::mutex& drawingStatsMutex();

// Switches recording and starts both lists afresh (also when switching off).
void setDrawingStatsRecording(bool on);
bool drawingStatsRecording();

// Copies taken under the mutex; none before recording was first switched.
std::optional<std::vector<TickRecord>> copyDrawingTicks();
std::optional<std::vector<PresentRecord>> copyDrawingPresents();

// Append only while recording; both take the mutex for the flag test and one append.
void recordDrawingPresent(double surfaceId, double presentedAt, double reportedAt, double handedAt);
void recordDrawingTick(double frameAt, double workMs);

// Three lines: tick work, present intervals, memory footprint.
std::string drawingStatsSummary();
// While recording, writes the summary to stderr, each line after prefix (such as
// "[realm process]"): a measuring run's log then shows each process's drawing before its
// records are handed over and dropped.
void logDrawingStatsSummary(const char* prefix);

// Entry at min(n - 1, floor(n * p)) of the sorted numbers; 0 for none.
double percentile(std::vector<double> numbers, double p);

// Epoch milliseconds minus media-clock milliseconds, fixed at the first call.
double mediaTimeEpochOffsetMs();

// The rendering module's hash text, or "" when no "ckg" module is linked in.
std::string ckgModuleHashText();

}  // namespace tarvo::realm
