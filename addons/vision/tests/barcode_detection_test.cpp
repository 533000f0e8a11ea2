#include "barcode_detection.h"
#include "linear_symbol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "test_images.h"

namespace tarvo::vision {
namespace {

using nlohmann::json;
using testing::RgbaImage;

std::vector<Symbology> allSymbologies() {
  std::vector<Symbology> all;
  for (const auto& row : barcodeFormatTable()) all.insert(all.end(), row.symbologies.begin(), row.symbologies.end());
  return all;
}

TEST(RequestedSymbologies, FollowsTheFormatList) {
  const std::vector<Symbology> itf = {Symbology::ITF14, Symbology::I2of5, Symbology::I2of5Checksum};
  struct Case {
    const char* formats;
    std::vector<Symbology> expected;
  };
  const Case cases[] = {
      {"", allSymbologies()},
      {"not json", allSymbologies()},
      {"[]", allSymbologies()},
      {"{}", allSymbologies()},
      {"\"qr_code\"", allSymbologies()},  // only arrays and objects are lists
      {R"(["qr_code"])", {Symbology::QR}},
      {R"(["qr_code", "qr_code"])", {Symbology::QR}},
      {R"(["upc_a"])", {}},
      {"[1]", {}},
      {R"([1, "itf"])", itf},
      {R"({"itf": 0})", itf},
      {R"(["ean_8", "code_93"])", {Symbology::EAN8, Symbology::Code93, Symbology::Code93i}},
  };
  const auto supported = allSymbologies();
  for (const auto& c : cases) EXPECT_EQ(requestedSymbologies(c.formats, supported), c.expected) << c.formats;

  // Unsupported symbologies of a row are left out.
  EXPECT_EQ(requestedSymbologies(R"(["itf"])", {Symbology::I2of5, Symbology::QR}),
            std::vector<Symbology>{Symbology::I2of5});
}

TEST(ToPixels, ConvertsNormalisedGeometryToTopLeftPixels) {
  BarcodeObservation observation;
  observation.symbology = Symbology::Code39Checksum;
  observation.payload = "X";
  observation.boundingBox = {0.25, 0.5, 0.5, 0.25};
  observation.topLeft = {0.25, 0.75};
  observation.topRight = {0.75, 0.75};
  observation.bottomRight = {0.75, 0.5};
  observation.bottomLeft = {0.25, 0.5};
  DetectedBarcode barcode;
  ASSERT_TRUE(toPixels(observation, 200, 100, barcode));
  EXPECT_EQ(barcode.format, "code_39");
  EXPECT_FLOAT_EQ(barcode.x, 50);
  EXPECT_FLOAT_EQ(barcode.y, 25);
  EXPECT_FLOAT_EQ(barcode.width, 100);
  EXPECT_FLOAT_EQ(barcode.height, 25);
  const float expected[4][2] = {{50, 25}, {150, 25}, {150, 50}, {50, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(barcode.corners[i].x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(barcode.corners[i].y, expected[i][1]) << i;
  }

  observation.payload.reset();  // a payload that is not text leaves the barcode out
  EXPECT_FALSE(toPixels(observation, 200, 100, barcode));
}

// The Code 39 check character: the sum of the character values modulo 43.
std::string withCode39Check(const std::string& text) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  int sum = 0;
  for (char c : text) sum += static_cast<int>(alphabet.find(c));
  return text + alphabet[sum % 43];
}

struct CodeCase {
  const char* writerFormat;
  std::string contents;
  const char* format;
  std::uint32_t codeWidth, codeHeight;
};

std::vector<CodeCase> codeCases() {
  return {
      {"QRCode", "tarvo://dev?device=phone", "qr_code", 132, 132},
      {"Code128", "TARVO-128", "code_128", 260, 80},
      {"EAN-13", "4006381333931", "ean_13", 220, 80},
      {"ITF", "00012345678905", "itf", 280, 80},
      {"Code39", "TARVO39", "code_39", 300, 80},
      {"Code39", withCode39Check("TARVO39"), "code_39", 300, 80},
  };
}

// The extent of the dark pixels (the drawn code), right and bottom exclusive.
struct Ink {
  double left = 1e9, top = 1e9, right = 0, bottom = 0;
};
Ink inkBounds(const RgbaImage& image) {
  Ink ink;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (image.pixels[(std::size_t(y) * image.width + x) * 4] > 100) continue;
      ink.left = std::min<double>(ink.left, x);
      ink.top = std::min<double>(ink.top, y);
      ink.right = std::max<double>(ink.right, x + 1);
      ink.bottom = std::max<double>(ink.bottom, y + 1);
    }
  }
  return ink;
}

json detect(const RgbaImage& image, bool premultiplied, const std::string& formats = "[]") {
  return json::parse(detectBarcodesJson(image.pixels.data(), image.width, image.height, premultiplied, formats));
}

TEST(DetectBarcodes, FindsEachFormatWithItsPixelGeometry) {
  for (const auto& c : codeCases()) {
    for (const bool premultiplied : {false, true}) {
      SCOPED_TRACE(std::string(c.format) + " " + c.contents + (premultiplied ? " premultiplied" : " straight"));
      RgbaImage image = testing::barcodeImage(c.writerFormat, c.contents, 400, 200, 40, 30, c.codeWidth, c.codeHeight);
      testing::setAlpha(image, 230, premultiplied);
      const json result = detect(image, premultiplied);
      ASSERT_EQ(result.size(), 1u) << result.dump();
      const json& barcode = result[0];
      EXPECT_EQ(barcode["format"], c.format);
      EXPECT_EQ(barcode["rawValue"], c.contents);

      // Corners run top-left, top-right, bottom-right, bottom-left, y downward.
      const json& corners = barcode["cornerPoints"];
      ASSERT_EQ(corners.size(), 4u);
      auto x = [&](int i) { return corners[i]["x"].get<double>(); };
      auto y = [&](int i) { return corners[i]["y"].get<double>(); };
      EXPECT_LT(x(0), x(1));
      EXPECT_LT(x(3), x(2));
      EXPECT_LE(y(0), y(3));
      EXPECT_LE(y(1), y(2));

      // The box encloses the corners and lies on the drawn code.
      const json& box = barcode["boundingBox"];
      const double bx = box["x"], by = box["y"], bw = box["width"], bh = box["height"];
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(x(i), bx - 0.01);
        EXPECT_LE(x(i), bx + bw + 0.01);
        EXPECT_GE(y(i), by - 0.01);
        EXPECT_LE(y(i), by + bh + 0.01);
      }
      const Ink ink = inkBounds(image);
      const double slack = std::string(c.format) == "qr_code" ? 8 : 4;  // a QR corner may sit a module in
      EXPECT_NEAR(bx, ink.left, slack);
      EXPECT_NEAR(bx + bw, ink.right, slack);
      EXPECT_GE(by, ink.top - 2.0);
      EXPECT_LE(by + bh, ink.bottom + 2.0);
      if (std::string(c.format) == "qr_code") {  // a matrix code's corners are the symbol's own
        EXPECT_NEAR(by, ink.top, slack);
        EXPECT_NEAR(by + bh, ink.bottom, slack);
      }
    }
  }
}

