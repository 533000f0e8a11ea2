/*
 * Pins both conversions onto the weight scale, including the edges where the two differ.
 */
#include "weight_steps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::fonts {
namespace {

TEST(TargetWeightStep, MapsRequestedWeightsOntoTheScale) {
  struct Case {
    double weight;
    int step;
  };
  // 50 and 950 hit the cutoffs, while 51 and 949 still round to 100 and 900. NAN fails both cutoff
  // comparisons, counts as 0 and clamps up to step 2.
  const Case cases[] = {
      {100, 2}, {200, 3}, {300, 4}, {400, 5},  {500, 6}, {600, 8}, {700, 9}, {800, 10}, {900, 12}, {250, 4},   {450, 6},
      {550, 8}, {150, 3}, {51, 2},  {949, 12}, {50, 5},  {950, 5}, {0, 5},   {1000, 5}, {-300, 5}, {349.9, 4}, {NAN, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(targetWeightStep(c.weight), c.step) << c.weight;
}

TEST(WeightStepForWeightClass, UsesTheSameScaleForInstalledFaces) {
  struct Case {
    double weightClass;
    int step;
  };
  // No cutoffs here: 1 and 1000 clamp to the end steps instead of becoming regular.
  const Case cases[] = {{100, 2}, {200, 3},  {300, 4},  {400, 5}, {500, 6},   {600, 8},
                        {700, 9}, {800, 10}, {900, 12}, {1, 2},   {1000, 12}, {380, 5}};
  for (const auto& c : cases) EXPECT_EQ(weightStepForWeightClass(c.weightClass), c.step) << c.weightClass;
}

}  // namespace
}  // namespace tarvo::fonts
