// Progress of a unit spring from 0 towards 1, stepped at 300 Hz (position before velocity),
// after an elapsed time in milliseconds: the value of program opcode 14.
#pragma once

#include <cstdint>

namespace tarvo::render::anim {

// The steps taken one by one; past them the rest of the steps are applied at once as a power
// of the step's (linear) map, so an elapsed time of hours or more costs a few dozen matrix
// products instead of stalling the realm thread. 60 s of spring time: far beyond any spring a
// script keeps alive, so every ordinary spring is stepped exactly.
constexpr std::int64_t kSpringStepLimit = 300 * 60;

// elapsed in ms, period in s, damping ratio.
double springProgress(double elapsed, double period, double dampingRatio);

}  // namespace tarvo::render::anim