TEST(DetectBarcodes, SearchesOnlyTheRequestedFormats) {
  const RgbaImage qr = testing::barcodeImage("QRCode", "hello", 200, 200, 20, 20, 120, 120);
  struct Case {
    const char* formats;
    std::size_t found;
  };
  const Case cases[] = {
      {R"(["qr_code"])", 1},  {R"({"qr_code": true})", 1}, {"not json", 1}, {"{}", 1},
      {R"(["code_128"])", 0}, {R"(["upc_a"])", 0},         {"[42]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(qr, false, c.formats).size(), c.found) << c.formats;
}

TEST(DetectBarcodes, LeavesOutPayloadsThatAreNotText) {
  const RgbaImage binary = testing::binaryQrImage(std::string("\x80\x01\xff\xfe\x00\x10", 6), 200, 30, 30, 120);
  EXPECT_EQ(detect(binary, false).size(), 0u);
  const RgbaImage text = testing::barcodeImage("QRCode", "plain text", 200, 200, 30, 30, 120, 120);
  EXPECT_EQ(detect(text, false).size(), 1u);  // the same code size and place with text reads
}

// Copies `image` onto `canvas` with its top-left corner at (left, top).
void paste(RgbaImage& canvas, const RgbaImage& image, std::uint32_t left, std::uint32_t top) {
  ASSERT_LE(left + image.width, canvas.width);
  ASSERT_LE(top + image.height, canvas.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::copy_n(&image.pixels[std::size_t(y) * image.width * 4], image.width * 4,
                &canvas.pixels[((top + y) * std::size_t(canvas.width) + left) * 4]);
  }
}

// 1-D codes as an unsteady camera sees them: 4 pixels a module, bars 137 pixels high, a 50-pixel
// border, blurred and turned. No picture may end the process; a code that can be read is read
// once, with a box on the code.
TEST(DetectBarcodes, BlurredAndTurnedLinearCodes) {
  struct Case {
    const char* writerFormat;
    const char* contents;
    const char* format;
    double sigma;
    double degrees;
    bool readable;
  };
  const Case cases[] = {
      {"EAN-8", "96385074", "ean_8", 0, 0, true},
      {"EAN-8", "96385074", "ean_8", 1, 0, true},
      {"EAN-8", "96385074", "ean_8", 1.5, 0, true},
      {"EAN-8", "96385074", "ean_8", 2, 0, true},  // 368 x 237: once ended the process
      {"EAN-8", "96385074", "ean_8", 2.5, 0, false},
      {"EAN-8", "96385074", "ean_8", 3, 0, false},
      {"EAN-8", "96385074", "ean_8", 1, 7, true},
      {"EAN-8", "96385074", "ean_8", 2, 7, false},
      {"EAN-8", "96385074", "ean_8", 1, 20, true},
      {"EAN-8", "96385074", "ean_8", 1.5, -12, true},
      {"EAN-8", "96385074", "ean_8", 2, 90, true},
      {"EAN-8", "96385074", "ean_8", 2, 180, true},
      {"EAN-8", "96385074", "ean_8", 1.5, 270, true},
      {"EAN-8", "96385074", "ean_8", 2, 30, false},
      {"UPC-E", "00123457", "upc_e", 1, 0, true},
      {"UPC-E", "00123457", "upc_e", 1.5, 0, true},  // once ended the process
      {"UPC-E", "04252614", "upc_e", 1.5, 0, true},
      {"UPC-E", "04252614", "upc_e", 2, 0, true},
      {"UPC-E", "00123457", "upc_e", 1.5, 90, true},
      {"UPC-E", "00123457", "upc_e", 2, 5, true},
      {"UPC-E", "00123457", "upc_e", 3, 0, false},
      {"EAN-13", "4006381333931", "ean_13", 2, 0, true},
      {"Code128", "TARVO-128", "code_128", 1.5, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.contents + " sigma " + std::to_string(c.sigma) + " turned " +
                 std::to_string(c.degrees));
    RgbaImage image = testing::linearCodeImage(c.writerFormat, c.contents, 4, 50, 137);
    testing::gaussianBlur(image, c.sigma);
    image = testing::rotated(image, c.degrees);
    for (const std::string& requested : {std::string("[\"") + c.format + "\"]", std::string("[]")}) {
      const json result = detect(image, false, requested);
      if (!c.readable) {
        EXPECT_TRUE(result.empty()) << result.dump();
        continue;
      }
      EXPECT_EQ(result.size(), 1u) << requested << " " << result.dump();
      if (result.size() != 1) continue;
      EXPECT_EQ(result[0]["rawValue"], c.contents);
      EXPECT_EQ(result[0]["format"], c.format);
      // The box holds the middle of the picture, where the code is, and stays on the code.
      const json& box = result[0]["boundingBox"];
      const double bx = box["x"], by = box["y"], bw = box["width"], bh = box["height"];
      EXPECT_LT(bx, image.width / 2.0);
      EXPECT_GT(bx + bw, image.width / 2.0);
      EXPECT_LT(by, image.height / 2.0);
      EXPECT_GT(by + bh, image.height / 2.0);
      EXPECT_GE(bx, 0);
      EXPECT_GE(by, 0);
      EXPECT_LE(bx + bw, image.width);
      EXPECT_LE(by + bh, image.height);
    }
  }
}

// Blurred codes turned a little, as a hand holds them: each is one result whose corners make
// the rectangle of the code, its bars' side turned as the code is (not the skewed shape of the
// lines the reader happened to decode).
TEST(DetectBarcodes, ALinearCodeReadOnScatteredLinesIsOneRectangle) {
  struct Case {
    const char* contents;
    std::uint32_t moduleSize;
    double sigma;
    std::uint32_t barHeight;
    double degrees;
  };
  const Case cases[] = {
      {"00123457", 3, 1.4, 90, -2}, {"04252614", 6, 2.4, 137, -2}, {"00000000", 4, 2, 137, 1},
      {"01234565", 4, 2, 200, -2},  {"04252614", 4, 1.6, 90, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.contents) + " sigma " + std::to_string(c.sigma) + " turned " +
                 std::to_string(c.degrees));
    RgbaImage image = testing::linearCodeImage("UPC-E", c.contents, c.moduleSize, 30, c.barHeight);
    testing::gaussianBlur(image, c.sigma);
    image = testing::rotated(image, c.degrees);
    const json result = detect(image, false, R"(["upc_e"])");
    ASSERT_EQ(result.size(), 1u) << result.dump();
    EXPECT_EQ(result[0]["rawValue"], c.contents);
    const json& p = result[0]["cornerPoints"];
    auto at = [&](int i) { return std::pair<double, double>(p[i]["x"], p[i]["y"]); };
    for (int i = 0; i < 4; ++i) {
      auto [ax, ay] = at(i);
      auto [bx, by] = at((i + 1) % 4);
      auto [cx, cy] = at((i + 2) % 4);
      const double ux = bx - ax, uy = by - ay, vx = cx - bx, vy = cy - by;
      EXPECT_LT(std::abs(ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy)), 0.02)
          << "corner " << (i + 1) % 4 << " is no right angle: " << p.dump();
    }
    // The bars' side (top-left to bottom-left) leans as the code is turned, give or take a degree.
    auto [tx, ty] = at(0);
    auto [bx, by] = at(3);
    const double lean = std::atan2(std::abs(bx - tx), std::abs(by - ty)) * 180 / 3.14159265358979;
    EXPECT_LT(lean, std::abs(c.degrees) + 1.5) << p.dump();
  }
}

