/*
 * Checks how a target is chosen: the supported list, the names, the request by name and the
 * process-wide choice have to agree with one another. The last entry of the supported list serves
 * as the best target throughout.
 */
#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarvo::lanes {
namespace {

TEST(LaneTargets, NamesRoundTripAndTheAskedTargetIsCappedByTheProcessor) {
  const auto supported = supportedTargets();
  ASSERT_GE(supported.size(), 2u);
  EXPECT_EQ(supported.front(), Target::kScalar);
  EXPECT_EQ(supported[1], Target::kBaseline);
  EXPECT_TRUE(std::is_sorted(supported.begin(), supported.end()));
  const Target best = supported.back();
  for (Target t : {Target::kScalar, Target::kBaseline, Target::kSse41, Target::kAvx2}) {
    EXPECT_EQ(targetNamed(targetName(t)), t);
    // The minimum relies on the enumerators running from least to most capable, so asking for more
    // than the processor has gives best.
    EXPECT_EQ(targetAskedFor(targetName(t)), std::min(t, best)) << targetName(t);
    EXPECT_EQ(supports(t), std::find(supported.begin(), supported.end(), t) != supported.end());
  }
  EXPECT_EQ(targetAskedFor(nullptr), best);
  EXPECT_EQ(targetAskedFor(""), best);
  EXPECT_FALSE(targetNamed("AVX2"));
}

TEST(LaneTargets, AnUnknownNameKeepsTheBestAndSaysSo) {
  ::testing::internal::CaptureStderr();
  const Target t = targetAskedFor("sse9");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t, supportedTargets().back());
  EXPECT_NE(said.find("[lanes] TARVO_LANES=sse9 is not one of"), std::string::npos) << said;
}

TEST(LaneTargets, TheProcessWideChoiceFollowsTheEnvironment) {
  // This holds with the variable unset too, since getenv then returns null, which asks for the
  // best target.
  EXPECT_EQ(bestTarget(), targetAskedFor(std::getenv("TARVO_LANES")));
}

}  // namespace
}  // namespace tarvo::lanes
