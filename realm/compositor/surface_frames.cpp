#include "realm/compositor/surface_frames.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace tarvo::realm {
namespace {

uint32_t pixelAt(const uint8_t* row, size_t x) {
  uint32_t word;
  std::memcpy(&word, row + 4 * x, 4);
  return word;
}

// Straight colour of one premultiplied component.
uint8_t unpremultiply(uint32_t colour, uint32_t alpha) {
  return uint8_t(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

}  // namespace

std::optional<ChangeRect> changeRectangle(const std::vector<uint8_t>* previous, const std::vector<uint8_t>& current,
                                          size_t width, size_t height) {
  const size_t rowBytes = 4 * width;
  if (current.size() < rowBytes * height) return std::nullopt;
  // A previous frame of another shape cannot be compared: everything changed.
  if (previous && previous->size() != current.size())
    return ChangeRect{0, 0, width, height};
  if (previous && std::memcmp(previous->data(), current.data(), current.size()) == 0) return std::nullopt;

  std::vector<uint8_t> zeros(previous ? 0 : rowBytes, 0);
  size_t top = height, bottom = 0, left = width, right = 0;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* now = current.data() + y * rowBytes;
    const uint8_t* before = previous ? previous->data() + y * rowBytes : zeros.data();
    if (std::memcmp(now, before, rowBytes) == 0) continue;
    size_t first = 0;
    while (pixelAt(now, first) == pixelAt(before, first)) ++first;
    size_t last = width - 1;
    while (pixelAt(now, last) == pixelAt(before, last)) --last;
    top = std::min(top, y);
    bottom = y + 1;
    left = std::min(left, first);
    right = std::max(right, last + 1);
  }
  if (bottom == 0) return std::nullopt;
  return ChangeRect{int(left), int(top), right - left, bottom - top};
}

void convertPremultipliedBgraScalar(const uint8_t* source, uint8_t* target, size_t count) {
  for (size_t i = 0; i < count; ++i, source += 4, target += 4) {
    const uint32_t b = source[0], g = source[1], r = source[2], a = source[3];
    if (a == 0 || a == 255) {
      target[0] = uint8_t(r);
      target[1] = uint8_t(g);
      target[2] = uint8_t(b);
    } else {
      target[0] = unpremultiply(r, a);
      target[1] = unpremultiply(g, a);
      target[2] = unpremultiply(b, a);
    }
    target[3] = uint8_t(a);
  }
}

void convertPremultipliedBgra(const uint8_t* source, uint8_t* target, size_t count) {
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i opaque = _mm_set1_epi32(255);
  const __m128i zero = _mm_setzero_si128();
  const __m128 ceiling = _mm_set1_ps(255.0f);
  const __m128 scale = _mm_set1_ps(255.0f);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    const __m128i b = _mm_and_si128(p, lowByte);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 8), lowByte);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), lowByte);
    const __m128i a = _mm_srli_epi32(p, 24);
    // Lanes whose colour stays as it is: alpha 0 or 255.
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(a, opaque));
    __m128i red = r, green = g, blue = b;
    if (_mm_movemask_epi8(keep) != 0xFFFF) {
      // Exact: numerators stay below 2^24 and a correctly rounded quotient of integers
      // never crosses the next integer, so truncation gives the integer division.
      const __m128 alpha = _mm_cvtepi32_ps(a);
      const __m128 half = _mm_cvtepi32_ps(_mm_srli_epi32(a, 1));
      auto straight = [&](__m128i colour) {
        __m128 n = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(colour), scale), half);
        __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_div_ps(n, alpha), ceiling));
        return _mm_or_si128(_mm_and_si128(keep, colour), _mm_andnot_si128(keep, q));
      };
      red = straight(r);
      green = straight(g);
      blue = straight(b);
    }
    __m128i out = _mm_or_si128(_mm_or_si128(red, _mm_slli_epi32(green, 8)),
                               _mm_or_si128(_mm_slli_epi32(blue, 16), _mm_slli_epi32(a, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * i), out);
  }
  convertPremultipliedBgraScalar(source + 4 * i, target + 4 * i, count - i);
}

std::string frameSizeKey(size_t width, size_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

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
      if (!rect)
        return {204, {{"X-Tarvo-Base", std::to_string(baseFrame->serial)}, {"X-Tarvo-Frame", frameSize}}, {}};
    }
    if (base) {
      std::vector<ServedFrame> kept{{serial, pixels}};
      if (!previous.empty()) kept.push_back(previous.front());
      table[key] = std::move(kept);
      while (table.size() > ServedFrames::maxSizes) {
        auto oldest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
          if (it->second.front().serial < oldest->second.front().serial) oldest = it;
        table.erase(oldest);
      }
    }
  }
  if (!baseFrame) {
    rect = base ? changeRectangle(nullptr, *pixels, frame.width, frame.height)
                : std::optional<ChangeRect>(ChangeRect{0, 0, frame.width, frame.height});
    if (!rect) rect = ChangeRect{0, 0, 1, 1};
  }

  SurfaceFrameAnswer answer{200, {}, std::vector<uint8_t>(4 * rect->width * rect->height)};
  for (size_t row = 0; row < rect->height; ++row) {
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
