// Fuzzes what detection reads from scripts before the detector runs: the format list text and
// the pixel buffer with its sizes and orientation.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "barcode_detection.h"
#include "barcode_formats.h"
#include "rgba_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::vision;
  // The first four bytes choose the sizes, orientation and alpha mode, and the rest is payload.
  if (size < 4) return 0;
  // Sizes run from 1 to 16 and orientation from 0 to 9, so the invalid orientations 0 and 9 on
  // either side of the EXIF range are tried too.
  const std::uint32_t width = data[0] % 16 + 1, height = data[1] % 16 + 1, orientation = data[2] % 10;
  const bool premultiplied = data[3] & 1;
  data += 4;
  size -= 4;

  const std::size_t pixelBytes = std::size_t(width) * height * 4;
  // The image view carries no buffer length, so a payload shorter than the sizes promise must not
  // be passed on.
  if (size >= pixelBytes) {
    const auto image = makeUprightGreyImage({data, width, height, premultiplied}, orientation);
    // The pointer is set and both sizes are at least 1 here, so the orientation alone decides
    // whether an image comes back.
    if ((orientation >= 1 && orientation <= 8) != image.has_value()) std::abort();
    if (image && image->pixels.size() != pixelBytes / 4) std::abort();
    data += pixelBytes;
    size -= pixelBytes;
  }

  std::vector<Symbology> all;
  for (const auto& row : barcodeFormatTable()) all.insert(all.end(), row.symbologies.begin(), row.symbologies.end());
  const auto wanted = requestedSymbologies(std::string_view(reinterpret_cast<const char*>(data), size), all);
  // Whatever the text repeats, the answer may not hold more entries than the table offers.
  if (wanted.size() > all.size()) std::abort();
  return 0;
}
