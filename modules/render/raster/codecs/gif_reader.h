// GIF read with giflib record by record, so a file that ends inside a frame still yields the
// frames before it and the rows of that frame that arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::render::codecs {

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delayMs = 0;
  int disposal = 0;              // 0/1 keep, 2 clear to transparent, 3 restore the previous canvas
  int transparent = -1;          // colour index, or −1
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> indices;  // width × height
  std::vector<uint8_t> rowReceived;
  bool complete = false;
};

struct GifFile {
  int width = 0, height = 0;
  int loopCount = -2;       // the NETSCAPE2.0 count, −2 when absent
  bool terminated = false;  // the trailer was read
  std::vector<GifFrame> frames;
};

// Nothing when the header or logical screen cannot be read, or when the canvas and the frames
// would take more than kMaxDecodedBytes.
std::optional<GifFile> readGif(std::span<const uint8_t> bytes);

// Frame `index` drawn over the frames before it by their disposal methods (RGBA, unpremultiplied);
// empty when the canvas cannot be allocated.
std::vector<uint8_t> compositeGifFrame(const GifFile& gif, int index);

}  // namespace tarvo::render::codecs
