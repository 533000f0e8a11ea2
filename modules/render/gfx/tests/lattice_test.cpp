// Lattice axes: fixed cells keep their size, scalable ones share what is left; fixed cells
// shrink in proportion when the destination is too small; bad divisions are refused.
#include "gfx/canvas.h"
#include "gfx/lattice.h"
#include "gfx/op_log_canvas.h"

#include <gtest/gtest.h>

namespace tarvo::gfx {
namespace {

TEST(LatticeTest, AxisLayout) {
  struct Case {
    const char* name;
    std::vector<int> divs;
    int start, end;
    float dstStart, dstEnd;
    std::vector<float> src, dst;
  } cases[] = {
      {"nine-patch wide", {8, 24}, 0, 32, 0, 100, {0, 8, 24, 32}, {0, 8, 92, 100}},
      {"first division on the edge", {0, 24}, 0, 32, 10, 60, {0, 0, 24, 32}, {10, 10, 52, 60}},
      {"too small: fixed shrink", {8, 24}, 0, 32, 0, 8, {0, 8, 24, 32}, {0, 4, 4, 8}},
      {"no scalable cell", {}, 0, 32, 0, 64, {0, 32}, {0, 64}},
      {"within bounds", {12, 20}, 10, 30, 0, 40, {10, 12, 20, 30}, {0, 2, 30, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto axis = layoutLatticeAxis(c.divs, c.start, c.end, c.dstStart, c.dstEnd);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->src, c.src);
    ASSERT_EQ(axis->dst.size(), c.dst.size());
    for (size_t i = 0; i < c.dst.size(); ++i) EXPECT_FLOAT_EQ(axis->dst[i], c.dst[i]) << i;
  }
  EXPECT_FALSE(layoutLatticeAxis({8, 8}, 0, 32, 0, 10));  // not increasing
  EXPECT_FALSE(layoutLatticeAxis({40}, 0, 32, 0, 10));    // outside
  EXPECT_FALSE(layoutLatticeAxis({-1}, 0, 32, 0, 10));
}

// Cells reach canvases as image-rect and rect draws: transparent cells draw nothing.
TEST(LatticeTest, CellsBecomeImageRectsAndRects) {
  auto image = Image::makeFromRGBA(4, 4, std::vector<uint8_t>(64, 255));
  OpLogCanvas log(100, 100);
  Lattice lattice;
  lattice.xDivs = {1, 3};
  lattice.yDivs = {1, 3};
  using T = Lattice::RectType;
  lattice.rectTypes = {T::kFixedColor, T::kDefault, T::kDefault, T::kDefault, T::kTransparent,
                       T::kDefault,    T::kDefault, T::kDefault, T::kDefault};
  lattice.colors = std::vector<Color>(9, 0xff00ff00);
  log.drawImageLattice(image.get(), lattice, Rect::makeWH(40, 40), FilterMode::kNearest);
  const std::string text = log.text();
  size_t images = 0, rects = 0;
  for (size_t at = 0; (at = text.find("drawImageRect", at)) != std::string::npos; ++at) ++images;
  for (size_t at = 0; (at = text.find("drawRect", at)) != std::string::npos; ++at) ++rects;
  EXPECT_EQ(images, 7u);
  EXPECT_EQ(rects, 1u);
  // A rect-type list of the wrong length draws nothing.
  OpLogCanvas none(100, 100);
  lattice.rectTypes.pop_back();
  none.drawImageLattice(image.get(), lattice, Rect::makeWH(40, 40), FilterMode::kNearest);
  EXPECT_EQ(none.text().find("drawImageRect"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::gfx
