#pragma once
// matchFont: the installed face of a family that best fits a weight and style.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::fonts {

struct FontMatch {
  std::string postscriptName;
  std::string path;
  std::optional<std::vector<std::pair<std::string, double>>> variations;  // nothing: no axes
  std::vector<std::string> familyPaths;  // the chosen face's file first, each file once
};

std::optional<FontMatch> matchFont(const std::string& family, double weight, bool italic);

}  // namespace tarvo::fonts
