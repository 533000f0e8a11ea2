#pragma once
// PNG encoding of captured pictures and their files; both safe on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/capture/pixel_image.h"

namespace tarvo::capture {

// The picture as PNG bytes (8-bit RGBA, alpha straight); none when it is empty or cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image);

// encodePNG then writeFileAtomically (tarvo/files/atomic_file.h); the error text on failure.
std::optional<std::string> writePNGFile(const std::filesystem::path& path, const PixelImage& image);

}  // namespace tarvo::capture
