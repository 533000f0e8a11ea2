#pragma once
// PNG encoding of captured pictures and atomic file writes; both safe on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/capture/pixel_image.h"

namespace tarvo::capture {

// The picture as PNG bytes (8-bit RGBA, alpha straight); none when it is empty or cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image);

// Writes `bytes` to a temporary file beside `path` (created with `mode`), then renames it over
// `path`, so readers see the old file or the whole new one. Returns the error text on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
    const std::vector<std::uint8_t>& bytes, unsigned mode = 0644);

// encodePNG then writeFileAtomically; the error text on failure.
std::optional<std::string> writePNGFile(const std::filesystem::path& path, const PixelImage& image);

} // namespace tarvo::capture
