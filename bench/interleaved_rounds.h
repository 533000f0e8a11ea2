// What the benches that time our side against a reference in interleaved rounds share: the
// median of a side's times, the rounds themselves (each side a round in turn, so both see the
// machine as it is at that moment) and the table of every row printed when the run ends.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_exit.h"

namespace tarvo::bench {

// The middle value, or the mean of the two middle ones; 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One side of the rounds: runs one round, appending each of its operations' milliseconds;
// false when it failed.
using RoundSide = std::function<bool(std::vector<double>*)>;

// A side that times `count` calls of `operation` (false when one failed) one by one.
template <typename Operation>
RoundSide timedCalls(int count, Operation operation) {
  return [count, operation = std::move(operation)](std::vector<double>* ms) mutable {
    for (int i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!operation()) return false;
      ms->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return true;
  };
}

// A side answered by a reference (ReferenceRounds or the like): the `count` milliseconds it
// answers to `request`.
template <typename Reference>
RoundSide referenceAnswers(Reference& reference, std::string request, int count) {
  return [&reference, request = std::move(request), count](std::vector<double>* ms) {
    const auto theirs = reference.ask(request, count);
    if (!theirs) return false;
    ms->insert(ms->end(), theirs->begin(), theirs->end());
    return true;
  };
}

// Every side's milliseconds over `rounds` rounds, the sides in turn in each round, after one
// round of each not counted (caches, thread pools, node's compiler); nothing when a side failed.
inline std::optional<std::vector<std::vector<double>>> interleavedRounds(const std::vector<RoundSide>& sides,
                                                                         int rounds) {
  std::vector<double> warmUp;
  for (const RoundSide& side : sides)
    if (!side(&warmUp)) return std::nullopt;
  std::vector<std::vector<double>> ms(sides.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t s = 0; s < sides.size(); ++s)
      if (!sides[s](&ms[s])) return std::nullopt;
  return ms;
}

// A column of the closing table: its heading, the counter it shows and how.
struct TableColumn {
  const char* heading;
  const char* counter;
  int width, precision;
};

// The rows in the format asked for, then, when the run ends and the format is the console's, one
// table of every row that has all the columns' counters: its label, then the columns, then
// `note` after the headings.
class ClosingTableReporter : public FailureRecordingReporter {
 public:
  ClosingTableReporter(int labelWidth, const char* labelHeading, std::vector<TableColumn> columns, std::string note)
      : labelWidth_(labelWidth), labelHeading_(labelHeading), columns_(std::move(columns)), note_(std::move(note)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && hasEveryColumn(run)) rows_.push_back(run);
    FailureRecordingReporter::ReportRuns(runs);
  }

  // The table follows the console's rows only: JSON and CSV on stdout stay whole (their runs
  // carry the same counters).
  void Finalize() override {
    FailureRecordingReporter::Finalize();
    if (rows_.empty() || !consoleFormat()) return;
    std::printf("\n%-*s", labelWidth_, labelHeading_);
    for (const TableColumn& column : columns_) std::printf(" %*s", column.width, column.heading);
    std::printf("   %s\n", note_.c_str());
    for (const Run& run : rows_) {
      std::printf("%-*s", labelWidth_, run.report_label.c_str());
      for (const TableColumn& column : columns_)
        std::printf(" %*.*f", column.width, column.precision, double(run.counters.at(column.counter)));
      std::printf("\n");
    }
  }

 private:
  bool hasEveryColumn(const Run& run) const {
    return std::all_of(columns_.begin(), columns_.end(),
                       [&](const TableColumn& column) { return run.counters.count(column.counter) != 0; });
  }

  int labelWidth_;
  const char* labelHeading_;
  std::vector<TableColumn> columns_;
  std::string note_;
  std::vector<Run> rows_;
};

// The raster benches' figures: ours on one thread and on the pool against Skia's one thread,
// each the median of its frames in milliseconds, as the row's counters and the closing table.
inline void setOursPoolSkiaCounters(benchmark::State& state, double oneMs, double poolMs, double skiaMs) {
  state.counters["ours_ms"] = oneMs;
  state.counters["pool_ms"] = poolMs;
  state.counters["skia_ms"] = skiaMs;
  state.counters["ratio"] = oneMs / skiaMs;
  state.counters["pool_ratio"] = poolMs / skiaMs;
}

inline ClosingTableReporter oursPoolSkiaTable(int labelWidth) {
  return ClosingTableReporter(labelWidth, "scene",
                              {{"ours 1t", "ours_ms", 10, 3},
                               {"ours pool", "pool_ms", 10, 3},
                               {"Skia 1t", "skia_ms", 10, 3},
                               {"1t/Skia", "ratio", 8, 2},
                               {"pool/Skia", "pool_ratio", 8, 2}},
                              "(ms, medians of interleaved frames)");
}

}  // namespace tarvo::bench
