// Fuzzes the single-face file checks with arbitrary bytes, and the writer with arbitrary tables:
// whatever the tables, the file written must pass the checks a cached file gets.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "face_file_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::fonts;
  (void)isSoundSingleFaceFile(std::vector<std::uint8_t>(data, data + size));

  // Tables as [tag: 4 bytes][length: 1 byte][bytes], each tag once.
  std::vector<SfntTable> tables;
  std::set<std::uint32_t> tags;
  std::size_t at = 0;
  while (at + 5 <= size) {
    const std::uint32_t tag = (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
                              (std::uint32_t(data[at + 2]) << 8) | data[at + 3];
    std::size_t length = data[at + 4];
    at += 5;
    if (length > size - at) length = size - at;
    if (tags.insert(tag).second) tables.push_back({tag, std::vector<std::uint8_t>(data + at, data + at + length)});
    at += length;
  }
  if (!isSoundSingleFaceFile(buildSingleFaceFile(tables))) std::abort();
  return 0;
}
