#pragma once
// Reads a PNG file back as straight R, G, B, A for the checks.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tarvo::capture::test {

struct DecodedPNG {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

inline DecodedPNG readPNG(const std::filesystem::path& path) {
  DecodedPNG out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.rgba.clear();
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

}  // namespace tarvo::capture::test
