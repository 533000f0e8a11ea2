/*
 * Turns weights into steps by rounding to hundreds and indexing kWeightSteps; only requested
 * weights have cutoffs.
 */
#include "weight_steps.h"

#include <algorithm>
#include <cmath>

namespace tarvo::fonts {
namespace {

int stepForHundreds(float hundreds) {
  // NaN must go before the clamp, since converting it to int is undefined. Example: 250 gives 2.5,
  // rounds to 3, step 4.
  const float rounded = std::isnan(hundreds) ? 0.0f : std::round(hundreds);  // halves away from zero
  const int index = static_cast<int>(std::clamp(rounded, 1.0f, 9.0f));
  return kWeightSteps[static_cast<std::size_t>(index - 1)];
}

}  // namespace

int targetWeightStep(double weight) {
  if (weight <= 50 || weight >= 950) return 5;
  return stepForHundreds(static_cast<float>(weight / 100.0));
}

int weightStepForWeightClass(double weightClass) { return stepForHundreds(static_cast<float>(weightClass / 100.0)); }

}  // namespace tarvo::fonts
