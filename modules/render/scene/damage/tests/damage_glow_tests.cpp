// The ambient glow: coverage of the summed damage, and the due/commit/complete timeline.
#include <gtest/gtest.h>

#include "scene/damage/damage_glow.h"
#include "scene/damage/damage_registry.h"

namespace tarvo::render::scene {
namespace {

// The rect is cut to the surface before its area is taken: -20, -20 to 50, 200 becomes 50 x 100,
// half of 100 x 100. An invalid rect or a surface without area gives 0 and no division.
TEST(AmbientGlow, Coverage) {
  struct Case {
    const char* name;
    DamageRect rect;
    double w, h, fraction;
  };
  const Case cases[] = {
      {"invalid", DamageRect{}, 100, 100, 0},
      {"half", DamageRect::of(0, 0, 50, 100), 100, 100, 0.5},
      {"clipped to the surface", DamageRect::of(-20, -20, 50, 200), 100, 100, 0.5},
      {"whole", DamageRect::whole(), 100, 100, 1},
      {"no surface", DamageRect::of(0, 0, 50, 100), 0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(glowCoverage(c.rect, c.w, c.h), c.fraction);
  }
}

// One record goes through the whole cycle, so each step depends on the state left by the one
// before. glowDue answers 0 when due, a positive remaining time when too early and -1 when waiting
// alone will not make it due.
TEST(AmbientGlow, DueCommitCompleteTimeline) {
  GlowRecord g;
  EXPECT_EQ(glowCoverage(g.glow, 100, 100), 0);
  EXPECT_EQ(glowDue(g, true, 5, 100, 100, 0, 3, glow_mode::kAsk), 0);     // elapsed 5 >= 3
  EXPECT_EQ(glowDue(g, true, 5, 100, 100, 0.1, 3, glow_mode::kAsk), -1);  // not enough covered
  EXPECT_EQ(glowDue(g, false, 5, 100, 100, 0, 3, glow_mode::kAsk), -1);   // disabled
  EXPECT_EQ(glowDue(g, true, 5, 0, 100, 0.1, 3, glow_mode::kAsk), -1);    // no surface

  EXPECT_DOUBLE_EQ(glowPaint(g, DamageRect::of(0, 0, 50, 100), 100, 100), 0.5);
  g.lastGlowTime = 4;
  // Time 5 is 1 after the last glow at 4, so 2 of the interval of 3 remain.
  EXPECT_EQ(glowDue(g, true, 5, 100, 100, 0.4, 3, glow_mode::kCommit), 2);  // not due: nothing committed
  EXPECT_EQ(g.pendingGlow, 0);
  // 7 - 4 reaches the interval. Committing moves the summed damage out of the glow rect and notes
  // the time, leaving new damage to sum up from empty.
  EXPECT_EQ(glowDue(g, true, 7, 100, 100, 0.4, 3, glow_mode::kCommit), 0);  // due: committed
  EXPECT_EQ(g.pendingGlow, 1);
  EXPECT_EQ(g.commitTime, 7);
  EXPECT_EQ(glowCoverage(g.glow, 100, 100), 0);
  // Time and coverage would both allow it; the pending glow alone holds it back.
  EXPECT_EQ(glowDue(g, true, 20, 100, 100, 0, 3, glow_mode::kAsk), -1);

  // Completing with true dates the last glow from the commit at 7 and puts the half surface back
  // into the sum, but does not release the pending state.
  glowComplete(g, true);
  EXPECT_EQ(g.lastGlowTime, 7);
  EXPECT_DOUBLE_EQ(glowCoverage(g.glow, 100, 100), 0.5);
  EXPECT_EQ(glowDue(g, true, 20, 100, 100, 0, 3, glow_mode::kAsk), -1);  // still pending
  // Releasing comes first, so the question is answered on time alone: 8 - 7 leaves 2.
  EXPECT_EQ(glowDue(g, true, 8, 100, 100, 0, 3, glow_mode::kReleaseThenAsk), 2);
  EXPECT_FALSE(g.pending.valid);

  glowPending(g, true, false);
  EXPECT_EQ(glowCoverage(g.glow, 100, 100), 1);
  glowPending(g, false, true);
  EXPECT_EQ(glowCoverage(g.glow, 100, 100), 0);
  EXPECT_EQ(g.lastGlowTime, 0);
}

TEST(AmbientGlow, PaintSumsTheLastClosedPass) {
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  registry.add(h, 6, DamageRect::of(0, 0, 25, 100));
  EXPECT_DOUBLE_EQ(registry.glowPaint(h, 100, 100), 0.25);
  // Replaces the bucket, yet the glow record still holds 0 to 25 from the first call.
  registry.accumulator(h).bucket6 = DamageRect::of(75, 0, 100, 100);
  EXPECT_DOUBLE_EQ(registry.glowPaint(h, 100, 100), 1.0);  // the bounding box of both
  resetDamage(registry.accumulator(h));                    // the glow record is not reset
  EXPECT_DOUBLE_EQ(glowCoverage(registry.glow(h).glow, 100, 100), 1.0);
}

}  // namespace
}  // namespace tarvo::render::scene
