/*
 * Names a screenshot by its UTC time to the second, finds the desktop folder, and cuts a rectangle
 * given in points out of a picture held in pixels.
 */
#include "tarvo/desktop/capture/screenshot_file.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace tarvo {

std::string screenshotFileName(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &utc);
  return std::string("Simulator Screen Shot ") + stamp + ".png";
}

std::filesystem::path desktopFolder() {
  // GLib answers null when no desktop folder is configured, so the home folder's Desktop is used
  // then.
  if (const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) return desktop;
  return std::filesystem::path(g_get_home_dir()) / "Desktop";
}

std::optional<capture::PixelImage> cropToPoints(const capture::PixelImage& image, const page::PageRect& rect,
                                                double widthPoints) {
  // The negated comparisons refuse NaN sizes as well as zero and negative ones.
  if (image.empty() || !(widthPoints > 0) || !(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
  double scale = image.width / widthPoints;
  auto pixel = [scale](double points, int limit) {
    return static_cast<int>(std::clamp(std::round(points * scale), 0.0, static_cast<double>(limit)));
  };
  // Edges are rounded, not sizes, so touching rectangles share an edge: at scale 2, x 10.3 and
  // width 5.3 give 21 to 31.
  int left = pixel(rect.x, image.width);
  int top = pixel(rect.y, image.height);
  int right = pixel(rect.x + rect.width, image.width);
  int bottom = pixel(rect.y + rect.height, image.height);
  // Clamping collapses a rectangle wholly outside the picture to nothing, which ends here.
  if (right <= left || bottom <= top) return std::nullopt;
  capture::PixelImage cropped;
  cropped.width = right - left;
  cropped.height = bottom - top;
  cropped.stride = static_cast<std::size_t>(cropped.width) * 4;
  cropped.pixels.resize(cropped.stride * static_cast<std::size_t>(cropped.height));
  for (int y = 0; y < cropped.height; ++y)
    std::memcpy(cropped.pixels.data() + static_cast<std::size_t>(y) * cropped.stride,
                image.row(top + y) + static_cast<std::size_t>(left) * 4, cropped.stride);
  return cropped;
}

}  // namespace tarvo
