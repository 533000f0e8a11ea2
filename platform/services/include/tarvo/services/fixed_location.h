// Geolocation for every page of the simulator's web views. These machines have no location
// source: positions come from a fixed, configurable location.
#pragma once

#include <filesystem>

namespace tarvo::services {

struct FixedLocation {
  double latitude = 51.4779;  // the Greenwich meridian, when nothing is configured
  double longitude = -0.0015;
  double accuracy = 100;  // metres
  bool operator==(const FixedLocation&) const = default;
};

// Reads {"latitude", "longitude", "accuracy"} from a settings file; a missing or malformed
// file, or a value out of range, keeps the defaults of the value.
FixedLocation readFixedLocation(const std::filesystem::path& file);

}  // namespace tarvo::services
