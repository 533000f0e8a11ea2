// The small stack programs that pass a binding's source value through arithmetic,
// interpolation, colour interpolation and timing curves.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::anim {

// Interpolation of x over n stops (code 7); modes: 0 extend, 1 clamp, 2 identity.
double interpolate(double x, const double* in, const double* out, std::int32_t n, std::int32_t leftMode,
                   std::int32_t rightMode);
// Colour interpolation of x over n stops with colour stops of four channels (0-255) (code 8).
double interpolateColour(double x, const double* in, const double* colours, std::int32_t n);

// Extra integers and constants of an operation code; false for codes that take none.
struct OpShape {
  std::int32_t extraInts = 0;
  // Constants: fixed, or per stop (times the operation's first extra integer).
  std::int32_t constants = 0;
  std::int32_t constantsPerStop = 0;
  std::int32_t pops = 0;    // values it needs on the stack
  std::int32_t change = 0;  // depth change
};
OpShape opShape(std::int32_t code);

struct StackRun {
  double value = 0;
  bool done = true;  // every timing curve of the program is done
};

// Runs ops [first, first + count operations) with constants from firstConstant; the source
// value is pushed by code 0. The program was checked at create, so it never pops an empty stack.
StackRun runStackProgram(const std::vector<std::int32_t>& ops, const std::vector<double>& constants,
                         std::int32_t firstOp, std::int32_t opCount, std::int32_t firstConstant, double source,
                         double time, std::vector<double>& stack);

}  // namespace tarvo::render::anim
