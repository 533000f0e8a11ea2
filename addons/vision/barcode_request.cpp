#include "barcode_request.h"

#define ZX_USE_UTF8 1
#include <ZXing/GTIN.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>
#include <iterator>

#include "linear_symbol.h"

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

// How the reader is set up for the symbologies asked for. Full ASCII reads pairs of plain Code 39
// characters ("/N", "+C") as one character, so plain codes holding them read wrong or not at all:
// it is used only when no plain symbology is asked for. ITF's check digit is validated unless
// only the unchecked symbology is asked for: without it a code whose scan line leaves through
// a bearer bar reads as its first digits.
struct DecodeMode {
  bool code39FullAscii = false;
  bool itfChecked = true;
};

bool asks(const std::vector<Symbology>& symbologies, Symbology symbology) {
  return std::find(symbologies.begin(), symbologies.end(), symbology) != symbologies.end();
}

DecodeMode decodeModeFor(const std::vector<Symbology>& symbologies) {
  DecodeMode mode;
  mode.code39FullAscii = !asks(symbologies, Symbology::Code39) && !asks(symbologies, Symbology::Code39Checksum);
  mode.itfChecked = asks(symbologies, Symbology::ITF14) || asks(symbologies, Symbology::I2of5Checksum);
  return mode;
}

