/*
 * Turns the gathered rows into the JSON document, the summary figures and the two closing lines.
 * The functions keep no state: summarizeMeasure() computes the figures once and both line
 * functions only format them.
 */
#include "tarvo/desktop/capture/measure_records.h"

#include <algorithm>
#include <cstdio>

namespace tarvo {

nlohmann::json measureDocument(const MeasureRecords& records) {
  return {{"native", records.presents}, {"ticks", records.ticks}, {"web", records.web}};
}

MeasureSummary summarizeMeasure(const MeasureRecords& records) {
  MeasureSummary summary;
  summary.presents = records.presents.size();
  summary.ticks = records.ticks.size();
  summary.webCommits = records.web.size();
  std::vector<double> times;
  // An empty row has no time and is left out of the spacing, though it still counts in
  // summary.ticks.
  for (const auto& tick : records.ticks)
    if (!tick.empty()) times.push_back(tick.front());
  std::sort(times.begin(), times.end());  // ticks of several processes interleave
  if (times.size() < 2) return summary;
  // Starts from a real interval, because a minimum starting at 0 would stay 0.
  summary.tickIntervalShortestMs = times[1] - times[0];
  for (std::size_t i = 1; i < times.size(); ++i) {
    double interval = times[i] - times[i - 1];
    summary.tickIntervalLongestMs = std::max(summary.tickIntervalLongestMs, interval);
    summary.tickIntervalShortestMs = std::min(summary.tickIntervalShortestMs, interval);
  }
  // The intervals add up to last minus first: ticks at 0, 16 and 40 give 40 / 2 = 20 ms.
  summary.tickIntervalMeanMs = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  return summary;
}

std::string measureLine(const MeasureSummary& summary, const std::string& path) {
  char line[128];
  std::snprintf(line, sizeof line, "[measure] %lu native presents, %lu web commits -> ",
                static_cast<unsigned long>(summary.presents), static_cast<unsigned long>(summary.webCommits));
  // The path is joined outside the fixed buffer, so its length cannot cut the line short.
  return line + path + "\n";
}

std::string tickLine(const MeasureSummary& summary) {
  char line[160];
  std::snprintf(line, sizeof line, "[measure] %lu ticks, interval mean %.2f ms, shortest %.2f ms, longest %.2f ms\n",
                static_cast<unsigned long>(summary.ticks), summary.tickIntervalMeanMs, summary.tickIntervalShortestMs,
                summary.tickIntervalLongestMs);
  return line;
}

}  // namespace tarvo
