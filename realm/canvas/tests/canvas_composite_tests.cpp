#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "realm/canvas/tests/canvas_fixture.h"

namespace tarvo::realm::canvas {
namespace {

// CanvasKit's premultiplied RGBA bytes of canvaskit_composite.js under `blendMode` with
// `paint` ("colour" or "gradient").
std::vector<uint8_t> canvasKitComposite(const std::string& blendMode, const std::string& paint) {
  const std::string out =
      std::string(TARVO_BUILD_DIR) + "/canvas_composite_" + blendMode + "_" + paint + ".canvaskit.raw";
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                              TARVO_TEST_SOURCE_DIR + "/tests/canvaskit_composite.js' '" + blendMode + "' '" + paint +
                              "' '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Operators that replace or remove what lies under the shape blend only where the shape is
// drawn: outside the disc the blue square stays, as in CanvasKit's (source-over beside them
// as the plain case).
TEST_F(CanvasRealmTest, CompositeOperatorsBlendOnlyWhereTheShapeIsDrawn) {
  const struct {
    const char* op;
    const char* blendMode;
  } cases[] = {
      {"source-over", "SrcOver"},  {"source-in", "SrcIn"},          {"source-out", "SrcOut"},
      {"destination-in", "DstIn"}, {"destination-atop", "DstATop"}, {"copy", "Src"},
  };
  // The same disc in both paints the script has: a colour carrying its alpha, and a
  // gradient under a global alpha (which the painter composites as a group); and an opaque
  // disc under a global alpha casting a shadow, blurred or hard, that reaches past the square
  // and the disc: the shadow too blends only where it covers.
  const struct {
    const char* name;
    const char* style;
  } paints[] = {
      {"colour", "fillStyle: {color: [255, 0, 0, 0.75]}"},
      {"gradient",
       "alpha: 0.75, fillStyle: {gradient: {kind: 'linear', coords: [22, 22, 58, 58],"
       " stops: [[0, 255, 0, 0, 1], [1, 255, 127.5, 0, 1]]}}"},
      {"shadow", "alpha: 0.75, fillStyle: {color: [255, 0, 0, 1]}, shadow: [0, 160, 0, 0.8, 4, -10, 8]"},
      {"hardShadow", "alpha: 0.75, fillStyle: {color: [255, 0, 0, 1]}, shadow: [0, 160, 0, 0.8, 0, -10, 8]"},
  };
  for (const auto& c : cases) {
    for (const auto& paint : paints) {
      SCOPED_TRACE(std::string(c.op) + " with a " + paint.name);
      const auto ours = bytes(
          std::string(
              "const px = C.canvas2d(64, 64);"
              "C.c2dPath(px, 'fill', path(rect(4, 4, 36, 36)), 'nonzero', S({fillStyle: {color: [0, 0, 255, 1]}}));"
              "C.c2dPath(px, 'fill', path(rec(4, [40, 40, 18, 18, 0, 0, 2 * Math.PI])), 'nonzero',"
              " S({op: '") +
          c.op + "', " + paint.style +
          "}));"
          "return C.b64encode(px);");
      const auto theirs = canvasKitComposite(c.blendMode, paint.name);
      ASSERT_EQ(ours.size(), 64u * 64 * 4);
      ASSERT_EQ(theirs.size(), ours.size());
      // The two rasterisers' antialiased rims differ by up to a tenth of full scale; every
      // other pixel must agree.
      int worst = 0, worstAt = 0, rimPixels = 0;
      for (size_t p = 0; p < 64 * 64; ++p) {
        int d = 0;
        for (size_t k = 0; k < 4; ++k) d = std::max(d, std::abs(int(ours[p * 4 + k]) - int(theirs[p * 4 + k])));
        if (d > worst) worst = d, worstAt = int(p);
        rimPixels += d > 8;
      }
      auto rgba = [](const std::vector<uint8_t>& px, int at) {
        return std::to_string(px[size_t(at) * 4]) + "," + std::to_string(px[size_t(at) * 4 + 1]) + "," +
               std::to_string(px[size_t(at) * 4 + 2]) + "," + std::to_string(px[size_t(at) * 4 + 3]);
      };
      EXPECT_LE(worst, 40) << "worst at (" << worstAt % 64 << ", " << worstAt / 64 << "): ours " << rgba(ours, worstAt)
                           << ", CanvasKit " << rgba(theirs, worstAt);
      EXPECT_LE(rimPixels, 48);
    }
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas
