/*
 * Checks the frame's geometry helpers by comparing rectangles, and its painters by drawing into an
 * in-memory canvas and reading single pixels back. The painter tests start from the same plain art
 * and pose, change the one property under test, and wrap both in a draw input that puts the body
 * at (20, 20). Probe coordinates are therefore pose units plus 20, and must move with the pose,
 * its placement or the button sizes if those change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "canvas.h"
#include "gradient.h"
#include "rasterizer.h"

namespace tarvo::frame {
namespace {

using testing::Canvas;

// A plain art: a 100 × 200 grey phone with one right button and nothing else.
Art plainArt() {
  Art art;
  art.defaultDevice = "phone";
  art.bodyColor = {0.5, 0.5, 0.5, 1};
  art.sideButton.color = {1, 0, 0, 1};
  art.sideButton.radius = 1;
  art.sideButton.hoverGrowth = 1.5;
  art.sideButton.hitPad = {10, 6};
  art.legacy.body = {90, {{{0, 0, 0, 1}, 0}, {{1, 1, 1, 1}, 1}}};
  art.legacy.home = {0.5, 0.5, {{{1, 1, 1, 1}, 0}, {{1, 1, 1, 1}, 1}}};
  art.legacy.glyph = {13.5, 3, {}};
  return art;
}

Pose plainPose(std::string kind = "phone") {
  Pose pose;
  pose.kind = std::move(kind);
  pose.width = 100;
  pose.height = 200;
  pose.radii = std::vector<double>{10, 10, 10, 10};
  pose.screen = {10, 10, 80, 180, {4, 4, 4, 4}};
  pose.buttons = std::vector<Button>{{"right", 50, 40, 4}};
  return pose;
}

// The pose placed at (20, 20) view points, scale 1.
FrameDrawInput viewOf(const Art& art, Pose pose, double scale = 1) {
  // The input keeps a pointer to the art, so the art must outlive it; the pose is moved in. With
  // the plain pose the body covers x 20..120 and y 20..220, the screen x 30..110 and y 30..210,
  // and the button x 120..124 and y 70..110. The scale argument leaves the placement's own scale
  // at 1.
  return {&art, std::move(pose), Placement{20, 20, 0, 0, 1, 0, 0}, {}, scale};
}

TEST(FrameGradientLine, FollowsStyleSheetAngles) {
  const Rect body{0, 0, 100, 200};
  const struct {
    double degrees;
    Point start, end;
    double length;
  } cases[] = {
      {0, {50, 200}, {50, 0}, 200},     // bottom to top
      {90, {0, 100}, {100, 100}, 100},  // left to right
      {180, {50, 0}, {50, 200}, 200},   // top to bottom
      {270, {100, 100}, {0, 100}, 100},
  };
  for (const auto& c : cases) {
    const auto [start, end] = gradientLine(body, c.degrees);
    EXPECT_NEAR(start.x, c.start.x, 1e-9) << c.degrees;
    EXPECT_NEAR(start.y, c.start.y, 1e-9) << c.degrees;
    EXPECT_NEAR(end.x, c.end.x, 1e-9) << c.degrees;
    EXPECT_NEAR(end.y, c.end.y, 1e-9) << c.degrees;
    // The line's length depends on the angle: the body's height, 200, when it runs vertically and
    // its width, 100, when it runs horizontally.
    EXPECT_NEAR(std::hypot(end.x - start.x, end.y - start.y), c.length, 1e-9) << c.degrees;
  }
}

TEST(FrameGradient, InterpolatesWithPremultipliedAlpha) {
  // Opaque red to transparent blue: halfway is half-transparent red, no blue at all.
  const Stop stops[] = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 0}, 1}};
  // The line runs from the centre of the first pixel to the centre of the last, so pixel 50
  // samples exactly t = 0.5 and pixel 25 exactly t = 0.25, where alpha is 0.75 × 255 ≈ 191. Mixing
  // the colours without premultiplying would give about 64 red and 64 blue in the middle instead
  // of 128 and 0.
  Canvas canvas(101, 1);
  PatternHandle pattern = linearPattern(makeGradient(stops), {0.5, 0}, {100.5, 0});
  cairo_set_source(canvas.cr(), pattern.get());
  cairo_paint(canvas.cr());
  const testing::Pixel middle = canvas.at(50, 0);
  EXPECT_NEAR(middle.a, 128, 2);
  EXPECT_NEAR(middle.r, 128, 2);
  EXPECT_LE(middle.b, 1);
  const testing::Pixel quarter = canvas.at(25, 0);
  EXPECT_NEAR(quarter.a, 191, 2);
  EXPECT_NEAR(quarter.r, 191, 2);
  EXPECT_LE(quarter.b, 1);
}

TEST(FrameLegacyBody, GradientRunsInTheArtDirection) {
  const struct {
    double angle;
    int darkX, darkY, lightX, lightY;
  } cases[] = {
      {90, 25, 120, 115, 120},  // black on the left, white on the right
      {0, 70, 215, 70, 25},     // black at the bottom, white at the top
      {180, 70, 25, 70, 215},   // black at the top
  };
  for (const auto& c : cases) {
    Art art = plainArt();
    art.legacy.body.angle = c.angle;
    Canvas canvas(160, 260);
    drawBody(canvas.cr(), viewOf(art, plainPose("legacy")));
    // Both probes lie 5 units inside opposite edges of the body, near the ends of the gradient but
    // not on them, hence limits instead of exact values. At 90 degrees pixel 25 is at t = 5.5 /
    // 100, a grey of about 14, and pixel 115 at 0.955, about 244.
    const testing::Pixel dark = canvas.at(c.darkX, c.darkY), light = canvas.at(c.lightX, c.lightY);
    EXPECT_EQ(dark.a, 255) << c.angle;
    EXPECT_LT(dark.r, 40) << c.angle;
    EXPECT_GT(light.r, 215) << c.angle;
  }
}

TEST(FrameButtons, ThicknessGrowsWithHoverAndPositionUsesTheHitPad) {
  const Art art = plainArt();  // growth 1.5, along 6
  const struct {
    Button button;
    double hover;
    Rect rect;
  } cases[] = {
      {{"right", 100, 40, 4}, 0, {100, 100, 4, 40}}, {{"right", 100, 40, 4}, 0.5, {100, 100, 5, 40}},
      {{"right", 100, 40, 4}, 1, {100, 100, 6, 40}}, {{"left", 100, 40, 4}, 1, {-6, 100, 6, 40}},
      {{"top", 30, 20, 3}, 0, {30, -3, 20, 3}},      {{"bottom", 30, 20, 3}, 0, {30, 200, 20, 3}},
      {{"Bottom", 30, 20, 3}, 0, {30, 200, 20, 3}},  // any other text is the bottom side
      {{"Left", 30, 20, 3}, 0, {30, 200, 20, 3}},
  };
  // A thickness of 4 grows to 4 × 1.5 = 6 at full hover and to the halfway value 5 at hover 0.5.
  // The side that touches the body stays put: a right button keeps x = 100, while a left one moves
  // out to x = −6 so that it still ends at 0.
  for (const auto& c : cases) {
    EXPECT_EQ(buttonShape(c.button, art, 100, 200, c.hover).rect, c.rect) << c.button.side << " " << c.hover;
  }
  // Along 0.01: 0 + trunc64(10.01) = 10, not trunc64(10.02) = 10.015625.
  Art fine = art;
  // The pad is taken off the button's start before the cut to 1/64 and added back afterwards. Only
  // a start and a pad that are off the grid can reveal this order; with 100 and 6 both orders give
  // 100.
  fine.sideButton.hitPad.along = 0.01;
  EXPECT_EQ(buttonShape({"left", 10.02, 5, 3}, fine, 100, 200, 0).rect.y, 10);
}

TEST(FrameButtons, OnlyCornersAwayFromTheBodyAreRound) {
  Art art = plainArt();
  art.sideButton.radius = 2;
  // Corners are listed clockwise from the top left, so a right button is round at its second and
  // third corner.
  const CornerSize round{2, 2}, square{0, 0};
  const struct {
    const char* side;
    Corners corners;
  } cases[] = {
      {"right", {square, round, round, square}},
      {"left", {round, square, square, round}},
      {"top", {round, round, square, square}},
      {"bottom", {square, square, round, round}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(buttonShape({c.side, 10, 20, 3}, art, 100, 200, 0).corners, c.corners) << c.side;
}

TEST(FrameButtons, BoundsCoverGrowthClipsAndShadowRoom) {
  Art art = plainArt();
  Pose pose = plainPose();
  // A pose without a button list and one with an empty list must both give the null rectangle.
  pose.buttons = std::nullopt;
  EXPECT_TRUE(buttonsBounds(pose, art).isNull());
  pose.buttons = std::vector<Button>{};
  EXPECT_TRUE(buttonsBounds(pose, art).isNull());

  pose.buttons = std::vector<Button>{{"right", 50, 40, 4}};
  // At full hover the button reaches x = 100 + 6 = 106; the bounds go on to 110, begin 2 units
  // inside the body and add 2 at each end of its length, 48..92.
  EXPECT_EQ(buttonsBounds(pose, art), (Rect{98, 48, 12, 44}));
  art.sideButton.clip = {{"left", {1, 6, 2, 3}}, {"right", {0, 0, 0, 4}}};
  // The largest clip value counts for both sides, so the left entry's 6 widens the bounds of a
  // right button too. They gain 6 at both ends of the length (48 to 42, 92 to 98) and on the outer
  // side (110 to 116), but not towards the body, where x stays 98.
  EXPECT_EQ(clipExtents(art.sideButton.clip), 6);
  EXPECT_EQ(buttonsBounds(pose, art), (Rect{98, 42, 18, 56}));

  art.sideButton.clip.clear();
  pose.buttons = std::vector<Button>{{"right", 50, 40, 4}, {"top", 20, 30, 2}};
  // The top button adds (18, −7, 34, 11) to the right one's rect.
  EXPECT_EQ(buttonsBounds(pose, art), (Rect{18, -7, 92, 99}));
}

TEST(FrameHome, GlyphIsCentredOnTheSixtyFourthGrid) {
  EXPECT_EQ(glyphRect(0, 0, 40, 13.5), (Rect{13.25, 13.25, 13.5, 13.5}));
  EXPECT_EQ(glyphRect(10, 20, 41, 20), (Rect{20.5, 30.5, 20, 20}));
  // In sixty-fourths 40.01 is cut to 2560 and 13.52 to 865, which leaves 1695 to share. The odd
  // unit is dropped when halving, and 847 / 64 = 13.234375.
  EXPECT_EQ(glyphRect(0, 0, 40.01, 13.52), (Rect{13.234375, 13.234375, 13.515625, 13.515625}));  // 1695 / 2 = 847
}

TEST(FramePainters, DrawNothingWithoutPoseOrPlacement) {
  const Art art = plainArt();
  FrameDrawInput noPose = viewOf(art, plainPose());
  noPose.pose.reset();
  FrameDrawInput noPlacement = viewOf(art, plainPose());
  noPlacement.placement.reset();
  for (const FrameDrawInput& view : {noPose, noPlacement}) {
    // The list deduces a single function pointer type, so the painters must keep the same
    // signature.
    for (auto paint : {drawBody, drawButtons, drawScreen}) {
      Canvas canvas(160, 260);
      paint(canvas.cr(), view);
      EXPECT_TRUE(canvas.empty());
    }
  }
}

TEST(FramePainters, BodyScreenAndButtonsLandWherePlaced) {
  const Art art = plainArt();
  const FrameDrawInput view = viewOf(art, plainPose(), 2);
  // The canvases are 320 × 520 device pixels for 160 × 260 units, so each probe below is a
  // position in units times 2. Separate canvases show that no painter draws into another's area.
  Canvas body(320, 520, 2), screen(320, 520, 2), buttons(320, 520, 2);
  drawBody(body.cr(), view);
  drawScreen(screen.cr(), view);
  drawButtons(buttons.cr(), view);
  // Body fill at its bezel; screen black in its middle; the button to the right of the body.
  EXPECT_EQ(body.at(2 * 25, 2 * 120).r, 128);
  EXPECT_EQ(body.at(2 * 25, 2 * 120).a, 255);
  EXPECT_EQ(body.alpha(2 * 18, 2 * 120), 0);
  const testing::Pixel black = screen.at(2 * 70, 2 * 120);
  EXPECT_EQ(black.a, 255);
  EXPECT_EQ(black.r + black.g + black.b, 0);
  EXPECT_EQ(screen.alpha(2 * 25, 2 * 120), 0);
  EXPECT_EQ(buttons.at(2 * 122, 2 * 90).r, 255);
  EXPECT_EQ(buttons.alpha(2 * 125, 2 * 90), 0);
  EXPECT_EQ(buttons.alpha(2 * 122, 2 * 65), 0);  // above the button (top 50 → y 70)
}

TEST(FramePainters, BarePoseCastsBodyShadowsAroundTheScreenOnly) {
  Art art = plainArt();
  art.bodyShadow = {{false, 0, 0, 6, 0, {0, 0, 0, 1}}};
  art.rings["bare"] = {{true, 0, 0, 0, 4, {1, 1, 1, 1}}};  // never drawn for a bare pose
  Pose pose = plainPose("bare");
  pose.home = Home{150, 30, 40};
  Canvas canvas(160, 260);
  drawBody(canvas.cr(), viewOf(art, pose));
  EXPECT_EQ(canvas.alpha(70, 120), 0);  // inside the screen: no fill, no ring
  // A ring 4 wide along the screen's edge would cover x 30..34, so this probe would catch one.
  EXPECT_EQ(canvas.alpha(32, 120), 0);
  EXPECT_GT(canvas.alpha(29, 120), 60);  // just outside the screen's left edge (x 30)
  EXPECT_EQ(canvas.alpha(70, 190), 0);   // no home button
}

TEST(FramePainters, RingsFollowThePoseKind) {
  Art art = plainArt();
  art.rings["phone"] = {{true, 0, 0, 0, 3, {1, 1, 1, 1}}};
  for (const char* kind : {"phone", "tablet"}) {
    Canvas canvas(160, 260);
    drawBody(canvas.cr(), viewOf(art, plainPose(kind)));
    const bool ring = std::string(kind) == "phone";
    // The ring is an unblurred inset shadow with spread 3, which paints x 20..23 white and leaves
    // x 25 in the body's grey, 128. The tablet has no entry in the map and shows grey at both
    // probes.
    EXPECT_EQ(canvas.at(21, 120).r, ring ? 255 : 128) << kind;  // inside the left edge (x 20)
    EXPECT_EQ(canvas.at(25, 120).r, 128) << kind;
  }
}

TEST(FramePainters, HoveredButtonIsDrawnThicker) {
  const Art art = plainArt();
  FrameDrawInput view = viewOf(art, plainPose());
  view.hover = {1};
  Canvas hovered(160, 260), rest(160, 260);
  drawButtons(hovered.cr(), view);
  view.hover = {};  // a missing entry counts as rest
  drawButtons(rest.cr(), view);
  // Pixel 124 begins exactly where the resting button ends, so it is empty at rest and fully
  // covered once the button grows.
  EXPECT_EQ(rest.alpha(124, 90), 0);
  EXPECT_EQ(hovered.at(124, 90).r, 255);  // 6 thick at full hover: 120..126
}

}  // namespace
}  // namespace tarvo::frame
