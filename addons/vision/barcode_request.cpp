#include "barcode_request.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>

namespace tarvo::vision {
namespace {

ZXing::BarcodeFormat readerFormatFor(Symbology symbology) {
  using F = ZXing::BarcodeFormat;
  switch (symbology) {
    case Symbology::Aztec: return F::Aztec;
    case Symbology::Code128: return F::Code128;
    case Symbology::Code39:
    case Symbology::Code39Checksum:
    case Symbology::Code39FullASCII:
    case Symbology::Code39FullASCIIChecksum: return F::Code39;
    case Symbology::Code93:
    case Symbology::Code93i: return F::Code93;
    case Symbology::DataMatrix: return F::DataMatrix;
    case Symbology::EAN13: return F::EAN13;
    case Symbology::EAN8: return F::EAN8;
    case Symbology::ITF14:
    case Symbology::I2of5:
    case Symbology::I2of5Checksum: return F::ITF;
    case Symbology::PDF417: return F::PDF417;
    case Symbology::QR: return F::QRCode;
    case Symbology::UPCE: return F::UPCE;
  }
  return F::None;
}

// The symbology of a decoded code; nothing for formats the table has no row for.
std::optional<Symbology> symbologyOf(const ZXing::Result& result) {
  using F = ZXing::BarcodeFormat;
  switch (result.format()) {
    case F::Aztec: return Symbology::Aztec;
    case F::Code128: return Symbology::Code128;
    case F::Code93: return Symbology::Code93;
    case F::DataMatrix: return Symbology::DataMatrix;
    case F::EAN13: return Symbology::EAN13;
    case F::EAN8: return Symbology::EAN8;
    case F::PDF417: return Symbology::PDF417;
    case F::QRCode: return Symbology::QR;
    case F::UPCE: return Symbology::UPCE;
    case F::ITF:
      return result.text().size() == 14 ? Symbology::ITF14 : Symbology::I2of5;
    case F::Code39: {
      // The symbology identifier "]A<m>" tells full ASCII (m >= 4) and a checked digit (odd m).
      const std::string id = result.symbologyIdentifier();
      const int modifier = id.size() >= 3 ? id[2] - '0' : 0;
      const bool fullAscii = modifier >= 4;
      const bool checked = modifier % 2 == 1;
      if (fullAscii) return checked ? Symbology::Code39FullASCIIChecksum : Symbology::Code39FullASCII;
      return checked ? Symbology::Code39Checksum : Symbology::Code39;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<Symbology> BarcodeRequest::supportedSymbologies() const {
  std::vector<Symbology> supported;
  for (const auto& row : barcodeFormatTable()) {
    for (Symbology symbology : row.symbologies) {
      if (readerFormatFor(symbology) != ZXing::BarcodeFormat::None) supported.push_back(symbology);
    }
  }
  return supported;
}

bool BarcodeRequest::perform(const GreyImage& image) {
  results_.clear();
  if (symbologies_.empty() || image.width <= 0 || image.height <= 0) return false;
  try {
    ZXing::BarcodeFormats formats;
    for (Symbology symbology : symbologies_) formats |= readerFormatFor(symbology);

    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryCode39ExtendedMode(true);
    hints.setValidateCode39CheckSum(false);  // codes with and without a check digit both read
    hints.setValidateITFCheckSum(false);

    const ZXing::ImageView view(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum);
    const double w = image.width, h = image.height;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
      if (!result.isValid()) continue;
      const auto symbology = symbologyOf(result);
      if (!symbology) continue;
      if (std::find(symbologies_.begin(), symbologies_.end(), *symbology) == symbologies_.end()) continue;

      BarcodeObservation observation;
      observation.symbology = *symbology;
      if (result.contentType() != ZXing::ContentType::Binary) observation.payload = result.text();

      // Pixel corners (y down) into normalised space with the origin at the bottom left.
      const auto& position = result.position();
      auto normalise = [&](const ZXing::PointI& p) { return NormalisedPoint{p.x / w, 1.0 - p.y / h}; };
      observation.topLeft = normalise(position.topLeft());
      observation.topRight = normalise(position.topRight());
      observation.bottomRight = normalise(position.bottomRight());
      observation.bottomLeft = normalise(position.bottomLeft());

      double minX = observation.topLeft.x, maxX = minX, minY = observation.topLeft.y, maxY = minY;
      for (const auto& p : {observation.topRight, observation.bottomRight, observation.bottomLeft}) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
      observation.boundingBox = {minX, minY, maxX - minX, maxY - minY};
      results_.push_back(std::move(observation));
    }
    return true;
  } catch (const std::exception&) {
    results_.clear();
    return false;
  }
}

}  // namespace tarvo::vision
