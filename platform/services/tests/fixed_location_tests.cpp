// The fixed location's settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "tarvo/services/fixed_location.h"

namespace tarvo::services {
namespace {

// Puts each case's text through one temporary file, named by process id so that concurrent runs do
// not collide, and compares the whole result.
TEST(FixedLocation, ReadsTheSettingsFile) {
  const auto file = std::filesystem::temp_directory_path() / ("tarvo-location-" + std::to_string(getpid()) + ".json");
  struct Case {
    const char* text;
    FixedLocation expected;
  };
  const FixedLocation defaults;
  const std::vector<Case> cases = {
      {R"({"latitude": 60.17, "longitude": 24.94, "accuracy": 25})", {60.17, 24.94, 25}},
      {R"({"latitude": 91, "longitude": "east"})", defaults},
      {R"({"longitude": -170.5})", {defaults.latitude, -170.5, defaults.accuracy}},
      {"{not json", defaults},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // read.
    std::ofstream(file) << c.text;
    EXPECT_EQ(readFixedLocation(file), c.expected) << c.text;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(readFixedLocation(file), defaults);
}

}  // namespace
}  // namespace tarvo::services
