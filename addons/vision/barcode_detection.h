#pragma once
// The body of one barcode detection job, free of script values so it runs on a worker thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "barcode_formats.h"
#include "barcode_request.h"

namespace tarvo::vision {

// The symbologies to look for, from the caller's JSON format list: its elements (or an
// object's member names) in turn, each row's supported symbologies once; every row when the
// text is not JSON or lists nothing.
std::vector<Symbology> requestedSymbologies(std::string_view formatsJson, const std::vector<Symbology>& supported);

// One detected barcode in buffer pixels, origin top left, y downward.
struct PixelPoint {
  float x = 0;
  float y = 0;
};
struct DetectedBarcode {
  std::string rawValue;
  std::string format;
  float x = 0, y = 0, width = 0, height = 0;
  PixelPoint corners[4];  // top-left, top-right, bottom-right, bottom-left
};

// Converts a normalised observation to buffer pixels; false when its symbology has no row or
// its payload is not text.
bool toPixels(const BarcodeObservation& observation, std::uint32_t width, std::uint32_t height, DetectedBarcode& out);

// Runs detection over an RGBA buffer and returns the compact JSON result text ("[]" when
// nothing is requested, no image can be made, the run fails or writing fails).
std::string detectBarcodesJson(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool premultiplied,
                               std::string_view formatsJson);

}  // namespace tarvo::vision
