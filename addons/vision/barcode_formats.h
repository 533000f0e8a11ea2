#pragma once
// The barcode formats scripts name and the detector symbologies behind each name.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::vision {

// The symbologies the detector distinguishes; several of them share a format name.
enum class Symbology {
  Aztec,
  Code128,
  Code39,
  Code39Checksum,
  Code39FullASCII,
  Code39FullASCIIChecksum,
  Code93,
  Code93i,
  DataMatrix,
  EAN13,
  EAN8,
  ITF14,
  I2of5,
  I2of5Checksum,
  PDF417,
  QR,
  UPCE,
};

struct BarcodeFormatRow {
  std::string_view name;
  std::vector<Symbology> symbologies;
};

// The process-wide table of 11 rows; built once (thread-safe) and read-only afterwards.
const std::vector<BarcodeFormatRow>& barcodeFormatTable();

// The row called `name`, or nullptr.
const BarcodeFormatRow* formatRowNamed(std::string_view name);

// The row whose symbologies contain `symbology`, or nullptr.
const BarcodeFormatRow* formatRowFor(Symbology symbology);

// Names of the rows with at least one supported symbology, sorted by plain comparison.
std::vector<std::string> supportedFormatNames(const std::set<Symbology>& supported);

}  // namespace tarvo::vision
