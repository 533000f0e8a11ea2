#pragma once
// One barcode detection request: restricted to a list of symbologies, run once on an image,
// observations in normalised coordinates with the origin at the bottom left.

#include <optional>
#include <string>
#include <vector>

#include "barcode_formats.h"
#include "normalised_geometry.h"
#include "rgba_image.h"

namespace tarvo::vision {

struct BarcodeObservation {
  Symbology symbology = Symbology::QR;
  std::optional<std::string> payload;  // absent when the payload is not text
  NormalisedRect boundingBox;
  NormalisedPoint topLeft, topRight, bottomRight, bottomLeft;
};

class BarcodeRequest {
 public:
  // The symbologies the detector can read.
  std::vector<Symbology> supportedSymbologies() const;

  void setSymbologies(std::vector<Symbology> symbologies) { symbologies_ = std::move(symbologies); }

  // Runs the request on the image; false when the run fails.
  bool perform(const GreyImage& image);

  const std::vector<BarcodeObservation>& results() const { return results_; }

 private:
  std::vector<Symbology> symbologies_;
  std::vector<BarcodeObservation> results_;
};

}  // namespace tarvo::vision
