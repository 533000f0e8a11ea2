/*
 * Maps format names to detector symbologies and back, all from one static table. Both lookups scan
 * its rows and return pointers into it, which stay valid because the table is never changed once
 * built. The list of supported names comes from the same rows, so a new row reaches all three
 * functions at once.
 */
#include "barcode_formats.h"

#include <algorithm>

namespace tarvo::vision {

const std::vector<BarcodeFormatRow>& barcodeFormatTable() {
  // A function-local static gives the thread-safe one-time initialisation that the script
  // thread and the worker threads may race on.
  static const std::vector<BarcodeFormatRow> table = {
      {"aztec", {Symbology::Aztec}},
      {"code_128", {Symbology::Code128}},
      {"code_39",
       {Symbology::Code39, Symbology::Code39Checksum, Symbology::Code39FullASCII, Symbology::Code39FullASCIIChecksum}},
      {"code_93", {Symbology::Code93, Symbology::Code93i}},
      {"data_matrix", {Symbology::DataMatrix}},
      {"ean_13", {Symbology::EAN13}},
      {"ean_8", {Symbology::EAN8}},
      {"itf", {Symbology::ITF14, Symbology::I2of5, Symbology::I2of5Checksum}},
      {"pdf417", {Symbology::PDF417}},
      {"qr_code", {Symbology::QR}},
      {"upc_e", {Symbology::UPCE}},
  };
  return table;
}

const BarcodeFormatRow* formatRowNamed(std::string_view name) {
  for (const auto& row : barcodeFormatTable()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const BarcodeFormatRow* formatRowFor(Symbology symbology) {
  for (const auto& row : barcodeFormatTable()) {
    // No symbology sits in two rows, so the first match is the only one.
    if (std::find(row.symbologies.begin(), row.symbologies.end(), symbology) != row.symbologies.end()) {
      return &row;
    }
  }
  return nullptr;
}

std::vector<std::string> supportedFormatNames(const std::set<Symbology>& supported) {
  std::vector<std::string> names;
  for (const auto& row : barcodeFormatTable()) {
    for (Symbology symbology : row.symbologies) {
      // One hit is enough: with ITF14 and I2of5 both supported, the break keeps "itf" from being
      // listed twice.
      if (supported.count(symbology)) {
        names.emplace_back(row.name);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvo::vision
