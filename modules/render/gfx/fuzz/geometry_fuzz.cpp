// libFuzzer entry: the flat geometry that display lists, serialised pictures and command
// buffers carry (rects, rounded rects, 3×3 and 4×4 matrices, paths). Each byte of a leading
// program picks the next value to read; a read fails or gives a value that writes out and reads
// back whole, to the same layout (a rounded rect's radii, scaled to fit when read, may move in
// their last bits when scaled again).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/geometry_codec.h"

using namespace tarvo::gfx;

namespace {

template <class Read, class Write>
void roundTrip(ByteReader& in, Read read, Write write) {
  const auto value = read(in);
  if (!in.ok()) return;
  std::vector<uint8_t> first, second;
  ByteWriter firstWriter(first);
  write(firstWriter, value);
  ByteReader again(first.data(), first.size());
  const auto back = read(again);
  if (!again.ok() || !again.atEnd()) std::abort();
  ByteWriter secondWriter(second);
  write(secondWriter, back);
  if (second.size() != first.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t steps = std::min<size_t>(data[0] % 8 + 1, size - 1);
  const uint8_t* program = data + 1;
  ByteReader in(data + 1 + steps, size - 1 - steps);
  for (size_t i = 0; i < steps && in.ok(); ++i) {
    switch (program[i] % 5) {
      case 0: roundTrip(in, readRect, writeRect); break;
      case 1: roundTrip(in, readRRect, writeRRect); break;
      case 2: roundTrip(in, readMatrix, writeMatrix); break;
      case 3: roundTrip(in, readM44, writeM44); break;
      default: roundTrip(in, readPath, writePath); break;
    }
  }
  return 0;
}
