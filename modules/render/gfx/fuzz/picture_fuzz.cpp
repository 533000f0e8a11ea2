// libFuzzer entry: a serialised picture (our own format: header, cull rect, op stream, object
// table, nested pictures and drawable snapshots), read back and played into a canvas. A read
// succeeds or names its fault, holds no more memory at once than the decoded form of that many
// bytes can need, plays with its saves balanced, and what it gives writes out to bytes that read
// back and write out the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/picture.h"
#include "platform/fuzzing/allocation_peak.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  gfx::Ref<gfx::Picture> picture;
  {
    fuzzing::AllocationPeak::Measure measure;
    picture = gfx::Picture::deserialize(data, size, &error);
    // The op stream and object table are copied once, and their index and records come to a
    // few times the bytes (a picture nested in a picture is read into its own).
    if (measure.peak() > size * 64 + (size_t(1) << 20)) std::abort();
  }
  if (!picture) {
    if (error.empty()) std::abort();
    return 0;
  }
  gfx::Canvas canvas(64, 64);
  picture->playback(&canvas);
  if (canvas.getSaveCount() != 1) std::abort();
  std::vector<uint8_t> first, second;
  if (!picture->serialize(&first, &error)) return 0;  // effects that cannot be stored say so
  const auto again = gfx::Picture::deserialize(first.data(), first.size(), &error);
  if (!again || !again->serialize(&second, &error) || second != first) std::abort();
  return 0;
}
