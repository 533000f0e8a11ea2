// libFuzzer entry: frame-art text must decode or fail with FrameArtError, the shape rules
// must accept whatever numbers a decoded file holds, and the alpha blur must stay in
// bounds for any image size and radius.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "blur.h"
#include "frame_art.h"
#include "geometry.h"

using namespace tarvo::frame;

namespace {

void exerciseShapes(const Art& art) {
  for (const auto& [name, device] : art.devices) {
    for (const auto& [key, pose] : device.poses) {
      const Screen& sc = pose.screen;
      RoundedShape screen{{trunc64(sc.x), trunc64(sc.y), trunc64(sc.width), trunc64(sc.height)}, cornerSizes(sc.radii)};
      for (double s : {1.0, 2.0, 3.0}) {
        const RoundedShape snapped = snapShape(screen, s);
        if (!cornersFit(snapped.rect, snapped.corners)) (void)fitCorners(snapped.rect, snapped.corners);
      }
      (void)spreadShape(screen, -1);
      (void)insetShape(screen, trunc64(sc.x));
      if (pose.radii) {
        RoundedShape body{{0, 0, trunc64(pose.width), trunc64(pose.height)}, cornerSizes(*pose.radii)};
        (void)snapShape(spreadShape(body, -1), 2);
      }
    }
  }
}

void exerciseBlur(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const int width = 1 + data[0] % 40, height = 1 + data[1] % 40;
  const float blur = static_cast<float>(data[2]) * 1.5f;
  std::vector<uint8_t> pixels(size_t(4) * width * height);
  const size_t n = std::min(pixels.size(), size - 3);
  std::memcpy(pixels.data(), data + 3, n);
  blurAlpha(pixels, width, height, blur);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    exerciseShapes(decodeFrameArt(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const FrameArtError&) {
  }
  exerciseBlur(data, size);
  return 0;
}
