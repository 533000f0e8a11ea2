/*
 * Answers a request for a surface's pixels with the smallest rectangle that covers what changed
 * since a frame the caller already has. Served frames are remembered by size and serial;
 * encodeSurfaceFrame looks for a base among them, has changeRectangle compare the two, and
 * converts only that rectangle out of premultiplied BGRA. The table and the serial counter are
 * shared and touched only under the caller's mutex, while conversion runs after it is released.
 */
#include "realm/compositor/surface_frames.h"

#include "lanes/pixel_conversions.h"

#include <algorithm>
#include <cstring>

namespace tarvo::realm {
namespace {

// Copying the four bytes avoids an unaligned or wrongly typed read.
uint32_t pixelAt(const uint8_t* row, size_t x) {
  uint32_t word;
  std::memcpy(&word, row + 4 * x, 4);
  return word;
}

}  // namespace

std::optional<ChangeRect> changeRectangle(const std::vector<uint8_t>* previous, const std::vector<uint8_t>& current,
                                          size_t width, size_t height) {
  const size_t rowBytes = 4 * width;
  if (current.size() < rowBytes * height) return std::nullopt;
  // A previous frame of another shape cannot be compared: everything changed.
  if (previous && previous->size() != current.size()) return ChangeRect{0, 0, width, height};
  if (previous && std::memcmp(previous->data(), current.data(), current.size()) == 0) return std::nullopt;

  // Without a previous frame, each row is compared with a single row of zeros, so a wholly zero
  // frame counts as unchanged.
  std::vector<uint8_t> zeros(previous ? 0 : rowBytes, 0);
  size_t top = height, bottom = 0, left = width, right = 0;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* now = current.data() + y * rowBytes;
    const uint8_t* before = previous ? previous->data() + y * rowBytes : zeros.data();
    if (std::memcmp(now, before, rowBytes) == 0) continue;
    // Neither scan needs a bounds check: memcmp has just found a difference in this row, so both
    // stop inside it.
    size_t first = 0;
    while (pixelAt(now, first) == pixelAt(before, first)) ++first;
    size_t last = width - 1;
    while (pixelAt(now, last) == pixelAt(before, last)) --last;
    top = std::min(top, y);
    // The bottom and right edges are exclusive: changes in rows 2 to 4 give top 2, bottom 5 and
    // height 3.
    bottom = y + 1;
    left = std::min(left, first);
    right = std::max(right, last + 1);
  }
  if (bottom == 0) return std::nullopt;
  return ChangeRect{int(left), int(top), right - left, bottom - top};
}

void convertPremultipliedBgraScalar(const uint8_t* source, uint8_t* target, size_t count) {
  for (size_t i = 0; i < count; ++i)
    lanes::unpremultiplyPixel(source + 4 * i, target + 4 * i, true, lanes::AlphaZero::keep);
}

void convertPremultipliedBgra(const uint8_t* source, uint8_t* target, size_t count) {
  lanes::unpremultiplyRow(source, target, count, true, lanes::AlphaZero::keep);
}

std::string frameSizeKey(size_t width, size_t height) { return std::to_string(width) + "x" + std::to_string(height); }

SurfaceFrameAnswer encodeSurfaceFrame(std::mutex& lock, ServedFrames& state, SurfaceReadback frame,
                                      const std::optional<std::set<int64_t>>& base) {
  const std::string key = frameSizeKey(frame.width, frame.height);
  const std::string frameSize = std::to_string(frame.textureWidth) + "," + std::to_string(frame.textureHeight);
  auto pixels = std::make_shared<const std::vector<uint8_t>>(std::move(frame.pixels));

  std::optional<ServedFrame> baseFrame;
  std::optional<ChangeRect> rect;
  int64_t serial = 0;
  {
    std::lock_guard guard(lock);
    if (!state.served) state.served.emplace();
    auto& table = *state.served;
    // Copying the entries shares ownership of their pixels, so the base outlives its removal from
    // the table below.
    std::vector<ServedFrame> previous;
    if (auto found = table.find(key); found != table.end()) previous = found->second;
    if (base) {
      for (const auto& served : previous)
        if (base->contains(served.serial)) {
          baseFrame = served;
          break;
        }
    }
    serial = ++state.servedFrames;
    if (baseFrame) {
      rect = changeRectangle(baseFrame->pixels.get(), *pixels, frame.width, frame.height);
      // An unchanged frame is not stored, so the base keeps its place in the table; the serial
      // just taken is simply skipped.
      if (!rect) return {204, {{"X-Tarvo-Base", std::to_string(baseFrame->serial)}, {"X-Tarvo-Frame", frameSize}}, {}};
    }
    if (base) {
      // Newest first, at most two per size: with 7 and 5 stored, serving 8 leaves 8 and 7, and a
      // later request can name either as its base.
      std::vector<ServedFrame> kept{{serial, pixels}};
      if (!previous.empty()) kept.push_back(previous.front());
      table[key] = std::move(kept);
      // Evicts the size whose newest frame has the lowest serial, that is, the one stored longest
      // ago.
      while (table.size() > ServedFrames::maxSizes) {
        auto oldest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
          if (it->second.front().serial < oldest->second.front().serial) oldest = it;
        table.erase(oldest);
      }
    }
  }
  if (!baseFrame) {
    // A caller that names bases, none of them found, gets the difference from an all-zero frame,
    // marked by base -1; one that names none gets the whole frame.
    rect = base ? changeRectangle(nullptr, *pixels, frame.width, frame.height)
                : std::optional<ChangeRect>(ChangeRect{0, 0, frame.width, frame.height});
    // A blank frame still sends one pixel, so the answer has a body and carries its serial.
    if (!rect) rect = ChangeRect{0, 0, 1, 1};
  }

  SurfaceFrameAnswer answer{200, {}, std::vector<uint8_t>(4 * rect->width * rect->height)};
  for (size_t row = 0; row < rect->height; ++row) {
    // Source rows are a full frame wide, target rows only as wide as the rectangle: at width 100,
    // x 10 and y 2 start at byte 840.
    const uint8_t* from = pixels->data() + ((rect->y + row) * frame.width + rect->x) * 4;
    convertPremultipliedBgra(from, answer.body.data() + row * 4 * rect->width, rect->width);
  }
  answer.headers = {
      {"X-Tarvo-Serial", std::to_string(serial)},
      {"X-Tarvo-Base", std::to_string(baseFrame ? baseFrame->serial : -1)},
      {"X-Tarvo-Rect", std::to_string(rect->x) + "," + std::to_string(rect->y) + "," + std::to_string(rect->width) +
                           "," + std::to_string(rect->height)},
      {"X-Tarvo-Size", std::to_string(frame.width) + "," + std::to_string(frame.height)},
      {"X-Tarvo-Frame", frameSize},
  };
  return answer;
}

}  // namespace tarvo::realm
