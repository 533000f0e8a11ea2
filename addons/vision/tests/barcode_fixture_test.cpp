// Codes drawn by another generator (zint, see fixtures/make-fixtures.sh), clean and degraded as a
// camera sees them: turned 30°, blurred, faded. Each reads right or not at all: a wrong read is
// worse than none. The clean ones must read.
#include "barcode_detection.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_images.h"

namespace tarvo::vision {
namespace {

using nlohmann::json;
using testing::RgbaImage;

// A fixture PNG as straight RGBA on a white border (the reader wants its quiet zone).
RgbaImage fixture(const std::string& name, std::uint32_t border = 40) {
  const std::string path = std::string(TARVO_VISION_FIXTURES) + "/" + name + ".png";
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << path;
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  RgbaImage image;
  image.width = std::uint32_t(w) + 2 * border;
  image.height = std::uint32_t(h) + 2 * border;
  image.pixels.assign(std::size_t(image.width) * image.height * 4, 255);
  cairo_surface_flush(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  for (int y = 0; data && y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t argb = 0;
      std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&argb));
      const std::uint8_t alpha = argb >> 24;
      // Over white, the premultiplied colour plus what shows through.
      auto over = [&](int shift) { return std::uint8_t(((argb >> shift) & 0xff) + (255 - alpha)); };
      std::uint8_t* out = &image.pixels[((y + border) * std::size_t(image.width) + x + border) * 4];
      out[0] = over(16);
      out[1] = over(8);
      out[2] = over(0);
      out[3] = 255;
    }
  }
  cairo_surface_destroy(png);
  return image;
}

// Bars and spaces squeezed into a narrow band of greys, as in a dim, washed-out photograph.
void fade(RgbaImage& image, std::uint8_t dark, std::uint8_t light) {
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    image.pixels[i] = std::uint8_t(dark + (light - dark) * image.pixels[i] / 255);
  }
}

struct Condition {
  const char* name;
  std::function<void(RgbaImage&)> apply;
};

const std::vector<Condition>& conditions() {
  static const std::vector<Condition> all = {
      {"clean", [](RgbaImage&) {}},
      {"turned 30", [](RgbaImage& image) { image = testing::rotated(image, 30); }},
      {"turned -30", [](RgbaImage& image) { image = testing::rotated(image, -30); }},
      {"blurred", [](RgbaImage& image) { testing::gaussianBlur(image, 1.2); }},
      {"faded", [](RgbaImage& image) { fade(image, 120, 175); }},
      // A turned ITF-14 read on lines that leave through its bearer bar once read as its first
      // or last six digits.
      {"blurred and turned 30",
       [](RgbaImage& image) {
         testing::gaussianBlur(image, 1);
         image = testing::rotated(image, 30);
       }},
      {"blurred and turned -30",
       [](RgbaImage& image) {
         testing::gaussianBlur(image, 1);
         image = testing::rotated(image, -30);
       }},
      {"blurred, faded and turned",
       [](RgbaImage& image) {
         testing::gaussianBlur(image, 1);
         fade(image, 110, 190);
         image = testing::rotated(image, 30);
       }},
  };
  return all;
}

TEST(BarcodeFixtures, PlainCode39ReadsAsWrittenOrNotAtAll) {
  struct Case {
    const char* fixture;
    const char* text;
  };
  const Case cases[] = {
      {"code39-slash-n", "0/N8WI"},
      {"code39-plus-c", "AB+CD-9"},
      {"code39-percent-dollar", "%V$M 7"},
      {"code39-no-pairs", "X+1/2"},
  };
  for (const auto& c : cases) {
    for (const auto& condition : conditions()) {
      SCOPED_TRACE(std::string(c.fixture) + ", " + condition.name);
      RgbaImage image = fixture(c.fixture);
      condition.apply(image);
      for (const char* requested : {R"(["code_39"])", "[]"}) {
        const json result =
            json::parse(detectBarcodesJson(image.pixels.data(), image.width, image.height, false, requested));
        for (const auto& read : result) EXPECT_EQ(read["rawValue"], c.text) << requested;
        if (std::string(condition.name) == "clean") EXPECT_EQ(result.size(), 1u) << requested << result.dump();
        EXPECT_LE(result.size(), 1u) << requested << result.dump();
      }
    }
  }
}

TEST(BarcodeFixtures, Itf14ReadsWhollyWithItsCheckDigitOrNotAtAll) {
  struct Case {
    const char* fixture;
    const char* text;
  };
  const Case cases[] = {
      {"itf14-a", "15400141288763"},
      {"itf14-b", "00012345600012"},
      {"itf14-c", "95011015310006"},
  };
  for (const auto& c : cases) {
    for (const auto& condition : conditions()) {
      SCOPED_TRACE(std::string(c.fixture) + ", " + condition.name);
      RgbaImage image = fixture(c.fixture);
      condition.apply(image);
      for (const char* requested : {R"(["itf"])", "[]"}) {
        const json result =
            json::parse(detectBarcodesJson(image.pixels.data(), image.width, image.height, false, requested));
        for (const auto& read : result) {
          EXPECT_EQ(read["rawValue"], c.text) << requested;
          EXPECT_EQ(read["format"], "itf");
        }
        if (std::string(condition.name) == "clean") EXPECT_EQ(result.size(), 1u) << requested << result.dump();
        EXPECT_LE(result.size(), 1u) << requested << result.dump();
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::vision
