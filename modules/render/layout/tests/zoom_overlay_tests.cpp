// Zoom overlay records: one per (surface key, node), the drawing's references, the input block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "layout/zoom_overlays.h"

namespace tarvo::render::testing {
namespace {

// An empty counted object is enough, since the tests look only at its reference count.
class Drawing final : public bind::RefCounted {};

// Builds the block that set() reads. A negative clip count is written to slot 7 as given, but the
// vector keeps its 28 fixed slots.
std::vector<double> inputBlock(int clips) {
  std::vector<double> in(28 + static_cast<std::size_t>(std::max(clips, 0)), 0);
  in[0] = 2;  // cover
  in[1] = 640;
  in[2] = 480;
  in[3] = 0.5;
  in[7] = clips;
  // Each slot holds its own index, so an expected value names the slot it was read from: fillB
  // must be 24 to 27. The two special values below have to be written after this loop.
  for (int i = 8; i < 28; ++i) in[static_cast<std::size_t>(i)] = i;
  in[16] = 1e12;  // saturates
  in[17] = NAN;   // 0
  for (int i = 0; i < clips; ++i) in[28 + static_cast<std::size_t>(i)] = 40 + i;
  return in;
}

TEST(ZoomOverlays, SetReplacesThePairAndKeepsReferenceCounts) {
  layout::ZoomOverlays overlays;
  auto first = bind::makeRef<Drawing>();
  auto second = bind::makeRef<Drawing>();
  const auto in = inputBlock(3);
  EXPECT_TRUE(overlays.set(1, 4, 7.0, 9, first.get(), in.data()));
  // One reference belongs to the local variable and one to the stored record.
  EXPECT_EQ(first->refCount(), 2);
  EXPECT_TRUE(overlays.set(1, 4, 7.0, 9, second.get(), in.data()));
  EXPECT_EQ(first->refCount(), 1);
  EXPECT_EQ(second->refCount(), 2);
  ASSERT_EQ(overlays.records().size(), 1u);
  // Use r only before the next set or clear, because both modify the vector it points into.
  const layout::ZoomOverlay& r = overlays.records()[0];
  EXPECT_EQ(r.cover, 1);
  EXPECT_EQ(r.sourceWidth, 640);
  EXPECT_EQ(r.fillParameters[0], 0.5f);
  EXPECT_EQ(r.target, (std::array<std::int32_t, 4>{8, 9, 10, 11}));
  EXPECT_EQ(r.opacity, 2147483647);
  EXPECT_EQ(r.offset[0], 0);
  EXPECT_EQ(r.fillB, (std::array<std::int32_t, 4>{24, 25, 26, 27}));
  EXPECT_EQ(r.clipNodes, (std::vector<std::int32_t>{40, 41, 42}));
  EXPECT_EQ(r.programSerial, 7.0);

  // Another surface key is another pair.
  EXPECT_TRUE(overlays.set(2, 4, 7.0, 9, first.get(), inputBlock(-2).data()));
  // The count of -2 copies no clip nodes.
  EXPECT_TRUE(overlays.records()[1].clipNodes.empty());
  overlays.clear(1, 9);
  EXPECT_EQ(second->refCount(), 1);
  ASSERT_EQ(overlays.records().size(), 1u);
  EXPECT_EQ(overlays.records()[0].surfaceKey, 2);
  overlays.clear(1, 9);  // nothing left for the pair
  EXPECT_EQ(overlays.records().size(), 1u);
}

TEST(ZoomOverlays, NothingIsStoredWithoutADrawingOrALiveProgram) {
  layout::ZoomOverlays overlays;
  auto drawing = bind::makeRef<Drawing>();
  const auto in = inputBlock(0);
  // Stores a record first, so that the failing calls below have something to clear.
  EXPECT_TRUE(overlays.set(1, 4, 3.0, 9, drawing.get(), in.data()));
  // A failed set still clears the pair first.
  EXPECT_FALSE(overlays.set(1, 4, 0.0, 9, drawing.get(), in.data()));
  EXPECT_EQ(drawing->refCount(), 1);
  EXPECT_FALSE(overlays.set(1, 4, 3.0, 9, nullptr, in.data()));
  EXPECT_TRUE(overlays.records().empty());
}

}  // namespace
}  // namespace tarvo::render::testing
