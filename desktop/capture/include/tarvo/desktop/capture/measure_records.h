#pragma once
// What a presentation measurement gathered and the file it writes: the native present and tick
// records of every process, and the times the page's web content changed on screen.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo {

using MeasureRows = std::vector<std::vector<double>>;

struct MeasureRecords {
  MeasureRows presents;     // as the drawing statistics deliver them
  MeasureRows ticks;        // first number: the tick's time in milliseconds since 1970
  std::vector<double> web;  // web-commit times, milliseconds since 1970, in the order seen
};

// {"native": presents, "ticks": ticks, "web": web}.
nlohmann::json measureDocument(const MeasureRecords& records);

// Figures of a measurement for its closing lines: counts, and the spacing of the tick list
// (milliseconds between consecutive ticks; all 0 with fewer than two ticks).
struct MeasureSummary {
  std::size_t presents = 0;
  std::size_t ticks = 0;
  std::size_t webCommits = 0;
  double tickIntervalMeanMs = 0;
  double tickIntervalLongestMs = 0;
  double tickIntervalShortestMs = 0;
};
MeasureSummary summarizeMeasure(const MeasureRecords& records);

// "[measure] %lu native presents, %lu web commits -> %s\n".
std::string measureLine(const MeasureSummary& summary, const std::string& path);
// "[measure] %lu ticks, interval mean %.2f ms, shortest %.2f ms, longest %.2f ms\n".
std::string tickLine(const MeasureSummary& summary);

}  // namespace tarvo