// A reader's corners as the place of a code: a plausible quadrilateral stays; one corner left
// at the origin (a reader's unfound corner) is mended from the other three; a shape that is no
// view of a rectangle gives no place at all.
TEST(PlausibleCorners, KeepMendOrRefuse) {
  using Quad = std::array<PixelPointD, 4>;
  struct Case {
    const char* what;
    Quad corners;
    bool plausible;
    Quad expected;
  };
  const Quad code{{{20, 20}, {61, 20}, {61, 139}, {20, 139}}};
  const Case cases[] = {
      {"upright", code, true, code},
      {"turned and slanted", Quad{{{30, 10}, {90, 20}, {85, 80}, {22, 72}}}, true,
       Quad{{{30, 10}, {90, 20}, {85, 80}, {22, 72}}}},
      {"top-left at the origin", Quad{{{0, 0}, {61, 20}, {61, 139}, {20, 139}}}, true, code},
      {"bottom-right at the origin", Quad{{{20, 20}, {61, 20}, {0, 0}, {20, 139}}}, true, code},
      {"all at one point", Quad{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}, false, Quad{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}},
      {"two at the origin", Quad{{{0, 0}, {0, 0}, {61, 139}, {20, 139}}}, false,
       Quad{{{0, 0}, {0, 0}, {61, 139}, {20, 139}}}},
      {"a sliver", Quad{{{20, 20}, {61, 20}, {62, 21}, {21, 21}}}, false,
       Quad{{{20, 20}, {61, 20}, {62, 21}, {21, 21}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PixelPointD corners[4] = {c.corners[0], c.corners[1], c.corners[2], c.corners[3]};
    EXPECT_EQ(plausibleCorners(corners), c.plausible);
    for (int i = 0; i < 4; ++i) {
      EXPECT_DOUBLE_EQ(corners[i].x, c.expected[i].x) << i;
      EXPECT_DOUBLE_EQ(corners[i].y, c.expected[i].y) << i;
    }
  }
}

TEST(DetectBarcodes, ASharpLinearCodeIsOneResultAcrossItsWholeHeight) {
  const RgbaImage image = testing::linearCodeImage("EAN-8", "96385074", 4, 50, 137);
  const json result = detect(image, false, R"(["ean_8"])");
  ASSERT_EQ(result.size(), 1u) << result.dump();
  const json& box = result[0]["boundingBox"];
  EXPECT_NEAR(box["x"].get<double>(), 50, 2);
  EXPECT_NEAR(box["width"].get<double>(), 67 * 4, 4);
  EXPECT_NEAR(box["y"].get<double>(), 50, 3);
  EXPECT_NEAR(box["height"].get<double>(), 137, 4);
}

// The member names of an object in the order the result text gives them.
std::vector<std::string> memberOrder(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(DetectBarcodes, ResultMembersComeInTheirDocumentedOrder) {
  const RgbaImage image = testing::linearCodeImage("EAN-8", "96385074", 4, 50, 137);
  const auto result = nlohmann::ordered_json::parse(
      detectBarcodesJson(image.pixels.data(), image.width, image.height, false, R"(["ean_8"])"));
  ASSERT_EQ(result.size(), 1u) << result.dump();
  const auto& barcode = result[0];
  EXPECT_EQ(memberOrder(barcode), (std::vector<std::string>{"rawValue", "format", "boundingBox", "cornerPoints"}));
  EXPECT_EQ(memberOrder(barcode["boundingBox"]), (std::vector<std::string>{"x", "y", "width", "height"}));
  ASSERT_EQ(barcode["cornerPoints"].size(), 4u);
  EXPECT_EQ(memberOrder(barcode["cornerPoints"][0]), (std::vector<std::string>{"x", "y"}));
}

TEST(DetectBarcodes, FindsEveryCodeInOnePicture) {
  RgbaImage canvas{700, 600, std::vector<std::uint8_t>(700 * 600 * 4, 255)};
  paste(canvas, testing::linearCodeImage("EAN-8", "96385074", 3, 20, 80), 20, 20);
  paste(canvas, testing::linearCodeImage("EAN-8", "55123457", 3, 20, 80), 20, 180);  // same format, below
  paste(canvas, testing::linearCodeImage("Code128", "TARVO-128", 2, 20, 70), 300, 20);
  paste(canvas, testing::barcodeImage("QRCode", "tarvo", 160, 160, 0, 0, 160, 160), 400, 300);
  RgbaImage upright = testing::linearCodeImage("EAN-8", "12345670", 3, 20, 80);
  paste(canvas, testing::rotated(upright, 90), 40, 330);  // a code standing on its end
  testing::gaussianBlur(canvas, 1);

  const json result = detect(canvas, false);
  std::vector<std::string> found;
  for (const auto& barcode : result) {
    found.push_back(barcode["format"].get<std::string>() + " " + barcode["rawValue"].get<std::string>());
  }
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {"code_128 TARVO-128", "ean_8 12345670", "ean_8 55123457", "ean_8 96385074",
                                             "qr_code tarvo"};
  EXPECT_EQ(found, expected) << result.dump();
}

TEST(DetectBarcodes, NothingFoundOnABlankImage) {
  RgbaImage blank{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)};
  EXPECT_EQ(detectBarcodesJson(blank.pixels.data(), 64, 64, false, ""), "[]");
  EXPECT_EQ(detectBarcodesJson(nullptr, 64, 64, false, ""), "[]");  // no image can be made
}

// Blurred codes that the reader once reported wrongly, as a new user drew them: an upright UPC-E
// (4 pixels a module, bars 137 high, a 10-pixel border, sigma 1.8) read on two lines came back as
// two codes with skewed corners; a PDF417 (300 x 119 at 20,20, sigma 1.2) whose reader left two
// corners at the origin came back with the box 0,0 20 x 90. Now the UPC-E is one code whose
// corners are its upright rectangle, and a PDF417 without a plausible place is not reported with a
// made-up one.
TEST(DetectBarcodes, BlurredCodesAreNeitherReportedTwiceNorGivenAMadeUpPlace) {
  RgbaImage upc = testing::linearCodeImage("UPC-E", "00123457", 4, 10, 137);
  testing::gaussianBlur(upc, 1.8);
  const json upright = detect(upc, false, "[]");
  EXPECT_EQ(upright.size(), 1u) << upright.dump();
  for (const json& code : upright) {
    EXPECT_EQ(code["rawValue"], "00123457");
    const json& p = code["cornerPoints"];
    EXPECT_EQ(p[0]["x"], p[3]["x"]) << p.dump();
    EXPECT_EQ(p[1]["x"], p[2]["x"]) << p.dump();
    EXPECT_EQ(p[0]["y"], p[1]["y"]) << p.dump();
    EXPECT_EQ(p[2]["y"], p[3]["y"]) << p.dump();
    EXPECT_GT(double(p[2]["y"]) - double(p[1]["y"]), 100) << "the box covers the bars' height: " << p.dump();
  }

  for (const char* contents : {"TARVO", "Hello, PDF417", "0123456789"}) {
    SCOPED_TRACE(contents);
    RgbaImage pdf = testing::barcodeImage("PDF417", contents, 940, 397, 20, 20, 300, 119);
    testing::gaussianBlur(pdf, 1.2);
    for (const json& code : detect(pdf, false, "[]")) {
      const json& box = code["boundingBox"];
      EXPECT_GE(double(box["x"]), 10) << code.dump();
      EXPECT_GE(double(box["y"]), 10) << code.dump();
      EXPECT_GT(double(box["width"]), 200) << code.dump();
      for (const json& corner : code["cornerPoints"])
        EXPECT_FALSE(double(corner["x"]) == 0 && double(corner["y"]) == 0) << code.dump();
    }
  }
}

}  // namespace
}  // namespace tarvo::vision
