// The leaf tables and their setters: what each setter stores, which calls mark the node
// changed, the picture fold inspection, the bounded gradient and filter inputs, and the drop.
#include "scene/scene_leaves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/path.h"
#include "gfx/picture_recorder.h"
#include "gfx/runtime_effect.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

class CountingServices final : public LeafServices {
 public:
  std::vector<std::int32_t> changed, inspectionDrops, glassReleases, textDrops;
  void retainedChanged(std::int32_t slot) override { changed.push_back(slot); }
  void dropInspectionEntries(std::int32_t slot) override { inspectionDrops.push_back(slot); }
  void releaseGlassProgram(std::int32_t slot) override { glassReleases.push_back(slot); }
  void dropTextLeaf(std::int32_t slot) override { textDrops.push_back(slot); }
};

gfx::Ref<gfx::Image> testImage(int width = 4, int height = 2) {
  return gfx::Image::makeFromRGBA(width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255));
}

// A picture of the given draws: 'p' a path fill, 'r' a rectangle, 'a' a path under a save layer.
gfx::Ref<gfx::Picture> testPicture(const char* draws) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* canvas = recorder.beginRecording(gfx::Rect::makeWH(40, 30));
  gfx::Paint paint;
  for (const char* d = draws; *d != 0; ++d) {
    gfx::Path path;
    path.addCircle(10, 10, 6);
    if (*d == 'p') canvas->drawPath(path, paint);
    if (*d == 'r') canvas->drawRect(gfx::Rect::makeWH(5, 5), paint);
    if (*d == 'a') {
      canvas->saveLayerAlphaf(nullptr, 0.5f);
      canvas->drawPath(path, paint);
      canvas->restore();
    }
  }
  return recorder.finishRecordingAsPicture();
}

class SceneLeavesTest : public ::testing::Test {
 protected:
  SceneLeavesTest() {
    fixture.add(0, -1, 0, 0, 100, 80);
    fixture.add(1, 0, 10, 10, 30, 20);
  }
  testing::SceneFixture fixture{4};
  SceneArrays scene = fixture.arrays();
  CountingServices services;
  SceneLeaves leaves;
};

TEST_F(SceneLeavesTest, ImageRecordsKeepTheSizeTheImageAndTheTint) {
  ImageLeafValues values;
  values.insetLeft = 2;
  values.drawWidth = 30;
  values.alpha = 0.25f;
  values.samplingMode = 2;
  values.tintAlpha = -1;

  // Handle 0: valid, no image, the other arguments ignored.
  leaves.setImage(scene, services, 1, nullptr, values);
  const ImageLeaf* leaf = leaves.image(1);
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->valid);
  EXPECT_EQ(leaf->width, 30);
  EXPECT_EQ(leaf->height, 20);
  EXPECT_FALSE(leaf->image);
  EXPECT_EQ(leaf->alpha, 1);
  EXPECT_EQ(leaf->cornerSmoothing, -1);
  EXPECT_EQ(leaf->insetLeft, 0);
  EXPECT_EQ(leaves.imageCount(), 2u);

  // An image with tint alpha -1: no tint, no shader.
  leaves.setImage(scene, services, 1, testImage(), values);
  EXPECT_TRUE(leaf->image);
  EXPECT_FALSE(leaf->tint);
  EXPECT_FALSE(leaf->imageShader);
  EXPECT_EQ(leaf->alpha, 0.25f);
  EXPECT_EQ(leaf->samplingMode, 2);
  EXPECT_EQ(leaf->insetLeft, 2);

  // Tint alpha 0.5 and tiling: a tint filter and a repeating image shader.
  values.tintAlpha = 0.5f;
  values.tile = 1;
  leaves.setImage(scene, services, 1, testImage(), values);
  EXPECT_TRUE(leaf->tint);
  EXPECT_TRUE(leaf->imageShader);

  // The alternative size counts while tree flag 0x20 is set.
  fixture.node(1).flags |= tree_flag::kAlternativeFrame;
  fixture.geometry(1)[g::kAltWidth] = 7;
  fixture.geometry(1)[g::kAltHeight] = 9;
  leaves.setImage(scene, services, 1, nullptr, values);
  EXPECT_EQ(leaf->width, 7);
  EXPECT_EQ(leaf->height, 9);

  // Every set marks the node; a negative slot is ignored.
  leaves.setImage(scene, services, -1, testImage(), values);
  EXPECT_EQ(services.changed, (std::vector<std::int32_t>{1, 1, 1, 1}));
  EXPECT_EQ(leaves.image(-1), nullptr);
}

