/*
 * Turns the capture times of recorded frames into an ffconcat list, naming each entry by its
 * index, and gives the time from the first frame to the last.
 */
#include "tarvo/desktop/capture/recording_manifest.h"

#include <cstdio>

namespace tarvo {

std::string recordedFrameName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "%05lu.png", static_cast<unsigned long>(index));
  return name;
}

std::string framesManifest(const std::vector<double>& times) {
  std::string text = "ffconcat version 1.0\n";
  char line[64];
  for (std::size_t i = 0; i < times.size(); ++i) {
    // A frame lasts until the next one's time, the last a fixed 0.1: times 0, 0.5, 0.8 give 0.5,
    // 0.3, 0.1.
    double duration = i + 1 < times.size() ? times[i + 1] - times[i] : 0.1;
    std::snprintf(line, sizeof line, "duration %.4f\n", duration);
    text += "file " + recordedFrameName(i) + "\n" + line;
  }
  // The concat reader takes the last entry's duration only when a file follows it.
  if (!times.empty()) text += "file " + recordedFrameName(times.size() - 1) + "\n";
  return text;
}

double recordedSpan(const std::vector<double>& times) { return times.size() < 2 ? 0 : times.back() - times.front(); }

}  // namespace tarvo
