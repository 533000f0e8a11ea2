// Prints a test image as raw RGBA bytes: "barcode FORMAT CONTENTS W H LEFT TOP CW CH",
// "text TEXT W H SIZE", or "linear FORMAT CONTENTS MODULE BORDER BAR-HEIGHT SIGMA DEGREES" (a
// blurred, turned 1-D code, whose size goes to standard error as "WIDTH HEIGHT"), or
// "lines W H TEXT SIZE LEFT BASELINE [TEXT SIZE LEFT BASELINE ...]".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_images.h"

int main(int argc, char** argv) {
  using namespace tarvo::vision::testing;
  auto number = [&](int i) { return static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
  RgbaImage image;
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "barcode" && argc == 10) {
    image = barcodeImage(argv[2], argv[3], number(4), number(5), number(6), number(7), number(8), number(9));
  } else if (kind == "text" && argc == 6) {
    image = textImage(argv[2], number(3), number(4), std::strtod(argv[5], nullptr));
  } else if (kind == "linear" && argc == 9) {
    image = linearCodeImage(argv[2], argv[3], number(4), number(5), number(6));
    gaussianBlur(image, std::strtod(argv[7], nullptr));
    image = rotated(image, std::strtod(argv[8], nullptr));
    std::fprintf(stderr, "%u %u\n", image.width, image.height);
  } else if (kind == "lines" && argc >= 8 && (argc - 4) % 4 == 0) {
    std::vector<TextLine> lines;
    for (int i = 4; i < argc; i += 4) {
      lines.push_back({argv[i], std::strtod(argv[i + 1], nullptr), std::strtod(argv[i + 2], nullptr),
                       std::strtod(argv[i + 3], nullptr)});
    }
    image = textLinesImage(lines, number(2), number(3));
  } else {
    std::fprintf(stderr,
                 "usage: %s barcode FORMAT CONTENTS W H LEFT TOP CW CH | text TEXT W H SIZE |"
                 " linear FORMAT CONTENTS MODULE BORDER BAR-HEIGHT SIGMA DEGREES |"
                 " lines W H TEXT SIZE LEFT BASELINE...\n",
                 argv[0]);
    return 2;
  }
  return std::fwrite(image.pixels.data(), 1, image.pixels.size(), stdout) == image.pixels.size() ? 0 : 1;
}