TEST_F(SceneLeavesTest, AStaticPictureOfOneFoldableDrawIsFolded) {
  struct Case {
    const char* draws;
    double contentTime;
    bool fold;
  };
  const Case cases[] = {
      {"p", -1, true},    // one path fill: a parent's opacity goes into its paint
      {"pp", -1, false},  // two draws would overlap
      {"a", -1, false},   // a layer cannot take the alpha
      {"", -1, false},    // nothing drawn
      {"p", 3, false},    // time-stamped content is not inspected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draws);
    leaves.setPicture(scene, services, 1, testPicture(c.draws), c.contentTime, 4);
    const PictureLeaf* leaf = leaves.picture(1);
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->valid);
    EXPECT_EQ(leaf->fold, c.fold);
    EXPECT_EQ(leaf->paintedCount, 4);
    EXPECT_EQ(leaf->contentTime, c.contentTime);
    EXPECT_EQ(leaf->width, 30);
  }
  // The picture alone, counted: one draw of a foldable kind.
  EXPECT_TRUE(pictureFolds(*testPicture("p")));
  EXPECT_FALSE(pictureFolds(*testPicture("r")));
}

TEST_F(SceneLeavesTest, TheSameInkTwiceMarksTheNodeOnce) {
  leaves.setInk(services, 2, 0, 5);
  leaves.setInk(services, 2, 0, 5);
  leaves.setInk(services, 2, 0, 6);
  leaves.setInk(services, 2, -1, 6);
  EXPECT_EQ(services.changed, (std::vector<std::int32_t>{2, 2, 2}));
  EXPECT_FALSE(leaves.hasInk(2));
  EXPECT_FALSE(leaves.hasInk(1));  // the table's initial record: no ink
}

