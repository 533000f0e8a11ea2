// A reader of the LLVM bitstream container: abbreviations, the block-info block, fixed, VBR and
// char6 fields, arrays, blobs, alignment and block ends. It yields the element tree the AIR
// decoder walks; it knows nothing of what the blocks and records mean.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "air_error.h"

namespace metalair {

struct BitElement {
  bool is_block = false;
  std::uint64_t id = 0;            // block id, or record code
  std::vector<std::uint64_t> ops;  // record fields followed by array elements or char6 characters
  bool has_blob = false;
  std::span<const std::uint8_t> blob;  // points into the input
  std::vector<BitElement> elements;    // contents of a block
};

struct BitstreamContents {
  std::uint32_t signature = 0;  // first four bytes of the stream, little-endian
  std::vector<BitElement> elements;
};

// The error's message is the reader's own text, without any prefix.
AirOutcome<BitstreamContents> parse_bitstream(std::span<const std::uint8_t> bytes);

}  // namespace metalair
