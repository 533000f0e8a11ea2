// tarvo-frame-render ART DEVICE POSE WxH SCALE OUT.png
// Draws one pose of a device from a frame-art file, laid out in a view of W × H points
// at a backing scale, and writes the composed body, screen and buttons as a PNG.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "frame_art.h"
#include "frame_image.h"

namespace {

// Exit status 2 marks a wrong argument count. Later failures go through fail and end with status
// 1, so a script can tell the two apart.
int usage() {
  std::fprintf(stderr,
               "usage: tarvo-frame-render ART DEVICE POSE WxH SCALE OUT.png\n"
               "  POSE is a pose key such as bezels:portrait or bare:landscape-left\n");
  return 2;
}

// from_chars stops at the first character it can't use, so the end check is what rejects trailing
// text: "2.5" parses, "2.5pt" does not, and neither does an empty string. It ignores the locale,
// so the decimal separator is a point.
bool parseNumber(std::string_view text, double& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "[frame] %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return usage();
  const std::string artFile = argv[1], device = argv[2], key = argv[3];
  const std::string_view size = argv[4];
  double width = 0, height = 0, scale = 0;
  // Splits at the first x: "390x844" gives 390 and 844. In "390x844x2" the height text is "844x2",
  // which parseNumber refuses.
  const size_t cross = size.find('x');
  if (cross == std::string_view::npos || !parseNumber(size.substr(0, cross), width) ||
      !parseNumber(size.substr(cross + 1), height) || !(width > 0) || !(height > 0))
    return fail("view size must be WxH with positive numbers, not " + std::string(size));
  // from_chars also reads "nan", and NaN compares false with everything. Written as !(scale > 0),
  // the test turns it away, where scale <= 0 would let it through.
  if (!parseNumber(argv[5], scale) || !(scale > 0) || scale > 16)
    return fail(std::string("scale must be a number above 0 and at most 16, not ") + argv[5]);

  std::ifstream in(artFile, std::ios::binary);
  if (!in) return fail("cannot open " + artFile);
  std::ostringstream text;
  text << in.rdbuf();
  tarvo::frame::Art art;
  try {
    art = tarvo::frame::decodeFrameArt(text.str());
  } catch (const tarvo::frame::FrameArtError& e) {
    return fail(artFile + ": " + e.what());
  }
  const auto pose = tarvo::frame::findPose(art, device, key);
  // An unknown device and an unknown pose key end here alike, so the message names both.
  if (!pose) return fail("no pose " + key + " for device " + device);

  tarvo::frame::SurfaceHandle image = tarvo::frame::renderFrame(art, *pose, width, height, scale);
  if (!image) return fail("the view is too small or too large to draw");
  // writePng reports failure as text; an empty string means the file was written.
  if (std::string error = tarvo::frame::writePng(image.get(), argv[6]); !error.empty()) return fail(error);
  return 0;
}