TEST_F(SceneLeavesTest, GradientsNeedTwoStopsAndAWholeInput) {
  EXPECT_EQ(leaves.gradientInput(1), nullptr);
  EXPECT_EQ(leaves.gradientInputSize(), 0u);
  double* in = leaves.gradientInput(3);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(leaves.gradientInputSize(), 30u);
  // Never shrinks.
  EXPECT_EQ(leaves.gradientInput(2), in);
  EXPECT_EQ(leaves.gradientInputSize(), 30u);

  const double head[15] = {2.9, 1, 0.25, 0.75, 10, 20, 30, 40, 50, 1, 0, 0, 0, 0, 14};
  std::copy(head, head + 15, in);
  for (int k = 0; k < 3; ++k) {
    double* stop = in + 15 + 5 * k;
    stop[0] = 0.1 * k, stop[1] = 0.2, stop[2] = 0.3, stop[3] = 1, stop[4] = k / 2.0;
  }
  leaves.setGradient(services, 1, 1);   // fewer than two stops
  leaves.setGradient(services, 1, 4);   // the input holds three
  leaves.setGradient(services, -1, 3);  // negative slot
  EXPECT_EQ(leaves.gradient(1), nullptr);
  EXPECT_TRUE(services.changed.empty());

  leaves.setGradient(services, 1, 3);
  GradientLeaf* leaf = leaves.gradient(1);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->kind, 2);  // truncated
  EXPECT_EQ(leaf->bandOrientation, 1);
  EXPECT_EQ(leaf->bandStart, 0.25);
  EXPECT_EQ(leaf->bandEnd, 0.75);
  EXPECT_EQ(leaf->parameters[14], 14);
  EXPECT_TRUE(leaf->tile);
  ASSERT_EQ(leaf->stopColors.size(), 3u);
  EXPECT_FLOAT_EQ(leaf->stopColors[2][0], 0.2f);
  EXPECT_EQ(leaf->stopPositions, (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(services.changed, (std::vector<std::int32_t>{1}));

  // Kinds beyond the 32-bit range saturate; NaN gives 0.
  in[0] = 1e20;
  in[1] = std::numeric_limits<double>::quiet_NaN();
  leaves.setGradient(services, 1, 2);
  EXPECT_EQ(leaf->kind, 2147483647);
  EXPECT_EQ(leaf->bandOrientation, 0);
  EXPECT_EQ(leaf->stopPositions.size(), 2u);
}

TEST_F(SceneLeavesTest, FiltersKeepEightEntriesAndABiasMakesThemUnbounded) {
  double* in = leaves.filterInput();
  const auto entry = [&](int i) { return in + i * kFilterEntryValues; };
  for (int i = 0; i < kFilterEntries; ++i) {
    entry(i)[0] = 0;
    entry(i)[1] = i + 1;
  }
  // Count 0 for a slot beyond the table changes nothing.
  leaves.setFilter(3, 0);
  EXPECT_EQ(leaves.filter(3), nullptr);

  leaves.setFilter(3, 12);
  FilterLeaf* leaf = leaves.filter(3);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(leaf->operations.size(), 8u);
  EXPECT_EQ(leaf->operations[7].value, 8);
  EXPECT_FALSE(leaf->unbounded);
  EXPECT_FALSE(leaf->usesNodeBlurRadius);

  // A NaN kind is a blur; a negative sigma uses the node's blur radius; a colour matrix with a
  // zero bias column stays bounded, a non-zero bias does not; other kinds are kept as given.
  entry(0)[0] = std::numeric_limits<double>::quiet_NaN();
  entry(0)[1] = -1;
  entry(1)[0] = 1;
  for (int k = 0; k < 20; ++k) entry(1)[1 + k] = (k % 5 == 4) ? 0 : 0.5;
  entry(2)[0] = 7;
  leaves.setFilter(3, 3);
  ASSERT_EQ(leaf->operations.size(), 3u);
  EXPECT_EQ(leaf->operations[0].kind, 0);
  EXPECT_EQ(leaf->operations[0].value, -1);
  EXPECT_TRUE(leaf->usesNodeBlurRadius);
  EXPECT_EQ(leaf->operations[1].kind, 1);
  EXPECT_EQ(leaf->operations[1].value, 0);
  EXPECT_FLOAT_EQ(leaf->operations[1].matrix[0], 0.5f);
  EXPECT_EQ(leaf->operations[2].kind, 7);
  EXPECT_FALSE(leaf->unbounded);

  entry(1)[1 + 14] = 0.1;  // the third row's bias
  leaves.setFilter(3, 2);
  EXPECT_TRUE(leaf->unbounded);

  // Count 0 (or below) empties an existing record; the node is never marked.
  leaves.setFilter(3, -4);
  EXPECT_TRUE(leaf->operations.empty());
  EXPECT_FALSE(leaf->unbounded);
  EXPECT_TRUE(services.changed.empty());
}

TEST_F(SceneLeavesTest, BlendersAreStoredPerSlot) {
  const gfx::RuntimeEffect::Result runtime = gfx::RuntimeEffect::makeForProgram(gfx::kEffectLightenMix);
  ASSERT_TRUE(runtime.effect) << runtime.error;
  std::string error;
  leaves.setBlend(2, runtime.effect->makeBlender(std::vector<std::uint8_t>(runtime.effect->uniformSize()), &error));
  EXPECT_NE(leaves.blender(2), nullptr) << error;
  EXPECT_EQ(leaves.blender(1), nullptr);
  leaves.setBlend(2, nullptr);
  EXPECT_EQ(leaves.blender(2), nullptr);
}

TEST_F(SceneLeavesTest, DropEmptiesEveryLeafOfTheSlotAndKeepsInkAndGradient) {
  ImageLeafValues values;
  values.tintAlpha = 0.5f;
  values.tile = 1;
  leaves.setImage(scene, services, 1, testImage(), values);
  leaves.setPicture(scene, services, 1, testPicture("p"), -1, 2);
  leaves.setInk(services, 1, 0, 3);
  double* in = leaves.gradientInput(2);
  in[0] = 1;
  leaves.setGradient(services, 1, 2);
  services.changed.clear();

  leaves.drop(scene, services, 1);
  const ImageLeaf* image = leaves.image(1);
  const PictureLeaf* picture = leaves.picture(1);
  EXPECT_FALSE(image->valid);
  EXPECT_FALSE(image->image);
  EXPECT_FALSE(image->tint);
  EXPECT_FALSE(image->imageShader);
  EXPECT_EQ(image->alpha, 1);
  EXPECT_EQ(image->cornerSmoothing, -1);
  EXPECT_FALSE(picture->valid);
  EXPECT_FALSE(picture->picture);
  EXPECT_EQ(picture->contentTime, -1);
  EXPECT_EQ(picture->paintedCount, 0);
  EXPECT_FALSE(picture->fold);
  EXPECT_TRUE(leaves.hasInk(1));
  EXPECT_EQ(leaves.gradient(1)->kind, 1);
  EXPECT_EQ(services.changed, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(services.inspectionDrops, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(services.textDrops, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(services.glassReleases.empty());  // the node is live

  // A freed node's glass program goes too; slots beyond the tables are dropped without records.
  fixture.node(2) = TreeRecord{-1, 0, 0, -5, -1, -1, 3, 0};
  leaves.drop(scene, services, 2);
  EXPECT_EQ(services.glassReleases, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(leaves.picture(2), nullptr);

  // Setting the picture again inspects it again.
  leaves.setPicture(scene, services, 1, testPicture("p"), -1, 0);
  EXPECT_TRUE(leaves.picture(1)->fold);
}

TEST(SceneLeavesDeathTest, ATableDoesNotGrowPastItsLimit) {
  testing::SceneFixture fixture{1};
  SceneArrays scene = fixture.arrays();
  CountingServices services;
  SceneLeaves leaves;
  EXPECT_DEATH(leaves.setInk(services, kMaxLeafSlots, 0, 1),
               "tarvo native: a leaf table cannot grow to slot 4194304 \\(at most 4194304 records\\)");
  EXPECT_DEATH(leaves.setFilter(2147483647, 1), "tarvo native: a leaf table cannot grow");
}

}  // namespace
}  // namespace tarvo::render::scene