// The symbology of a decoded code; nothing for formats the table has no row for, and for an
// ITF-14 whose check digit is wrong.
std::optional<Symbology> symbologyOf(const ZXing::Result& result, const DecodeMode& mode) {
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
    case F::ITF: {
      const std::string text = result.text();
      const bool checked = !text.empty() && ZXing::GTIN::IsCheckDigitValid(text);
      if (text.size() == 14) return checked ? std::optional(Symbology::ITF14) : std::nullopt;
      if (mode.itfChecked) return checked ? std::optional(Symbology::I2of5Checksum) : std::nullopt;
      return Symbology::I2of5;
    }
    case F::Code39: {
      // The symbology identifier "]A<m>" tells a checked digit (odd m); full ASCII is the mode read in.
      const std::string id = result.symbologyIdentifier();
      const int modifier = id.size() >= 3 ? id[2] - '0' : 0;
      const bool checked = modifier % 2 == 1;
      if (mode.code39FullAscii) return checked ? Symbology::Code39FullASCIIChecksum : Symbology::Code39FullASCII;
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

namespace {

// Pixel corners (y down) into normalised space with the origin at the bottom left, and the box
// around them.
void placeObservation(BarcodeObservation& observation, const PixelPointD (&corners)[4], double w, double h) {
  auto normalise = [&](const PixelPointD& p) { return NormalisedPoint{p.x / w, 1.0 - p.y / h}; };
  observation.topLeft = normalise(corners[0]);
  observation.topRight = normalise(corners[1]);
  observation.bottomRight = normalise(corners[2]);
  observation.bottomLeft = normalise(corners[3]);
  double minX = observation.topLeft.x, maxX = minX, minY = observation.topLeft.y, maxY = minY;
  for (const auto& p : {observation.topRight, observation.bottomRight, observation.bottomLeft}) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  observation.boundingBox = {minX, minY, maxX - minX, maxY - minY};
}

PixelPointD pixelPoint(const ZXing::PointI& p) { return {double(p.x), double(p.y)}; }

// A 1-D code read on its first lines, with the reader's result that names it.
struct FoundLinearCode {
  ZXing::Result result;
  LinearSymbol symbol;
};

// Bounds the looks for 1-D codes in one image; each look paints over what it found, so this
// only stops a pathological image from keeping the worker busy.
constexpr int kMaxLinearLooks = 64;

}  // namespace

bool BarcodeRequest::perform(const GreyImage& image) {
  results_.clear();
  if (symbologies_.empty() || image.width <= 0 || image.height <= 0) return false;
  try {
    ZXing::BarcodeFormats formats;
    for (Symbology symbology : symbologies_) formats |= readerFormatFor(symbology);

    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const DecodeMode mode = decodeModeFor(symbologies_);
    hints.setTryCode39ExtendedMode(mode.code39FullAscii);
    hints.setValidateCode39CheckSum(false);  // codes with and without a check digit both read
    // A line whose digits fail the check is passed over, so the look goes on to a whole one.
    hints.setValidateITFCheckSum(mode.itfChecked);

    const double w = image.width, h = image.height;
    auto report = [&](const ZXing::Result& result, const PixelPointD(&corners)[4]) {
      const auto symbology = symbologyOf(result, mode);
      if (!symbology) return;
      if (std::find(symbologies_.begin(), symbologies_.end(), *symbology) == symbologies_.end()) return;
      BarcodeObservation observation;
      observation.symbology = *symbology;
      if (result.contentType() != ZXing::ContentType::Binary) observation.payload = result.text();
      placeObservation(observation, corners, w, h);
      results_.push_back(std::move(observation));
    };

    // Matrix codes: the reader merges what it finds of one symbol by its area, which is sound.
    const ZXing::BarcodeFormats matrixFormats = formats & ZXing::BarcodeFormat::MatrixCodes;
    if (!matrixFormats.empty()) {
      hints.setFormats(matrixFormats);
      const ZXing::ImageView view(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum);
      for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const auto& p = result.position();
        PixelPointD corners[4] = {pixelPoint(p.topLeft()), pixelPoint(p.topRight()), pixelPoint(p.bottomRight()),
                                  pixelPoint(p.bottomLeft())};
        // A reader may leave a corner it did not find at the origin; a code with no plausible
        // place is not reported with a made-up one.
        if (!plausibleCorners(corners)) continue;
        report(result, corners);
      }
    }

    // 1-D codes, one at a time. When one look of the reader returns a code twice (a blurred code
    // reads on scattered lines), its merging compares results it asserts it never compares and
    // ends the process. A look that stops at its first code never compares results, so each look
    // takes one code; the lines of one code are merged here and the code is painted over before
    // the next look.
    const ZXing::BarcodeFormats linearFormats = formats & ZXing::BarcodeFormat::LinearCodes;
    if (!linearFormats.empty()) {
      hints.setFormats(linearFormats);
      hints.setMaxNumberOfSymbols(1);
      GreyImage remaining = image;
      std::vector<FoundLinearCode> found;
      for (int look = 0; look < kMaxLinearLooks; ++look) {
        const ZXing::ImageView view(remaining.pixels.data(), remaining.width, remaining.height,
                                    ZXing::ImageFormat::Lum);
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (!result.isValid()) break;
        const auto& p = result.position();
        LinearSymbol lines{static_cast<int>(result.format()),
                           result.text(),
                           {pixelPoint(p.topLeft()), pixelPoint(p.topRight()), pixelPoint(p.bottomRight()),
                            pixelPoint(p.bottomLeft())}};
        auto known = std::find_if(found.begin(), found.end(),
                                  [&](const FoundLinearCode& code) { return isSameSymbol(code.symbol, lines); });
        if (known == found.end()) {
          found.push_back({result, lines});
          known = std::prev(found.end());
        } else {
          known->symbol = mergedSymbol(known->symbol, lines);
        }
        // The bars are followed on the untouched image; painting only changes the next look.
        known->symbol = extendedAlongBars(image, known->symbol);
        if (paintOver(remaining, known->symbol) == 0) break;  // nothing left to take away
      }
      // Reads of one code that the looks kept apart (a blurred code reads on scattered lines)
      // become one code before anything is reported.
      for (auto code = found.begin(); code != found.end(); ++code) {
        for (auto other = std::next(code); other != found.end();) {
          if (isSameSymbol(rectified(code->symbol), rectified(other->symbol))) {
            code->symbol = mergedSymbol(code->symbol, other->symbol);
            other = found.erase(other);
          } else {
            ++other;
          }
        }
      }
      for (const auto& code : found) report(code.result, rectified(code.symbol).corners);
    }
    return true;
  } catch (const std::exception&) {
    results_.clear();
    return false;
  }
}

}  // namespace tarvo::vision
