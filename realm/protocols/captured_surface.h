// What a capture of the native surfaces yields: one record per surface, in the order
// the surfaces were captured.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvo::realm {

// 8 bits per component, 4 bytes per pixel in B, G, R, A order with premultiplied
// alpha, rows of exactly 4 * width bytes.
struct SurfaceImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const SurfaceImage&) const = default;
};

struct SurfaceRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SurfaceRect&) const = default;
};

struct CapturedSurface {
  SurfaceImage image;
  // Rectangle values under their names.
  std::map<std::string, SurfaceRect> rects;
  // Every other value of the surface (numbers, strings, …), as a JSON object.
  nlohmann::json values = nlohmann::json::object();
};

using CaptureCompletion = std::function<void(std::vector<CapturedSurface> surfaces)>;

}  // namespace tarvo::realm
