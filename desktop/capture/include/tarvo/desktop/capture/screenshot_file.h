#pragma once
// The device screenshot: the part of a window picture the page asks for, and the file it goes to
// ("Simulator Screen Shot <UTC time>.png" in the user's desktop folder).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/capture/pixel_image.h"
#include "tarvo/page/page_geometry.h"

namespace tarvo {

// "Simulator Screen Shot yyyy-MM-dd-HH-mm-ss.png", the time in UTC.
std::string screenshotFileName(std::chrono::system_clock::time_point now);

// The user's desktop folder (XDG "DESKTOP", else ~/Desktop).
std::filesystem::path desktopFolder();

// Cuts `rect` (points of a picture `widthPoints` wide) out of `image`, converting points to the
// picture's pixels; the rectangle is kept inside the picture. None when nothing is left.
std::optional<capture::PixelImage> cropToPoints(const capture::PixelImage& image, const page::PageRect& rect,
                                                double widthPoints);

}  // namespace tarvo
