// Reads the marker segments of a JPEG file, for checking what the encoder wrote.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tarvo::render::codecs::testing {

struct JpegSegments {
  std::vector<std::pair<int, std::vector<uint8_t>>> segments;  // marker, payload (without length)
  std::vector<uint8_t> first(int marker) const {
    for (const auto& [m, payload] : segments)
      if (m == marker) return payload;
    return {};
  }
  int count(int marker) const {
    int n = 0;
    for (const auto& s : segments) n += s.first == marker;
    return n;
  }
  // Quantisation tables by slot, in the file's zigzag order.
  std::map<int, std::vector<int>> quantTables() const {
    std::map<int, std::vector<int>> tables;
    for (const auto& [m, p] : segments) {
      if (m != 0xDB) continue;
      for (size_t at = 0; at + 65 <= p.size(); at += 65)
        tables[p[at] & 15] = std::vector<int>(p.begin() + long(at) + 1, p.begin() + long(at) + 65);
    }
    return tables;
  }
};

// Segments up to the first SOS.
inline JpegSegments readSegments(const std::vector<uint8_t>& jpeg) {
  JpegSegments out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    out.segments.emplace_back(marker,
                              std::vector<uint8_t>(jpeg.begin() + long(at) + 4, jpeg.begin() + long(at + 2 + length)));
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

}  // namespace tarvo::render::codecs::testing
