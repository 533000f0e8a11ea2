// The test font and its WOFF2 form, made at build time by the woff2 command-line tools,
// and reading an sfnt's table directory.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::woff2codec::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The Debian font, its WOFF2 form from woff2_compress, and what woff2_decompress makes of it.
inline const Bytes& sourceFont() {
  static const Bytes bytes = readFile(WOFF2_FIXTURE_DIR "/source/font.ttf");
  return bytes;
}
inline const Bytes& compressedFont() {
  static const Bytes bytes = readFile(WOFF2_FIXTURE_DIR "/source/font.woff2");
  return bytes;
}
inline const Bytes& decodedFont() {
  static const Bytes bytes = readFile(WOFF2_FIXTURE_DIR "/decoded/font.ttf");
  return bytes;
}

inline uint32_t bigEndian32(const Bytes& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("sfnt read past its end");
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Each table of an sfnt by its tag.
inline std::map<std::string, Bytes> sfntTables(const Bytes& font) {
  std::map<std::string, Bytes> tables;
  const uint32_t count = bigEndian32(font, 4) >> 16;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = 12 + 16 * i;
    const std::string tag(font.begin() + record, font.begin() + record + 4);
    const uint32_t offset = bigEndian32(font, record + 8), length = bigEndian32(font, record + 12);
    if (size_t{offset} + length > font.size()) throw std::runtime_error("table " + tag + " past the end");
    tables[tag] = Bytes(font.begin() + offset, font.begin() + offset + length);
  }
  return tables;
}

}  // namespace tarvo::woff2codec::testing
