/*
 * Turns a pixel buffer and a JSON format list into JSON text describing the barcodes found. The
 * format list is first narrowed to symbologies the request supports, then the request runs over a
 * grey image, and each usable observation is converted to pixels and written out. Nothing is kept
 * between calls, and the early exits and caught exceptions all give the same empty array.
 */
#include "barcode_detection.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>
#include "json/BoundedJSON.h"

namespace tarvo::vision {
namespace {

using nlohmann::json;

// The reader behind the format list takes only an array or an object at the top level.
std::vector<std::string> listedNames(std::string_view formatsJson, bool& listsAny) {
  std::vector<std::string> names;
  listsAny = false;
  json parsed = tarvo::parseJSON(formatsJson);
  if (parsed.is_discarded()) return names;
  if (parsed.is_array()) {
    // Tells an empty list from one with no usable names: [] later selects every row, while a list
    // of unknown names selects nothing.
    listsAny = !parsed.empty();
    for (const auto& element : parsed) {
      names.push_back(element.is_string() ? element.get<std::string>() : std::string());
    }
  } else if (parsed.is_object()) {
    listsAny = !parsed.empty();
    for (const auto& item : parsed.items()) names.push_back(item.key());
  }
  return names;
}

// Members in the documented order, which readers of the text may rely on.
using Result = nlohmann::ordered_json;

// Nested pairs that start with a string become an object, so a point of 3 and 4 is written with x
// first, then y.
Result pointJson(const PixelPoint& p) { return Result{{"x", p.x}, {"y", p.y}}; }

}  // namespace

std::vector<Symbology> requestedSymbologies(std::string_view formatsJson, const std::vector<Symbology>& supported) {
  bool listsAny = false;
  std::vector<std::string> names = listedNames(formatsJson, listsAny);
  if (!listsAny) {
    names.clear();
    for (const auto& row : barcodeFormatTable()) names.emplace_back(row.name);
  }
  std::vector<Symbology> list;
  for (const auto& name : names) {
    const BarcodeFormatRow* row = formatRowNamed(name);
    if (row == nullptr) continue;  // unknown names and non-string elements add nothing
    for (Symbology symbology : row->symbologies) {
      // Rows may share a symbology, so it is added at its first appearance only, which also keeps
      // the caller's order.
      const bool isSupported = std::find(supported.begin(), supported.end(), symbology) != supported.end();
      const bool listed = std::find(list.begin(), list.end(), symbology) != list.end();
      if (isSupported && !listed) list.push_back(symbology);
    }
  }
  return list;
}

bool toPixels(const BarcodeObservation& observation, std::uint32_t width, std::uint32_t height, DetectedBarcode& out) {
  const BarcodeFormatRow* row = formatRowFor(observation.symbology);
  // Checked before out is touched, so a rejected observation leaves it unchanged.
  if (row == nullptr || !observation.payload) return false;
  const double w = width, h = height;
  const NormalisedRect& box = observation.boundingBox;
  out.rawValue = *observation.payload;
  out.format = std::string(row->name);
  out.x = static_cast<float>(box.x * w);
  // The normalised origin is bottom left, so the box's top edge is y plus height, flipped. With h
  // 200, y 0.1 and height 0.3, the top lands at 120 and the box is 60 tall. Values are not clamped
  // to the buffer.
  out.y = static_cast<float>((1.0 - box.y - box.height) * h);
  out.width = static_cast<float>(box.width * w);
  out.height = static_cast<float>(box.height * h);
  const NormalisedPoint* corners[4] = {&observation.topLeft, &observation.topRight, &observation.bottomRight,
                                       &observation.bottomLeft};
  for (int i = 0; i < 4; ++i) {
    // A corner is a single point, so its flip subtracts y alone, with no height.
    out.corners[i] = {static_cast<float>(corners[i]->x * w), static_cast<float>((1.0 - corners[i]->y) * h)};
  }
  return true;
}

std::string detectBarcodesJson(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool premultiplied,
                               std::string_view formatsJson) {
  std::string result = "[]";
  try {
    barcodeFormatTable();
    BarcodeRequest request;
    std::vector<Symbology> symbologies = requestedSymbologies(formatsJson, request.supportedSymbologies());
    // Leaves before any image is made; an empty selection means nothing was asked for that can be
    // found.
    if (symbologies.empty()) return result;
    request.setSymbologies(std::move(symbologies));

    const auto image = makeUprightGreyImage({rgba, width, height, premultiplied});
    if (!image) return result;
    if (!request.perform(*image)) return result;

    Result barcodes = Result::array();
    for (const auto& observation : request.results()) {
      DetectedBarcode barcode;
      // An observation that cannot be converted is skipped without ending the loop, so the others
      // are still reported.
      if (!toPixels(observation, width, height, barcode)) continue;
      Result corners = Result::array();
      for (const auto& corner : barcode.corners) corners.push_back(pointJson(corner));
      barcodes.push_back(Result{
          {"rawValue", barcode.rawValue},
          {"format", barcode.format},
          {"boundingBox", {{"x", barcode.x}, {"y", barcode.y}, {"width", barcode.width}, {"height", barcode.height}}},
          {"cornerPoints", std::move(corners)},
      });
    }
    // dump throws on invalid UTF-8, so result is replaced only once the whole text exists and
    // never holds a partial array.
    result = barcodes.dump();
  } catch (const std::exception&) {
    // Writing failed (for example a payload that is not valid UTF-8): the result stays "[]".
  }
  return result;
}

}  // namespace tarvo::vision
