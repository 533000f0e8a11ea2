// The changed-rectangle frame protocol of the "surface" route: what differs between a
// frame the page holds and the current one, the last frames served per size, and the
// pixel conversion of the bytes that travel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

struct ChangeRect {
  int x = 0, y = 0;
  size_t width = 0, height = 0;
  bool operator==(const ChangeRect&) const = default;
};

// Bounding rectangle of the pixels (32-bit words, rows of `width`) that differ from
// `previous`, or from zero when there is none; nothing when no pixel differs.
std::optional<ChangeRect> changeRectangle(const std::vector<uint8_t>* previous, const std::vector<uint8_t>& current,
                                          size_t width, size_t height);

// Premultiplied B, G, R, A to straight R, G, B, A, `count` pixels. The vector form takes
// four pixels a step and skips the division when none of them is translucent.
void convertPremultipliedBgraScalar(const uint8_t* source, uint8_t* target, size_t count);
void convertPremultipliedBgra(const uint8_t* source, uint8_t* target, size_t count);

// Frames of one size served last: newest first, at most two.
struct ServedFrame {
  int64_t serial = 0;
  std::shared_ptr<const std::vector<uint8_t>> pixels;
};

// What a surface layer keeps of the frames it served; guarded by the layer's lock.
struct ServedFrames {
  static constexpr size_t maxSizes = 8;
  int64_t servedFrames = 0;
  std::optional<std::map<std::string, std::vector<ServedFrame>>> served;
};

// "390x844".
std::string frameSizeKey(size_t width, size_t height);

// One read-back frame to answer with.
struct SurfaceReadback {
  std::vector<uint8_t> pixels;  // B, G, R, A premultiplied, rows of 4 * width bytes
  size_t width = 0, height = 0;
  size_t textureWidth = 0, textureHeight = 0;
};

struct SurfaceFrameAnswer {
  int64_t status = 0;
  RouteHeaders headers;  // the route's own headers beside the version
  std::vector<uint8_t> body;
};

// Encodes `frame` against the frames the page names in `base` (none: the page holds
// nothing, send the whole frame), advancing the layer's counter and table. `lock` is
// the layer's lock; only the table work runs under it.
SurfaceFrameAnswer encodeSurfaceFrame(std::mutex& lock, ServedFrames& state, SurfaceReadback frame,
                                      const std::optional<std::set<int64_t>>& base);

}  // namespace tarvo::realm
